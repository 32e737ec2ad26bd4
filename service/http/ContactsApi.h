// SPDX-License-Identifier: Apache-2.0
#pragma once
// The phone book over HTTP, in the call log's file (contacts/ContactStore.h):
//
//   GET    /api/v1/contacts[?q=TEXT]  {"contacts": [...]} by name; q: a part of
//                                     a name, an organisation or a number
//   POST   /api/v1/contacts           a contact (ContactBody.h) -> 201, Location
//   GET    /api/v1/contacts/{id}
//   PUT    /api/v1/contacts/{id}      the whole contact again
//   DELETE /api/v1/contacts/{id}      -> 204
//   POST   /api/v1/contacts/import[?dry_run=1]  a vCard (text/vcard,
//          text/x-vcard) or CSV (text/csv) file of up to kImportBodyLimit,
//          all of it or nothing (ContactStore::Import) -> {"added", "merged",
//          "refused": [{"place", "reason"}], "dry_run"}
//   GET    /api/v1/contacts.vcf       vCard 4.0;  GET /api/v1/contacts.csv
//
// Every write passes WriteGuard first, on every address (Api's route table). A
// write the phone book is too busy for (another import running, or the log's
// write lock held past the wait by another program) is 503 with Retry-After,
// nothing stored.
//
// Threads: Handle may run on several threads at once; each request opens the
// phone book on a connection of its own, so it reads what others wrote.

#include <boost/beast/http.hpp>
#include <cstdint>
#include <string_view>

#include "calls/CallLog.h"
#include "service/http/Responses.h"
#include "service/http/Target.h"

namespace kestrune::service {

// A phone's export with photos fits; the server never reads more of a body.
inline constexpr std::uint64_t kImportBodyLimit = 5 * 1024 * 1024;
// One contact as JSON, a long note and many numbers included.
inline constexpr std::uint64_t kContactBodyLimit = 64 * 1024;

class ContactsApi {
 public:
  explicit ContactsApi(const calls::CallLog& log);

  static bool Serves(std::string_view path);

  // The most body a request with this header may send (otherwise: the
  // server's bound for every other request).
  static std::uint64_t BodyLimit(const boost::beast::http::request_header<>&,
                                 std::uint64_t otherwise);

  // The handlers of the routes above (Api's route table checks the method
  // and the write guard first). They throw ApiError, BadContactBody,
  // contacts::InvalidContact and contacts::DiskFull for the caller to answer.
  Response List(const Request&, const Target&) const;
  Response Create(const Request&) const;
  Response One(const Request&, const std::string& id) const;
  Response Import(const Request&, const Target&) const;
  Response Export(const Request&, bool vcard) const;

 private:
  const calls::CallLog& log_;
};

}  // namespace kestrune::service
