// SPDX-License-Identifier: Apache-2.0
#include "archive/Subscriber.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <boost/asio/ssl/context.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace kestrune::archive {
namespace {

using Clock = std::chrono::steady_clock;
// MQTT wants a non-zero packet id here; one fixed value is enough because a connection sends a
// single SUBSCRIBE.
constexpr uint16_t kSubscribeId = 1;

}  // namespace

// Takes the oldest entry of OpenSSL's per-thread error queue and empties the rest, so that a later
// failure is not reported with this one's leftovers.
static std::string TlsErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the TLS connection failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Builds the TLS context once for all later connections, so unusable files are reported here and
// not at the first Connect. Without TLS, tls_ stays null, and that is what Connect tests.
Subscriber::Subscriber(SubscriberOptions options) : options_(std::move(options)) {
  if (!options_.tls) return;
  namespace ssl = boost::asio::ssl;
  tls_ = std::make_unique<ssl::context>(ssl::context::tls_client);
  tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  // This checks the certificate chain only; the host name is set for each connection in Handshake.
  tls_->set_verify_mode(ssl::verify_peer);
  try {
    if (options_.caFile.empty())
      tls_->set_default_verify_paths();
    else
      tls_->load_verify_file(options_.caFile);
    if (!options_.certFile.empty()) {
      // The certificate goes in before the key, because OpenSSL then rejects a key that does not
      // belong to it.
      tls_->use_certificate_chain_file(options_.certFile);
      tls_->use_private_key_file(options_.keyFile, ssl::context::pem);
    }
  } catch (const boost::system::system_error& error) {
    throw std::runtime_error("the TLS files cannot be used: " + error.code().message());
  }
}

Subscriber::~Subscriber() { Drop(); }

// May be called repeatedly. SSL_free does not close a descriptor given by SSL_set_fd, so the
// socket is closed separately.
void Subscriber::Drop() {
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Clears the parse state as well as the connection: half a packet left over would otherwise be
// read as the start of the next connection's stream.
void Subscriber::Fail(const std::string& why) {
  Drop();
  buffer_.clear();
  pending_.clear();
  skip_ = 0;
  throw std::runtime_error(why);
}

// Gives TLS reads the result convention of recv, so callers handle both transports with one set of
// checks.
ssize_t Subscriber::ReadSome(char* into, size_t size) {
  if (!ssl_) return ::recv(fd_, into, size, MSG_DONTWAIT);
  // SSL_read takes an int, hence the cap on the size.
  const int n = SSL_read(ssl_, into, static_cast<int>(std::min<size_t>(size, 1 << 30)));
  if (n > 0) return n;
  switch (SSL_get_error(ssl_, n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      if (errno == 0) return 0;  // the peer closed without close_notify
      return -1;
    default:
      // An entry left in the queue would distort the next SSL_get_error on this thread.
      ERR_clear_error();
      errno = EPROTO;
      return -1;
  }
}

// Asked before each poll for input: bytes OpenSSL has already taken from the socket no longer make
// it readable, so poll could sleep while a message is waiting.
bool Subscriber::Buffered() const { return ssl_ && SSL_pending(ssl_) > 0; }

// Returns only when all bytes are handed to the kernel, and otherwise throws through Fail with the
// connection closed.
void Subscriber::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (ssl_) {
      // The socket is non-blocking under TLS: wait for room, as long as a blocking
      // send would (SO_SNDTIMEO).
      const int n = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      const int error = SSL_get_error(ssl_, n);
      if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
        Fail("the connection was lost: " + TlsErrorText());
      pollfd p{fd_, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
      if (::poll(&p, 1, 5000) == 0) Fail("the connection was lost: the broker takes nothing");
      // `sent` has not moved, so the next SSL_write gets the same pointer and length, as OpenSSL
      // requires of a retry.
      continue;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end
    // the process. The send timeout set in Connect still applies and ends in Fail too.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(std::string("the connection was lost: ") + std::strerror(errno));
    sent += static_cast<size_t>(n);
  }
  // Receive counts from here to decide when a ping is due.
  lastSent_ = Clock::now();
}

void Subscriber::Handshake(Clock::time_point deadline) {
  ssl_ = SSL_new(tls_->native_handle());
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) Fail(TlsErrorText());
  // The broker's name: in the certificate (checked) and in the hello (SNI).
  SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl_, options_.host.c_str()) != 1) Fail(TlsErrorText());
  SSL_set_tlsext_host_name(ssl_, options_.host.c_str());
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  while (true) {
    const int n = SSL_connect(ssl_);
    if (n == 1) return;
    const int error = SSL_get_error(ssl_, n);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      // A rejected certificate has its own reason, which tells more than the general handshake
      // error.
      const long verify = SSL_get_verify_result(ssl_);
      Fail("the TLS handshake failed: " +
           (verify != X509_V_OK ? std::string(X509_verify_cert_error_string(verify)) : TlsErrorText()));
    }
    // Recomputed on each round, so many small steps cannot stretch the handshake past the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) Fail("the broker did not answer in time");
    pollfd p{fd_, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

// Goes through name lookup, TCP, the optional TLS handshake, CONNECT and SUBSCRIBE, and returns
// once the SUBACK is in. It may be called on a used object: the old connection and its unread
// bytes are discarded first.
void Subscriber::Connect(std::chrono::milliseconds timeout) {
  Drop();
  buffer_.clear();
  pending_.clear();
  skip_ = 0;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(options_.port);
  if (::getaddrinfo(options_.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
    throw std::runtime_error("the host name cannot be resolved");
  std::string why = "no address";
  // Tries the addresses in turn until one connects; if none does, the last connect error becomes
  // the message.
  for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Linux bounds connect() by the send timeout.
    timeval limit{static_cast<time_t>(timeout.count() / 1000),
                  static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
    } else {
      why = std::strerror(errno);
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) throw std::runtime_error(why);
  // The deadline starts after TCP is up and covers the handshake, CONNACK and SUBACK together.
  // Each address tried before had its own limit, so with 5000 ms two silent addresses can take 10
  // seconds on their own.
  const auto deadline = Clock::now() + timeout;
  if (tls_) Handshake(deadline);
  // Without this reset, Receive would measure silence from the previous connection and could give
  // up at once.
  lastHeard_ = Clock::now();
  Send(ConnectPacket(options_.connect));

  // CONNACK first; SUBACK after it when a SUBSCRIBE was needed. Messages the broker
  // kept for this session may come before the SUBACK: they are not lost, the owner
  // sees them in the next Receive.
  bool connacked = false, subscribed = false;
  while (!subscribed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) Fail("the broker did not answer in time");
    pollfd p{fd_, POLLIN, 0};
    if (!Buffered() && ::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
      Fail(std::strerror(errno));
    char chunk[4096];
    const ssize_t n = ReadSome(chunk, sizeof chunk);
    if (n == 0) Fail("the broker closed the connection");
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      Fail(std::strerror(errno));
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    while (true) {
      // TakePacket returns false while bytes are still to be dropped or the buffer is empty, so
      // more must be read; true means another packet starts in the buffer.
      if (skip_ > 0) {  // the rest of an oversized message
        if (!TakePacket(pending_)) break;
        continue;
      }
      std::optional<FixedHeader> header;
      try {
        header = ReadFixedHeader(buffer_);
      } catch (const std::runtime_error& error) {
        Fail(error.what());
      }
      if (!header) break;
      // A CONNACK has 2 header and 2 body bytes: with 3 in the buffer, 3 < 4, so it is not whole
      // and `body` is left empty.
      const bool whole = buffer_.size() >= header->headerSize + header->remaining;
      // A view into buffer_, so it must be used before the erase calls below.
      const std::string_view body(buffer_.data() + header->headerSize,
                                  whole ? header->remaining : 0);
      if (header->type == PacketType::Connack && whole) {
        if (body.size() < 2) Fail("a malformed CONNACK");
        // The second body byte is the return code: 5 gives "not authorised", and 6 or more just
        // "refused".
        const int code = static_cast<uint8_t>(body[1]);
        static const char* const kRefusals[] = {"", "unacceptable protocol version",
                                                "client id rejected", "server unavailable",
                                                "bad user name or password", "not authorised"};
        if (code != 0) Fail(std::string("the broker refused the connection: ") +
                            (code < 6 ? kRefusals[code] : "refused"));
        connacked = true;
        buffer_.erase(0, header->headerSize + header->remaining);
        // A persistent session keeps its subscriptions; subscribing again is harmless
        // and covers a broker that lost the session.
        Send(SubscribePacket(kSubscribeId, options_.filter, 1));
      } else if (header->type == PacketType::Suback && whole && connacked) {
        // Two bytes of packet id come before the return code, in which 0x80 means failure.
        if (body.size() < 3 || static_cast<uint8_t>(body[2]) == 0x80)
          Fail("the broker refused the subscription to " + options_.filter);
        // The inner loop goes on after this, so messages behind the SUBACK also land in pending_,
        // and a partial one stays in buffer_ for Receive.
        subscribed = true;
        buffer_.erase(0, header->headerSize + header->remaining);
      } else if (!connacked) {
        // The first packet must be a CONNACK. A partial one also gets here and waits for more
        // bytes.
        if (whole) Fail("the broker sent no CONNACK");
        break;
      } else if (!TakePacket(pending_)) {
        break;  // the rest of a message the broker kept for this session
      }
    }
  }
}

// Consumes at most one packet from the front of buffer_ and appends it to `out` if it is a
// PUBLISH. True means the caller may try again at once, false that more bytes are needed.
bool Subscriber::TakePacket(std::vector<ReceivedMessage>& out) {
  if (skip_ > 0) {
    // With skip_ at 100 and 40 bytes buffered, 40 go, 60 remain and the result is false; with 130
    // buffered, 30 are left as the next packet and it is true.
    const size_t n = std::min(skip_, buffer_.size());
    buffer_.erase(0, n);
    skip_ -= n;
    return skip_ == 0 && !buffer_.empty();
  }
  std::optional<FixedHeader> header;
  try {
    header = ReadFixedHeader(buffer_);
  } catch (const std::runtime_error& error) {
    Fail(error.what());
  }
  if (!header) return false;
  // Holds only what has arrived, perhaps less than header->remaining.
  const std::string_view body(buffer_.data() + header->headerSize,
                              std::min(header->remaining, buffer_.size() - header->headerSize));
  // With the default payloadMax of 65536 the limit is 135536 bytes; packets up to that are
  // gathered whole and judged by their payload below.
  if (header->type == PacketType::Publish && header->remaining > options_.payloadMax + 70000) {
    // Too large to hold: its topic and packet id, then its bytes are dropped as they come.
    std::optional<Publish> publish;
    try {
      publish = ReadPublishHeader(header->flags, body);
    } catch (const std::runtime_error& error) {
      Fail(error.what());
    }
    if (!publish) return false;
    out.push_back({publish->topic, {}, true, publish->qos, publish->packetId});
    // Only the fixed header is erased here, so the topic and packet id count among the bytes to
    // drop. A packet with 200000 remaining bytes has a 4-byte header: 4 go now, 200000 later.
    skip_ = header->remaining;
    buffer_.erase(0, header->headerSize);
    return true;
  }
  if (body.size() < header->remaining) return false;
  if (header->type == PacketType::Publish) {
    std::optional<Publish> publish;
    try {
      publish = ReadPublishHeader(header->flags, body);
    } catch (const std::runtime_error& error) {
      Fail(error.what());
    }
    // The packet is whole, so a header that still cannot be read is an error and not a reason to
    // wait.
    if (!publish || publish->payloadOffset > body.size()) Fail("a malformed PUBLISH");
    ReceivedMessage message{publish->topic, std::string(body.substr(publish->payloadOffset)), false,
                            publish->qos, publish->packetId};
    message.oversized = message.payload.size() > options_.payloadMax;
    // Topic and packet id stay, so the owner can still acknowledge the message.
    if (message.oversized) message.payload.clear();
    out.push_back(std::move(message));
  }
  // PINGRESP, SUBACK and anything else: only proof that the broker is there.
  buffer_.erase(0, header->headerSize + header->remaining);
  return true;
}

// Hands over messages kept by Connect, tends the keepalive, waits, then reads and parses what has
// arrived. Messages already appended to `out` stay there if a later step throws.
void Subscriber::Receive(std::vector<ReceivedMessage>& out, std::chrono::milliseconds wait, int alsoWakeOn) {
  if (fd_ < 0) throw std::runtime_error("not connected");
  if (!pending_.empty()) {
    out.insert(out.end(), std::make_move_iterator(pending_.begin()),
               std::make_move_iterator(pending_.end()));
    pending_.clear();
    // There is something to deliver already, so the socket is only looked at, not waited on.
    wait = std::chrono::milliseconds(0);
  }
  const auto keepalive = std::chrono::seconds(options_.connect.keepaliveSeconds);
  // With a keepalive of 60 seconds, a ping goes out after 30 without sending, and 90 without a
  // byte received count as a dead connection. Pings are sent only from here, so the owner must
  // keep calling, with waits well below half the keepalive.
  if (Clock::now() - lastSent_ >= keepalive / 2) Send(PingPacket());
  if (Clock::now() - lastHeard_ > keepalive * 3 / 2) Fail("the broker stopped answering (keepalive)");
  if (!Buffered()) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {alsoWakeOn, POLLIN, 0}};
    const int ready = ::poll(p, alsoWakeOn >= 0 ? 2 : 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) Fail(std::strerror(errno));
    // Also taken when only alsoWakeOn is readable; the owner has to check that descriptor itself.
    if (ready <= 0 || p[0].revents == 0) return;
  }
  // Everything that is already there, up to a bound, so a batch fills in one pass.
  for (int reads = 0; reads < 64; ++reads) {
    // At most 64 chunks of 65536 bytes, 4 MiB, are read per call, so a steady stream cannot hold
    // the caller here.
    char chunk[65536];
    const ssize_t n = ReadSome(chunk, sizeof chunk);
    if (n == 0) Fail("the broker closed the connection");
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      Fail(std::string("the connection was lost: ") + std::strerror(errno));
    }
    lastHeard_ = Clock::now();
    buffer_.append(chunk, static_cast<size_t>(n));
    while (TakePacket(out)) {
    }
    // A short read means the socket was drained. Under TLS a read yields one record at most, so
    // OpenSSL's buffer is asked as well.
    if (static_cast<size_t>(n) < sizeof chunk && !Buffered()) break;
  }
}

// Does nothing once the connection is gone: the broker sends unacknowledged messages again when
// the session resumes. Ids are not filtered, so the owner leaves out the 0 of QoS 0 messages.
void Subscriber::Acknowledge(const std::vector<uint16_t>& packetIds) {
  if (fd_ < 0 || packetIds.empty()) return;
  std::string bytes;
  // A PUBACK is 4 bytes: a 2-byte header and the packet id.
  bytes.reserve(packetIds.size() * 4);
  for (const uint16_t id : packetIds) bytes += PubackPacket(id);
  Send(bytes);
}

void Subscriber::Close() {
  if (fd_ < 0) return;
  try {
    // If this fails, Fail has already dropped the connection; the exception is swallowed and the
    // second Drop finds nothing to do.
    Send(DisconnectPacket());
  } catch (const std::runtime_error&) {
  }
  Drop();
}

}  // namespace kestrune::archive
