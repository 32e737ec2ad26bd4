// SPDX-License-Identifier: Apache-2.0
#include "service/webhook/WebhookSink.h"

#include <chrono>

#include "calls/CallJson.h"
#include "calls/Uuid.h"
#include "service/webhook/WebhookRequest.h"

namespace kestrune::webhook {

// Feeds call updates and library events to the webhooks. For a call update, OutboxFor returns the
// rows built by CallUpdateOutbox to its caller, and OnCallUpdate just wakes the deliveries; an
// event goes straight to QueueEvent of each delivery that wants it. Both paths render a body once
// per format and share it among the webhooks. deliveries_ is filled in the order of settings_, so
// an index means the same webhook in both.
std::vector<calls::OutboxMessage> CallUpdateOutbox(const std::vector<WebhookSettings>& webhooks,
                                                   const calls::Call& call,
                                                   const service::ContactOf& contactOf,
                                                   const std::string& note,
                                                   const service::LineNames& lines) {
  std::vector<calls::OutboxMessage> messages;
  std::optional<nlohmann::json> json;
  std::string bodies[2];
  for (const WebhookSettings& webhook : webhooks) {
    if (!WantsUpdate(webhook, call)) continue;
    // Built at the first webhook that wants the update, so an update nobody wants costs no contact
    // lookup.
    if (!json) {
      json = calls::ToJson(call);
      (*json)["contact"] = contactOf ? contactOf(call) : nlohmann::json(nullptr);
      (*json)["note"] = note;
      lines.AddTo(*json, call.box, call.line);
    }
    // The enum's value is the index, so a new BodyFormat needs a larger array here and in OnEvent.
    std::string& body = bodies[int(webhook.format)];
    if (body.empty()) body = RequestBody(webhook.format, *json);
    // Call "abc" at update 3 gets the key "abc:3" for every webhook; the sink tells the rows
    // apart.
    messages.push_back(calls::OutboxMessage{call.id + ":" + std::to_string(call.update), body, 1,
                                            false, true, webhook.Sink()});
  }
  return messages;
}

WebhookSink::WebhookSink(std::vector<WebhookSettings> webhooks, calls::CallLog& log,
                         std::string userAgent, std::function<void(const std::string&)> say,
                         service::ContactOf contactOf, service::LineNames lines)
    : settings_(std::move(webhooks)), log_(log), contactOf_(std::move(contactOf)), lines_(std::move(lines)) {
  // Loops over settings_, since the parameter has been moved from by now.
  for (const WebhookSettings& webhook : settings_)
    deliveries_.push_back(std::make_unique<WebhookDelivery>(webhook, log, userAgent, say));
}

WebhookSink::~WebhookSink() { Stop(); }

void WebhookSink::Start() {
  for (auto& delivery : deliveries_) delivery->Start();
}

void WebhookSink::Stop() {
  for (auto& delivery : deliveries_) delivery->RequestStop();  // all at once, then wait
  for (auto& delivery : deliveries_) delivery->Stop();
}

std::vector<calls::OutboxMessage> WebhookSink::OutboxFor(const calls::Call& call) {
  return CallUpdateOutbox(settings_, call, contactOf_, log_.Note(call.id), lines_);
}

// Wakes every delivery, even one whose webhook did not want this update.
void WebhookSink::OnCallUpdate(const calls::Call&, std::optional<int64_t>) {
  for (auto& delivery : deliveries_) delivery->Wake();
}

void WebhookSink::OnEvent(const nlohmann::json& event) {
  // An event without a name gives "", which no webhook lists, because the parser accepts known
  // names alone.
  const std::string name = event.value("event", "");
  std::string bodies[2];
  std::string key;
  for (size_t i = 0; i < deliveries_.size(); ++i) {
    const WebhookSettings& webhook = settings_[i];
    if (!webhook.events.contains(name)) continue;
    // Made for the first webhook that wants the event and then reused, so all rows of one event
    // share a key.
    if (key.empty())
      key = "event:" + calls::NewUuidV7(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    std::string& body = bodies[int(webhook.format)];
    if (body.empty()) body = RequestBody(webhook.format, event);
    // Dropped before call updates when the outbox is over its bound.
    deliveries_[i]->QueueEvent(calls::OutboxMessage{key, body, 0, false, false, webhook.Sink()});
  }
}

nlohmann::json WebhookSink::Webhooks() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& delivery : deliveries_) list.push_back(delivery->Health());
  return list;
}

void WebhookSink::AddHealth(nlohmann::json& health) const { health["webhooks"] = Webhooks(); }

// Stops at the first match, which is enough because ParseWebhooks refuses a repeated name.
std::optional<size_t> WebhookSink::ResendFailed(const std::string& name) {
  for (auto& delivery : deliveries_)
    if (delivery->Settings().name == name) return delivery->ResendFailed();
  return std::nullopt;
}

}  // namespace kestrune::webhook
