// SPDX-License-Identifier: Apache-2.0
#include "service/ServiceMetrics.h"

#include "metrics/Exposition.h"

namespace kestrune::service {

using metrics::Type;

namespace {

constexpr size_t kEndedRemembered = 10000;

}  // namespace

ServiceMetrics::ServiceMetrics(const calls::CallLog& log, const ServiceCore& core,
                               std::vector<const ServiceObserver*> parts, std::string version)
    : log_(log), core_(core), parts_(std::move(parts)), version_(std::move(version)) {
  // Every result from the start, so that rate() and increase() see a call's first one.
  for (const calls::CallResult result : {calls::CallResult::Ringing, calls::CallResult::Answered,
                                         calls::CallResult::Missed, calls::CallResult::Outgoing,
                                         calls::CallResult::Interrupted}) {
    updatesByResult_[std::string(calls::ToText(result))] = 0;
    callsByResult_[std::string(calls::ToText(result))] = 0;
  }
}

void ServiceMetrics::OnCallUpdate(const calls::Call& call, std::optional<std::int64_t>) {
  std::lock_guard lock(mutex_);
  const std::string result(calls::ToText(call.result));
  ++updatesByResult_[result];
  if (call.Open() || !ended_.insert(call.id).second) return;
  ++callsByResult_[result];
  endedOrder_.push_back(call.id);
  if (endedOrder_.size() > kEndedRemembered) {
    ended_.erase(endedOrder_.front());
    endedOrder_.pop_front();
  }
}

std::string ServiceMetrics::Text() const {
  nlohmann::json health = core_.Health();
  for (const ServiceObserver* part : parts_) part->AddHealth(health);
  const auto number = [](const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
  };

  metrics::Exposition out;
  out.Family("kestrune_build_info", "This build of the service: 1, labelled with its version.", Type::Gauge);
  out.Sample(1, {{"version", version_}});
  out.Family("kestrune_events_total", "Library events received from the boxes.", Type::Counter);
  out.Sample(number(health, "events"));
  out.Family("kestrune_call_updates_total", "Call updates, by the call's result.",
             Type::Counter);
  {
    std::lock_guard lock(mutex_);
    for (const auto& [result, count] : updatesByResult_) out.Sample(double(count), {{"result", result}});
  }
  out.Family("kestrune_calls_total", "Calls, counted once each when they end, by their result.", Type::Counter);
  {
    std::lock_guard lock(mutex_);
    for (const auto& [result, count] : callsByResult_) out.Sample(double(count), {{"result", result}});
  }
  out.Family("kestrune_call_log_pending", "Call updates kept in memory while the disk refuses them.",
             Type::Gauge);
  out.Sample(double(log_.PendingCount()));
  out.Family("kestrune_call_log_commit_seconds", "Time to commit and sync a group of call updates.",
             Type::Histogram);
  out.Sample(log_.CommitLatency());

  const nlohmann::json& stream = health.value("stream", nlohmann::json::object());
  out.Family("kestrune_stream_clients", "Open event streams.", Type::Gauge);
  out.Sample(number(stream, "clients"));
  out.Family("kestrune_stream_dropped_clients_total", "Event streams dropped for falling behind.",
             Type::Counter);
  out.Sample(number(stream, "dropped_clients"));

  if (const auto mqtt = health.find("mqtt"); mqtt != health.end()) {
    out.Family("kestrune_mqtt_outbox_depth", "Messages in the outbox waiting for the broker.", Type::Gauge);
    out.Sample(number(*mqtt, "outbox_depth"));
    out.Family("kestrune_mqtt_broker_connected", "1 while connected to the MQTT broker.", Type::Gauge);
    const std::string state = mqtt->value("state", "");
    out.Sample(state == "connected" ? 1 : 0);
    out.Family("kestrune_mqtt_broker_state", "The broker link's state: 1 for the current one.", Type::Gauge);
    for (const char* name : {"connecting", "connected", "down"})
      out.Sample(state == name ? 1 : 0, {{"state", name}});
    out.Family("kestrune_mqtt_dropped_events_total", "Events not published because the queue was full.",
               Type::Counter);
    out.Sample(number(*mqtt, "dropped_events"));
  }

  if (const auto hooks = health.find("webhooks"); hooks != health.end() && hooks->is_array()) {
    const auto each = [&](const char* family, const char* help, Type type, const char* field) {
      out.Family(family, help, type);
      for (const auto& hook : *hooks) out.Sample(number(hook, field), {{"webhook", hook.value("name", "")}});
    };
    each("kestrune_webhook_outbox_depth", "Call updates waiting for each webhook's receiver.", Type::Gauge,
         "outbox_depth");
    each("kestrune_webhook_lag_seconds", "How long the oldest waiting update of each webhook has waited.",
         Type::Gauge, "lag_seconds");
    each("kestrune_webhook_delivered_total", "Requests each webhook's receiver acknowledged.", Type::Counter,
         "delivered");
    each("kestrune_webhook_failures_total", "Requests to each webhook that failed and are tried again.",
         Type::Counter, "failures");
    each("kestrune_webhook_failed", "Updates each webhook gave up on after max_age, kept to send again.",
         Type::Gauge, "failed");
  }

  if (const auto relay = health.find("relay"); relay != health.end() && relay->is_array()) {
    out.Family("kestrune_relay_sent_total", "Events sent to each relay target.", Type::Counter);
    for (const auto& target : *relay) out.Sample(number(target, "sent"), {{"target", target.value("target", "")}});
    out.Family("kestrune_relay_dropped_total", "Events dropped for each relay target (its queue was full).",
               Type::Counter);
    for (const auto& target : *relay)
      out.Sample(number(target, "dropped"), {{"target", target.value("target", "")}});
  }
  return out.Text();
}

}  // namespace kestrune::service
