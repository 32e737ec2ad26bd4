// SPDX-License-Identifier: Apache-2.0
#include "service/http/TlsCredentials.h"

#include <cerrno>
#include <cstring>
#include <ctime>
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

constexpr std::int64_t kWarnAhead = 14 * 24 * 3600;

// An ASN.1 time as Unix seconds; 0 when it cannot be read.
std::int64_t UnixSeconds(const ASN1_TIME* time) {
  std::tm parts{};
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return 0;
  return static_cast<std::int64_t>(timegm(&parts));
}

std::string UtcText(std::int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

std::shared_ptr<ssl::context> LoadContext(const std::string& certFile, const std::string& keyFile) {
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

TlsCredentials::Loaded TlsCredentials::Load(const std::string& certFile, const std::string& keyFile) {
  Loaded loaded{LoadContext(certFile, keyFile)};
  const X509* leaf = SSL_CTX_get0_certificate(loaded.context->native_handle());
  loaded.notBefore = UnixSeconds(leaf ? X509_get0_notBefore(leaf) : nullptr);
  loaded.notAfter = UnixSeconds(leaf ? X509_get0_notAfter(leaf) : nullptr);
  return loaded;
}

TlsCredentials::TlsCredentials(std::string certFile, std::string keyFile)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)), current_(Load(certFile_, keyFile_)) {}

std::shared_ptr<ssl::context> TlsCredentials::Current() const {
  std::lock_guard lock(mutex_);
  return current_.context;
}

std::optional<std::string> TlsCredentials::Unusable(const Loaded& loaded, std::int64_t now) const {
  if (now > loaded.notAfter)
    return "tls_cert " + certFile_ + ": the certificate expired on " + UtcText(loaded.notAfter);
  if (now < loaded.notBefore)
    return "tls_cert " + certFile_ + ": the certificate is not valid before " + UtcText(loaded.notBefore);
  return std::nullopt;
}

std::optional<std::string> TlsCredentials::Reload(std::int64_t now) {
  try {
    Loaded loaded = Load(certFile_, keyFile_);
    if (auto unusable = Unusable(loaded, now)) return unusable;
    std::lock_guard lock(mutex_);
    current_ = std::move(loaded);
    return std::nullopt;
  } catch (const TlsError& error) {
    return std::string(error.what());
  }
}

std::optional<std::string> TlsCredentials::Warning(std::int64_t now) const {
  std::lock_guard lock(mutex_);
  if (auto unusable = Unusable(current_, now)) return *unusable + "; browsers will refuse it";
  if (current_.notAfter - now <= kWarnAhead)
    return "tls_cert " + certFile_ + ": the certificate expires on " + UtcText(current_.notAfter) + ", in " +
           std::to_string((current_.notAfter - now) / 86400) + " days";
  return std::nullopt;
}

std::string TlsCredentials::Validity() const {
  std::lock_guard lock(mutex_);
  return "tls_cert " + certFile_ + ": valid until " + UtcText(current_.notAfter);
}

}  // namespace kestrune::service
