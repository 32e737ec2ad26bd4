// SPDX-License-Identifier: Apache-2.0
#pragma once
// The certificate chain and private key the server offers, read from two PEM
// files. Each new connection takes the context current when it is accepted
// and keeps it for its life, so a reload changes only what later connections
// see, and a reload that fails leaves the current context in place.
//
// Threads: any; one mutex guards which context is current.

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
  // on failure nothing changes and the reason is returned.
  std::optional<std::string> Reload();

  const std::string& CertFile() const { return certFile_; }

 private:
  const std::string certFile_, keyFile_;
  mutable std::mutex mutex_;
  std::shared_ptr<boost::asio::ssl::context> current_;
};

}  // namespace kestrune::service
