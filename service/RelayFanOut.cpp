// SPDX-License-Identifier: Apache-2.0
#include "service/RelayFanOut.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "Kestrune/platform/CodePage.h"
#include "Kestrune/relay/RelayTagGenerator.h"
#include "Kestrune/relay/RelayWire.h"

namespace kestrune::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string RelayLineOf(const nlohmann::json& event, std::int32_t tag) {
  const auto raw = event.find("raw");
  if (raw == event.end() || !raw->is_string()) return {};
  const std::string& hex = raw->get_ref<const std::string&>();
  if (hex.empty() || hex.size() % 2 != 0) return {};
  std::vector<std::uint8_t> record;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    record.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  // The library's own single-byte code page, as its relay sender uses it.
  static const Latin1CodePage codePage;
  return BuildRelayLine(record, tag, codePage);
}

class RelayFanOut::Target : public std::enable_shared_from_this<Target> {
 public:
  Target(asio::io_context& io, RelayTarget target, RelaySettings settings)
      : strand_(asio::make_strand(io)),
        target_(std::move(target)),
        settings_(settings),
        resolver_(strand_),
        stream_(strand_),
        backoffTimer_(strand_),
        backoff_(settings.firstBackoff) {}

  void Queue(std::shared_ptr<const std::string> line) {
    asio::post(strand_, [self = shared_from_this(), line = std::move(line)] {
      if (self->stopped_) return;
      std::lock_guard lock(self->mutex_);
      self->queue_.push_back(line);
      if (self->queue_.size() > self->settings_.queueLimit) {
        // The line being sent stays; the oldest waiting one goes.
        self->queue_.erase(self->queue_.begin() + (self->busy_ ? 1 : 0));
        ++self->dropped_;
      }
      self->Pump();
    });
  }

  void Stop() {
    asio::post(strand_, [self = shared_from_this()] {
      self->stopped_ = true;
      self->backoffTimer_.cancel();
      self->resolver_.cancel();
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

  nlohmann::json Health() const {
    std::lock_guard lock(mutex_);
    return {{"target", target_.host + ":" + std::to_string(target_.port)},
            {"state", state_},
            {"queued", queue_.size()},
            {"sent", sent_},
            {"dropped", dropped_},
            {"failures", failures_},
            {"last_error", lastError_}};
  }

 private:
  // On the strand.
  void Pump() {
    if (busy_ || stopped_ || queue_.empty()) return;
    busy_ = true;
    resolver_.async_resolve(target_.host, std::to_string(target_.port),
                            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                              if (ec) return self->Failed(ec);
                              self->stream_.expires_after(self->settings_.connectTimeout);
                              self->stream_.async_connect(results, [self](beast::error_code connectEc,
                                                                          const tcp::endpoint&) {
                                if (connectEc) return self->Failed(connectEc);
                                self->WriteHead();
                              });
                            });
  }

  void WriteHead() {
    std::shared_ptr<const std::string> line;
    {
      std::lock_guard lock(mutex_);
      line = queue_.front();
    }
    stream_.expires_after(settings_.writeTimeout);
    asio::async_write(stream_, asio::buffer(*line), [self = shared_from_this(), line](beast::error_code ec, std::size_t) {
      if (ec) return self->Failed(ec);
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->stream_.close();
      {
        std::lock_guard lock(self->mutex_);
        self->queue_.pop_front();
        ++self->sent_;
        self->state_ = "ok";
      }
      self->backoff_ = self->settings_.firstBackoff;
      self->busy_ = false;
      self->Pump();
    });
  }

  void Failed(const beast::error_code& ec) {
    stream_.close();
    {
      std::lock_guard lock(mutex_);
      ++failures_;
      lastError_ = ec.message();
      state_ = "retrying";
    }
    if (stopped_) return;
    backoffTimer_.expires_after(backoff_);
    backoff_ = std::min(backoff_ * 2, settings_.maxBackoff);
    backoffTimer_.async_wait([self = shared_from_this()](beast::error_code waitEc) {
      self->busy_ = false;
      if (!waitEc) self->Pump();
    });
  }

  asio::strand<asio::io_context::executor_type> strand_;
  const RelayTarget target_;
  const RelaySettings settings_;
  tcp::resolver resolver_;
  beast::tcp_stream stream_;
  asio::steady_timer backoffTimer_;
  std::chrono::milliseconds backoff_;
  bool busy_ = false, stopped_ = false;

  mutable std::mutex mutex_;  // the figures and the queue, for Health
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::uint64_t sent_ = 0, dropped_ = 0, failures_ = 0;
  std::string state_ = "idle", lastError_;
};

RelayFanOut::RelayFanOut(asio::io_context& io, const std::vector<RelayTarget>& targets,
                         RelaySettings settings) {
  for (const RelayTarget& target : targets) targets_.push_back(std::make_shared<Target>(io, target, settings));
}

RelayFanOut::~RelayFanOut() = default;

void RelayFanOut::OnEvent(const nlohmann::json& event) {
  if (targets_.empty()) return;
  static RelayTagGenerator tags;
  std::int32_t tag = 0;
  {
    std::lock_guard lock(tagMutex_);
    tag = tags.Draw();
  }
  auto line = std::make_shared<const std::string>(RelayLineOf(event, tag));
  if (line->empty()) return;
  for (const auto& target : targets_) target->Queue(line);
}

void RelayFanOut::AddHealth(nlohmann::json& health) const {
  if (targets_.empty()) return;
  nlohmann::json relay = nlohmann::json::array();
  for (const auto& target : targets_) relay.push_back(target->Health());
  health["relay"] = relay;
}

void RelayFanOut::Stop() {
  for (const auto& target : targets_) target->Stop();
}

}  // namespace kestrune::service
