// SPDX-License-Identifier: Apache-2.0
#pragma once
// The certificate chain and private key the server offers, read from two PEM
// files. Each new connection takes the context current when it is accepted
// and keeps it for its life, so a reload changes only what later connections
// see, and a reload that fails leaves the current context in place.
//
// Threads: any; one mutex guards which context is current.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace kestrune::service {

// A certificate or key that cannot be read, is not PEM, or does not match.
class TlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TlsCredentials {
 public:
  // Reads both files; throws TlsError naming the file and the reason.
  TlsCredentials(std::string certFile, std::string keyFile);

  std::shared_ptr<boost::asio::ssl::context> Current() const;

  // Reads both files again. On success later connections get the new pair;
  // on failure nothing changes and the reason is returned. A certificate that
  // has expired or is not yet valid at `now` (Unix seconds) is a failure:
  // browsers refuse it, so a working one is not swapped for it.
  std::optional<std::string> Reload(std::int64_t now);

  // What to warn of for the certificate in use at `now`: expired, not yet
  // valid, or expiring within 14 days (each with its date).
  std::optional<std::string> Warning(std::int64_t now) const;
  // "tls_cert FILE: valid until 2027-03-01 12:00 UTC".
  std::string Validity() const;

  const std::string& CertFile() const { return certFile_; }

 private:
  struct Loaded {
    std::shared_ptr<boost::asio::ssl::context> context;
    std::int64_t notBefore = 0, notAfter = 0;  // the leaf certificate's, Unix seconds
  };
  static Loaded Load(const std::string& certFile, const std::string& keyFile);
  std::optional<std::string> Unusable(const Loaded& loaded, std::int64_t now) const;

  const std::string certFile_, keyFile_;
  mutable std::mutex mutex_;
  Loaded current_;
};

}  // namespace kestrune::service
