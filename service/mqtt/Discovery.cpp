// SPDX-License-Identifier: Apache-2.0
#include "service/mqtt/Discovery.h"

#include <cctype>

namespace kestrune::mqtt {
namespace {

// Every state a line's state message may hold (CallTracker's line states).
const nlohmann::json kLineStates = {"idle", "ringing", "in-call", "off-hook"};

// Discovery ids may hold only letters, digits, '_' and '-'.
std::string IdPart(const std::string& text) {
  std::string id;
  for (char c : text) id += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  return id;
}

// A site name with a '.' in it, written with the id characters only and one to
// one: '_' is the escape ("__" for '_', "_-" for '.'), so that no two names meet.
std::string EscapedSite(const std::string& site) {
  std::string id;
  for (char c : site) {
    if (c == '_')
      id += "__";
    else if (c == '.')
      id += "_-";
    else
      id += c;
  }
  return id;
}

nlohmann::json Common(const DiscoveryContext& context) {
  return {{"o", {{"name", "Kestrune"}, {"sw", context.version}}},
          {"availability", nlohmann::json::array({{{"topic", context.topics.Status()}}})},
          {"qos", 1}};
}

std::string DiscoveryTopic(const DiscoveryContext& context, const std::string& objectId) {
  return context.discoveryPrefix + "/device/" + objectId + "/config";
}

}  // namespace

// A site name without '.' is already an id and keeps the id it has always had; the
// others take "kestrune-", which the first kind never does, and the escaped name.
std::string ServiceDeviceId(const std::string& site) {
  if (site.find('.') == std::string::npos) return "kestrune_" + IdPart(site);
  return "kestrune-" + EscapedSite(site);
}

DiscoveryMessage ServiceDiscovery(const DiscoveryContext& context) {
  const std::string device = ServiceDeviceId(context.site);
  nlohmann::json payload = Common(context);
  payload["dev"] = {{"ids", {device}},
                    {"name", "Kestrune " + context.site},
                    {"mf", "Kestrune"},
                    {"mdl", "Caller-ID service"},
                    {"sw", context.version}};
  const std::string lastCall = context.topics.LastCall();
  payload["components"] = {
      {device + "_last_caller",
       {{"platform", "sensor"},
        {"name", "Last caller"},
        {"unique_id", device + "_last_caller"},
        {"state_topic", lastCall},
        // Also for a retained message of an older version, whose caller may be null.
        {"value_template", "{{ value_json.caller or '' }}"},
        {"json_attributes_topic", lastCall},
        {"icon", "mdi:phone-incoming"}}},
      {device + "_last_call_duration",
       {{"platform", "sensor"},
        {"name", "Last call duration"},
        {"unique_id", device + "_last_call_duration"},
        {"state_topic", lastCall},
        {"value_template", "{{ value_json.duration }}"},
        {"device_class", "duration"},
        {"state_class", "measurement"},
        {"unit_of_measurement", "s"}}}};
  return {DiscoveryTopic(context, device), std::move(payload)};
}

DiscoveryMessage BoxDiscovery(const DiscoveryContext& context, const BoxRecord& box) {
  const std::string serviceDevice = ServiceDeviceId(context.site);
  const std::string device = serviceDevice + "_" + IdPart(TopicBoxId(box.identity));
  nlohmann::json payload = Common(context);
  payload["dev"] = {{"ids", {device}},
                    {"name", "Caller-ID box " + std::to_string(box.slot) +
                                 (box.virtualBox ? " (virtual)" : "")},
                    {"mf", "Kestrune"},
                    {"mdl", "USB caller-ID box"},
                    {"via_device", serviceDevice}};
  if (!box.firmware.empty()) payload["dev"]["sw"] = box.firmware;
  // A pulled box's lines are unavailable, not idle: the service and the box must
  // both be there. Its connectivity sensor alone follows the service only, so that
  // it shows the box disconnected.
  const nlohmann::json serviceAvailability = payload["availability"];
  payload["availability"].push_back(
      {{"topic", context.topics.BoxStatus(box.identity)},
       {"value_template", "{{ 'online' if value_json.connected else 'offline' }}"}});
  payload["availability_mode"] = "all";

  nlohmann::json components = nlohmann::json::object();
  components[device + "_connectivity"] = {
      {"platform", "binary_sensor"},
      {"name", "Connected"},
      {"unique_id", device + "_connectivity"},
      {"device_class", "connectivity"},
      {"entity_category", "diagnostic"},
      {"state_topic", context.topics.BoxStatus(box.identity)},
      {"value_template", "{{ 'ON' if value_json.connected else 'OFF' }}"},
      {"availability", serviceAvailability}};
  for (int line = 1; line <= box.lines; ++line) {
    const std::string l = std::to_string(line);
    const service::LineName* named = context.lines.For(box.identity, line);
    const std::string name = named && !named->label.empty() ? named->label : "Line " + l;
    components[device + "_line" + l + "_event"] = {
        {"platform", "event"},
        {"name", name},
        {"unique_id", device + "_line" + l + "_event"},
        {"state_topic", context.topics.LineEvent(box.identity, line)},
        {"event_types", {"ring", "incoming", "answered", "missed", "ended", "outgoing"}},
        {"icon", "mdi:phone"}};
    // "sound": the ringing of the line is what the sensor reports being on.
    components[device + "_line" + l + "_ringing"] = {
        {"platform", "binary_sensor"},
        {"name", name + " ringing"},
        {"unique_id", device + "_line" + l + "_ringing"},
        {"device_class", "sound"},
        {"state_topic", context.topics.LineState(box.identity, line)},
        {"value_template", "{{ 'ON' if value_json.state == 'ringing' else 'OFF' }}"}};
    components[device + "_line" + l + "_state"] = {
        {"platform", "sensor"},
        {"name", name + " state"},
        {"unique_id", device + "_line" + l + "_state"},
        {"device_class", "enum"},
        {"options", kLineStates},
        {"icon", "mdi:phone-classic"},
        {"state_topic", context.topics.LineState(box.identity, line)},
        {"value_template", "{{ value_json.state }}"}};
  }
  payload["components"] = std::move(components);
  return {DiscoveryTopic(context, device), std::move(payload)};
}

}  // namespace kestrune::mqtt
