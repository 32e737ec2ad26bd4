// SPDX-License-Identifier: Apache-2.0
#include "service/http/TlsCredentials.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace kestrune::service {
namespace {

namespace ssl = boost::asio::ssl;

constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// OpenSSL's reasons for a PEM file read as a file ("no such file") are vague;
// the file is opened first so that a missing or unreadable one says so. Only
// a regular file (or a link to one, as certbot's are) is opened: opening a
// FIFO waits for a writer, and would hold the start, or SIGHUP's reload and
// with it the service's end, for good.
void CheckReadable(const std::string& file, const std::string& what) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec) && !std::filesystem::is_regular_file(file, ec))
    throw TlsError(what + " " + file + ": not a regular file");
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw TlsError(what + " " + file + ": " + std::strerror(errno));
}

std::string Reason(const boost::system::error_code& ec) {
  std::string reason = ec.message();
  return reason.empty() ? "not a PEM file" : reason;
}

std::shared_ptr<ssl::context> Load(const std::string& certFile, const std::string& keyFile) {
  CheckReadable(certFile, "tls_cert");
  CheckReadable(keyFile, "tls_key");
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  // TLS 1.2 is the oldest version that browsers still accept. Its suites are
  // the AEAD ones with forward secrecy alone (no CBC: LUCKY13 and its kin),
  // in the server's order; TLS 1.3 has nothing else.
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  if (SSL_CTX_set_cipher_list(native, kTls12Suites) != 1) throw TlsError("no TLS 1.2 cipher suite available");
  context->set_options(ssl::context::default_workarounds | ssl::context::single_dh_use);
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // A connection holds no record buffers while it has nothing to read or
  // write: most of an idle TLS connection's memory.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  boost::system::error_code ec;
  context->use_certificate_chain_file(certFile, ec);
  if (ec) throw TlsError("tls_cert " + certFile + ": no certificate read: " + Reason(ec));
  context->use_private_key_file(keyFile, ssl::context::pem, ec);
  // OpenSSL compares the key with the certificate as it reads the key.
  if ((ec && ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) ||
      (!ec && SSL_CTX_check_private_key(native) != 1)) {
    ERR_clear_error();
    throw TlsError("tls_key " + keyFile + " does not belong to the certificate in " + certFile);
  }
  if (ec) throw TlsError("tls_key " + keyFile + ": no private key read: " + Reason(ec));
  return context;
}

}  // namespace

TlsCredentials::TlsCredentials(std::string certFile, std::string keyFile)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)), current_(Load(certFile_, keyFile_)) {}

std::shared_ptr<ssl::context> TlsCredentials::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::optional<std::string> TlsCredentials::Reload() {
  try {
    auto context = Load(certFile_, keyFile_);
    std::lock_guard lock(mutex_);
    current_ = std::move(context);
    return std::nullopt;
  } catch (const TlsError& error) {
    return std::string(error.what());
  }
}

}  // namespace kestrune::service
