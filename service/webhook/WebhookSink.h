// SPDX-License-Identifier: Apache-2.0
#pragma once
// The webhooks as the service core sees them (a ServiceObserver): each call
// update a webhook wants goes into the call log's outbox under that webhook's
// sink, in the transaction that stores the update, its body built once there;
// each webhook's WebhookDelivery sends its own rows.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/LineNames.h"
#include "service/ServiceObserver.h"
#include "service/webhook/WebhookDelivery.h"

namespace kestrune::webhook {

// The outbox rows of one call update for every webhook that wants it; the
// call object as the API gives it, the contact from contactOf (when given),
// the note as the log holds it at this update and the line's name.
std::vector<calls::OutboxMessage> CallUpdateOutbox(const std::vector<WebhookSettings>& webhooks,
                                                   const calls::Call& call,
                                                   const service::ContactOf& contactOf,
                                                   const std::string& note,
                                                   const service::LineNames& lines);

class WebhookSink : public service::ServiceObserver {
 public:
  WebhookSink(std::vector<WebhookSettings> webhooks, calls::CallLog& log, std::string userAgent,
              std::function<void(const std::string&)> say, service::ContactOf contactOf,
              service::LineNames lines);
  ~WebhookSink() override;

  void Start();

  std::vector<calls::OutboxMessage> OutboxFor(const calls::Call& call) override;
  void OnCallUpdate(const calls::Call& call, std::optional<int64_t> logSeq) override;
  void OnEvent(const nlohmann::json& event) override;
  void AddHealth(nlohmann::json& health) const override;
  void Stop() override;

  // Each webhook's Health, in the order of the config file.
  nlohmann::json Webhooks() const;
  // Sends the named webhook's failed rows again; how many, or nothing for
  // no webhook of that name.
  std::optional<size_t> ResendFailed(const std::string& name);

 private:
  std::vector<WebhookSettings> settings_;
  calls::CallLog& log_;
  const service::ContactOf contactOf_;
  const service::LineNames lines_;
  std::vector<std::unique_ptr<WebhookDelivery>> deliveries_;
};

}  // namespace kestrune::webhook
