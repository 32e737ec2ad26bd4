// SPDX-License-Identifier: Apache-2.0
#pragma once
// The relay's TCP client: one connection per relayed line. Resolves the host,
// connects within the connect time-out, asks for the line only once the
// connection stands, writes it and closes.
//
// Threads: Send may be called from any number of threads; sends run one after
// another. Each send blocks its caller while it resolves, connects (at most
// kConnectTimeout) and writes (at most kWriteTimeout).

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kestrune {

class RelaySender {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{3000};
  static constexpr std::chrono::milliseconds kWriteTimeout{3000};

  // host: a name or a literal address, UTF-8. makeLine is called once
  // connected, under the sender's lock, and gives the bytes to write. Returns
  // whether the line was written; failures are otherwise silent.
  bool Send(const std::string& host, std::uint16_t port,
            const std::function<std::string()>& makeLine);

 private:
  std::mutex mutex_;
};

}  // namespace kestrune
