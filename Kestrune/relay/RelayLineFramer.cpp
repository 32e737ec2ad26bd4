// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/relay/RelayLineFramer.h"

#include <algorithm>

#include "Kestrune/relay/RelayWire.h"

namespace kestrune {
namespace {

bool IsDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

bool RelayLineFramer::AtLineEnd() const {
  const std::size_t n = pending_.size();
  if (n < kRelayLineEndBytes || pending_[n - 2] != '\r' || pending_[n - 1] != '\n') return false;
  // A junk line's end needs no tag in front of it: any CR LF ends it.
  if (discarding_) return true;
  if (n < kRelayTagDigits + kRelayLineEndBytes) return false;
  return std::all_of(pending_.end() - kRelayTagDigits - kRelayLineEndBytes,
                     pending_.end() - kRelayLineEndBytes, IsDigit);
}

void RelayLineFramer::Feed(std::span<const std::uint8_t> bytes, const LineSink& sink) {
  for (std::uint8_t byte : bytes) {
    pending_.push_back(byte);
    if (AtLineEnd()) {
      if (!discarding_) sink(std::span(pending_).first(pending_.size() - kRelayLineEndBytes));
      pending_.clear();
      discarding_ = false;
    } else if (pending_.size() > kMaxLineBytes) {
      // Only the last byte is kept: it may be the CR of the junk's line end.
      pending_.erase(pending_.begin(), pending_.end() - 1);
      discarding_ = true;
    }
  }
}

void RelayLineFramer::Finish(const LineSink& sink) {
  if (!discarding_ && !pending_.empty()) {
    std::span<const std::uint8_t> line(pending_);
    if (line.size() >= kRelayLineEndBytes && line[line.size() - 2] == '\r' && line.back() == '\n')
      line = line.first(line.size() - kRelayLineEndBytes);
    sink(line);
  }
  pending_.clear();
  discarding_ = false;
}

}  // namespace kestrune
