// SPDX-License-Identifier: Apache-2.0
#pragma once
// Sends every event to the relay listeners of other PCs (the DLL's relay wire
// format: one line per connection), so their Windows host programs see the
// events of the boxes attached here.
//
// Each target has its own bounded queue and its own pace: a slow or switched-off
// PC never delays the others. A line that cannot be delivered is retried with
// growing back-off; when a queue is full its oldest line is dropped and
// counted.
//
// Threads: OnEvent on the core's thread (it only queues); the sending runs on
// the io_context's threads, one strand per target; AddHealth from any thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "service/Config.h"
#include "service/ServiceObserver.h"

namespace kestrune::service {

struct RelaySettings {
  std::size_t queueLimit = 1000;
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds writeTimeout{3000};
  std::chrono::milliseconds firstBackoff{500};
  std::chrono::milliseconds maxBackoff{30000};
};

class RelayFanOut : public ServiceObserver {
 public:
  RelayFanOut(boost::asio::io_context& io, const std::vector<RelayTarget>& targets,
              RelaySettings settings = {});
  ~RelayFanOut() override;

  void OnEvent(const nlohmann::json& event) override;
  void AddHealth(nlohmann::json& health) const override;
  void Stop() override;

  class Target;

 private:
  std::vector<std::shared_ptr<Target>> targets_;
  std::mutex tagMutex_;
};

// The relay line of an event object (its "raw" record as hexadecimal bytes)
// with this tag; empty when the object carries no record.
std::string RelayLineOf(const nlohmann::json& event, std::int32_t tag);

}  // namespace kestrune::service
