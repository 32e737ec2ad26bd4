#include "service/mqtt/Discovery.h"

#include <cctype>

namespace kestrune::mqtt {
namespace {

// Discovery ids may hold only letters, digits, '_' and '-'.
std::string IdPart(const std::string& text) {
  std::string id;
  for (char c : text) id += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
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

std::string ServiceDeviceId(const std::string& site) { return "kestrune_" + IdPart(site); }

DiscoveryMessage ServiceDiscovery(const DiscoveryContext& context) {
  const std::string device = ServiceDeviceId(context.site);
  nlohmann::json payload = Common(context);
  payload["dev"] = {{"ids", {device}},
                    {"name", "Kestrune " + context.site},
                    {"mf", "Kestrune"},
                    {"mdl", "Caller-ID service"},
                    {"sw", context.version}};
  const std::string lastCall = context.topics.LastCall();
  payload["cmps"] = {
      {device + "_last_caller",
       {{"p", "sensor"},
        {"name", "Last caller"},
        {"unique_id", device + "_last_caller"},
        {"state_topic", lastCall},
        {"value_template", "{{ value_json.caller }}"},
        {"json_attributes_topic", lastCall},
        {"icon", "mdi:phone-incoming"}}},
      {device + "_last_call_duration",
       {{"p", "sensor"},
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

  nlohmann::json components = nlohmann::json::object();
  components[device + "_connectivity"] = {
      {"p", "binary_sensor"},
      {"name", "Connected"},
      {"unique_id", device + "_connectivity"},
      {"device_class", "connectivity"},
      {"entity_category", "diagnostic"},
      {"state_topic", context.topics.BoxStatus(box.identity)},
      {"value_template", "{{ 'ON' if value_json.connected else 'OFF' }}"}};
  for (int line = 1; line <= box.lines; ++line) {
    const std::string l = std::to_string(line);
    components[device + "_line" + l + "_event"] = {
        {"p", "event"},
        {"name", "Line " + l},
        {"unique_id", device + "_line" + l + "_event"},
        {"state_topic", context.topics.LineEvent(box.identity, line)},
        {"event_types", {"ring", "incoming", "answered", "missed", "ended", "outgoing"}},
        {"icon", "mdi:phone"}};
    // "sound": the ringing of the line is what the sensor reports being on.
    components[device + "_line" + l + "_ringing"] = {
        {"p", "binary_sensor"},
        {"name", "Line " + l + " ringing"},
        {"unique_id", device + "_line" + l + "_ringing"},
        {"device_class", "sound"},
        {"state_topic", context.topics.LineState(box.identity, line)},
        {"value_template", "{{ 'ON' if value_json.state == 'ringing' else 'OFF' }}"}};
  }
  payload["cmps"] = std::move(components);
  return {DiscoveryTopic(context, device), std::move(payload)};
}

}  // namespace kestrune::mqtt
