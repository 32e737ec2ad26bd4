// SPDX-License-Identifier: Apache-2.0
#pragma once
// The stream session: one client of /api/v1/stream, from its first frames to
// the end (StreamHub.h holds the subscribers, ServerShared.h the rest).
#include "service/http/ServerShared.h"

namespace kestrune::service::server {

template <class Stream>
class StreamSession : public StreamSubscriber,
                      public Evictable,
                      public std::enable_shared_from_this<StreamSession<Stream>> {
  using std::enable_shared_from_this<StreamSession<Stream>>::shared_from_this;
  using std::enable_shared_from_this<StreamSession<Stream>>::weak_from_this;

 public:
  // The TLS context, when there is one, must outlive the stream that uses it.
  StreamSession(Stream stream, std::shared_ptr<const void> context, std::shared_ptr<ServerShared> shared,
                std::shared_ptr<ConnectionSlot> slot)
      : context_(std::move(context)), stream_(std::move(stream)), shared_(std::move(shared)), slot_(std::move(slot)) {}

  void Evict() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Drop(); });
  }
  std::size_t Backlog() const override { return queuedBytes_.load(std::memory_order_relaxed); }

  // On the sweep's strand only, so its marks need no lock.
  void Sweep(Clock::time_point now, std::chrono::milliseconds timeout) override {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    if (drainTarget_ && written >= *drainTarget_) drainTarget_.reset();
    if (!drainTarget_) {
      const std::uint64_t pushed = pushed_.load(std::memory_order_relaxed);
      if (pushed > written) drainTarget_ = pushed, drainSince_ = now;
    } else if (now - drainSince_ >= timeout) {
      drainTarget_.reset();
      Evict();
    }
  }

  // On the session's strand, which every write runs on: what is delivered
  // from the moment it subscribes waits behind what it is sent first.
  void Begin(unsigned version, const std::optional<std::string>& lastEventId) {
    auto self = shared_from_this();
    std::string header = (version == 10 ? "HTTP/1.0" : "HTTP/1.1");
    header +=
        " 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nX-Accel-Buffering: no\r\nConnection: close\r\n";
    if constexpr (kIsTls<Stream>) header += "Strict-Transport-Security: " + std::string(kStrictTransportValue) + "\r\n";
    header += "\r\nretry: 2000\n\n";
    std::vector<Frame> first = {std::make_shared<const std::string>(std::move(header)),
                                shared_->hub.Snapshot(shared_->core.Snapshot())};
    std::optional<std::string> resumeFrom = lastEventId;
    if (lastEventId) {
      auto replay = shared_->hub.CallsMissedSince(*lastEventId);
      first.insert(first.end(), replay.frames.begin(), replay.frames.end());
      if (replay.truncated) first.push_back(std::make_shared<const std::string>("event: reset\ndata: {}\n\n"));
      if (replay.unknownId) resumeFrom.reset();
      replayHold_ = std::move(replay.hold);
      replayEnd_ = first.size();
    }
    const auto missed = shared_->hub.Subscribe(self, resumeFrom);
    first.insert(first.end(), missed.begin(), missed.end());
    {
      std::lock_guard lock(mutex_);
      std::size_t bytes = 0;
      for (const auto& frame : first) bytes += frame->size();
      queuedFrames_ += first.size();
      queuedBytes_.store(queuedBytes_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
      pushed_.store(pushed_.load(std::memory_order_relaxed) + first.size(), std::memory_order_relaxed);
      queue_.insert(queue_.begin(), first.begin(), first.end());
    }
    subscribed_ = true;
    streamKey_ = shared_->table.AddStream(weak_from_this(), slot_);
    if constexpr (!kIsTls<Stream>) {
      beast::error_code ignored;
      stream_.non_blocking(true, ignored);
    }
    WatchPeer();
    std::unique_lock lock(mutex_);
    WriteQueue(lock);  // what it missed, beyond the bound if need be
  }

  // A hand-over to the strand only when none is on its way: a burst costs one
  // per client, not one per batch.
  void Deliver(const Frame& frame, std::size_t frames) override {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    Push(frame, frames);
    if (scheduled_) return;
    scheduled_ = true;
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->TakeQueue(); });
  }

  void Finish() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->finishing_ = true;
      std::unique_lock lock(self->mutex_);
      const bool idle = !self->writing_ && self->queue_.empty();
      lock.unlock();
      if (idle) self->Close();
    });
  }

 private:
  // With mutex_ held.
  void Push(Frame frame, std::size_t frames) {
    queuedFrames_ += frames;
    queuedBytes_.store(queuedBytes_.load(std::memory_order_relaxed) + frame->size(), std::memory_order_relaxed);
    queue_.push_back(std::move(frame));
    pushed_.store(pushed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  // Fell behind: counted, and it resumes from its Last-Event-ID.
  void Drop() {
    if (closed_) return;
    shared_->hub.CountDropped();
    Close();
  }

  // On the strand.
  void TakeQueue() {
    std::unique_lock lock(mutex_);
    scheduled_ = false;
    if (closed_) return;
    if (queuedFrames_ > shared_->settings.streamQueueFrames ||
        queuedBytes_.load(std::memory_order_relaxed) > shared_->settings.streamQueueBytes) {
      lock.unlock();
      return Drop();
    }
    WriteQueue(lock);
  }

  // The queue goes out in one write, unless one is out.
  void WriteQueue(std::unique_lock<std::mutex>& lock) {
    if (closed_ || writing_ || queue_.empty()) return;
    writing_ = true;
    inFlight_.swap(queue_);
    queuedFrames_ = 0;
    queuedBytes_.store(0, std::memory_order_relaxed);
    lock.unlock();
    buffers_.clear();
    for (const auto& frame : inFlight_) buffers_.emplace_back(frame->data(), frame->size());
    if constexpr (!kIsTls<Stream>) {
      // Most writes fit the socket's buffer at once: no operation to wait for.
      beast::error_code ec;
      const std::size_t sent = stream_.write_some(buffers_, ec);
      if (ec && ec != asio::error::would_block) return Written(ec);
      const std::size_t total = asio::buffer_size(buffers_);
      if (!ec && sent == total) return Written(ec);
      ConsumeBuffers(ec ? 0 : sent);
    }
    asio::async_write(stream_, buffers_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->Written(ec);
    });
  }

  // What is left of buffers_ after its first `bytes`.
  void ConsumeBuffers(std::size_t bytes) {
    auto first = buffers_.begin();
    while (first != buffers_.end() && bytes >= first->size()) bytes -= (first++)->size();
    buffers_.erase(buffers_.begin(), first);
    if (!buffers_.empty()) buffers_.front() += bytes;
  }

  void Written(beast::error_code ec) {
    const std::size_t entries = inFlight_.size();
    inFlight_.clear();
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
    }
    if (ec) return Close();
    const std::uint64_t written = written_.load(std::memory_order_relaxed) + entries;
    written_.store(written, std::memory_order_relaxed);
    if (written >= replayEnd_) replayHold_.reset();
    if (finishing_) {
      std::unique_lock lock(mutex_);
      const bool done = queue_.empty();
      lock.unlock();
      if (done) return Close();
    }
    TakeQueue();
  }

  // Reads and discards what the client sends, to notice when it goes.
  void WatchPeer() {
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->WatchPeer();
    });
  }

  // Gives back at once what the client held: its place, its queue and its
  // share of the replay budget.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      std::vector<Frame>().swap(queue_);
      queuedFrames_ = 0;
      queuedBytes_.store(0, std::memory_order_relaxed);
    }
    if (subscribed_) {
      shared_->hub.Unsubscribe(shared_from_this());
      shared_->table.RemoveStream(streamKey_);
    }
    slot_->Release();
    CloseSocket(stream_);
    replayHold_.reset();
  }

  std::shared_ptr<const void> context_;
  Stream stream_;
  std::shared_ptr<ServerShared> shared_;
  std::shared_ptr<ConnectionSlot> slot_;
  ConnectionTable::Key streamKey_ = 0;
  // Queue entries (a batch or a lone frame), since the start; written by the
  // strand, read by the sweep.
  std::atomic<std::uint64_t> pushed_{0}, written_{0};
  std::optional<std::uint64_t> drainTarget_;  // the sweep's: written_ must reach it in time
  Clock::time_point drainSince_;
  std::shared_ptr<const void> replayHold_;  // this client's share of the replay budget
  std::uint64_t replayEnd_ = 0;             // the replay is out once written_ reaches it
  std::mutex mutex_;                        // guards the queue and the flags below it
  std::vector<Frame> queue_;
  std::size_t queuedFrames_ = 0;            // SSE frames in queue_
  std::atomic<std::size_t> queuedBytes_{0};
  bool scheduled_ = false, writing_ = false, closed_ = false;
  // The strand's alone.
  std::vector<Frame> inFlight_;
  std::vector<asio::const_buffer> buffers_;
  std::array<char, 64> discard_{};
  bool finishing_ = false, subscribed_ = false;
};


}  // namespace kestrune::service::server
