// SPDX-License-Identifier: Apache-2.0
#pragma once
// Gives the memory that the allocator holds free back to the system. After a
// burst of connections (a flood of TLS handshakes: some 100 KB each) glibc
// keeps their freed chunks in its arenas, spread between chunks still in use,
// so the process stays at its peak size for good; trimming returns every
// whole free page. It walks every arena with its lock held (about a
// millisecond for 50 MB here), so it is run after bursts, not per connection.
//
// Any thread.

namespace kestrune::service {

// Whether anything was given back (always false where the allocator has no
// such call).
bool ReturnFreedMemory();

// From now on blocks of 16 KB and more (TLS record buffers: 17 KB, four for
// each connection's stream and more in OpenSSL) are mapped on their own, so
// that each goes back to the system when it is freed rather than stay in the
// heap between smaller chunks that are still in use. Process-wide.
void MapLargeBlocksApart();

}  // namespace kestrune::service
