// SPDX-License-Identifier: Apache-2.0
#include "service/webhook/WebhookSettings.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "service/Config.h"

namespace kestrune::webhook {
namespace {

// Turns the config file's webhook tables into checked WebhookSettings and decides which call
// updates a webhook wants. ParseWebhooks wraps each table in a WebhookTableReader and passes it to
// ParseOne, which reads it key by key. The reader's getters give an empty result for an absent
// key, leaving the default to ParseOne, and end in Fail for a wrong value. Fail throws, so the
// first bad key stops the whole load and no partial list comes back.
constexpr size_t kSecretMax = 4096;
const std::set<std::string> kResultNames = {"missed", "answered", "ended", "outgoing", "ringing"};
const std::set<std::string> kEventNames = {"ring", "caller-id"};

// Holds references to the table and the file name, so both must outlive the reader.
class WebhookTableReader {
 public:
  WebhookTableReader(const toml::table& table, const std::string& file, size_t index)
      : table_(table), file_(file), index_(index) {}

  // Points at the key's own line when the table has the key, else at the table's, so a missing
  // required key still gets a place in the file. Callers rely on it not returning: they go on to
  // dereference what they have just checked.
  [[noreturn]] void Fail(const std::string& key, const std::string& message) const {
    const toml::node* node = table_.get(key);
    const auto& where = node ? node->source() : table_.source();
    throw service::ConfigError(file_ + ":" + std::to_string(where.begin.line) + ": webhook[" +
                               std::to_string(index_) + "]." + key + ": " + message);
  }

  std::optional<std::string> String(const std::string& key) const {
    const toml::node* node = table_.get(key);
    if (!node) return std::nullopt;
    if (!node->is_string()) Fail(key, "must be a string");
    return node->value<std::string>();
  }

  // Both ends of the range are allowed. A TOML float such as 5.0 is another node type and is
  // refused.
  std::optional<int64_t> Integer(const std::string& key, int64_t min, int64_t max) const {
    const toml::node* node = table_.get(key);
    if (!node) return std::nullopt;
    if (!node->is_integer()) Fail(key, "must be a whole number");
    const int64_t value = *node->value<int64_t>();
    if (value < min || value > max)
      Fail(key, "must be between " + std::to_string(min) + " and " + std::to_string(max));
    return value;
  }

  // A whole number or not (max_age = 0.5 is half an hour), above 0.
  std::optional<double> Number(const std::string& key, double max) const {
    const toml::node* node = table_.get(key);
    if (!node) return std::nullopt;
    const auto value = node->value<double>();
    // Written as a negated in-range test so that nan, for which both comparisons are false, is
    // refused along with 0, negatives and inf.
    if (!value || !(*value > 0 && *value <= max))
      Fail(key, "must be a number above 0, at most " + std::to_string(int64_t(max)));
    return value;
  }

  // An absent key and an empty list both give an empty set, and repeated names collapse into one.
  // For results an empty set means every update, for events it means none.
  std::set<std::string> Names(const std::string& key, const std::set<std::string>& known) const {
    const toml::node* node = table_.get(key);
    if (!node) return {};
    const auto* list = node->as_array();
    std::string knownText;
    for (const std::string& name : known) knownText += (knownText.empty() ? "" : ", ") + name;
    if (!list) Fail(key, "must be a list of " + knownText);
    std::set<std::string> names;
    for (const toml::node& item : *list) {
      const auto name = item.value<std::string>();
      if (!name || !known.contains(*name)) Fail(key, "must be a list of " + knownText);
      names.insert(*name);
    }
    return names;
  }

  const toml::table& Table() const { return table_; }

 private:
  const toml::table& table_;
  const std::string& file_;
  size_t index_;
};

// The characters HTTP allows in a header name. A blank or a colon inside the name would change how
// the header line is read.
bool IsToken(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
  });
}

// CR and LF would end a header line early. Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool HasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The scheme and the part after it, or nothing for anything but http and https.
std::optional<std::pair<std::string, std::string>> SplitUrl(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return std::nullopt;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return std::pair{scheme, url.substr(colon + 3)};
}

std::string ReadSecret(const WebhookTableReader& reader, const std::string& path) {
  std::error_code error;
  // Checked before opening, because opening a FIFO would wait for a writer. With the error_code
  // overload a file system error ends in Fail too, with the key named, instead of a filesystem
  // exception.
  if (!std::filesystem::is_regular_file(path, error)) reader.Fail("secret_file", "'" + path + "' is not a readable file");
  std::ifstream in(path, std::ios::binary);
  if (!in) reader.Fail("secret_file", "'" + path + "' cannot be read");
  // One byte more than the limit is asked for, so a longer file shows as 4097 bytes and is refused
  // rather than cut short. The limit counts the line end as well.
  std::string secret(kSecretMax + 1, '\0');
  in.read(secret.data(), static_cast<std::streamsize>(secret.size()));
  secret.resize(static_cast<size_t>(in.gcount()));
  if (secret.size() > kSecretMax) reader.Fail("secret_file", "'" + path + "' is too long to hold a secret");
  // The file's content without its final line end.
  if (!secret.empty() && secret.back() == '\n') secret.pop_back();
  // Just one line end goes: "abc\r\n" gives "abc", but "abc\n\n" keeps a newline as part of the
  // key. The empty check comes after this, so a file holding a lone line end is refused.
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  if (secret.empty()) reader.Fail("secret_file", "'" + path + "' is empty");
  return secret;
}

WebhookSettings ParseOne(const WebhookTableReader& reader) {
  static const std::set<std::string> kKeys = {"name",    "url",     "ca_file",     "results", "events",
                                              "format",  "headers", "timeout",     "secret_file",
                                              "max_age", "outbox_max", "retry_first", "retry_max"};
  // Runs before any key is read, so a misspelt "timout" is an error instead of silently leaving
  // the default of 5 seconds.
  for (const auto& [key, node] : reader.Table())
    if (!kKeys.contains(std::string(key.str()))) reader.Fail(std::string(key.str()), "unknown key");

  WebhookSettings settings;
  settings.name = reader.String("name").value_or("");
  // The name goes into the outbox sinks "webhook:<name>" and "webhook:<name>/failed". As it cannot
  // hold a slash, one webhook's sink never equals another's failed sink.
  if (settings.name.empty() || settings.name.size() > 64 ||
      !std::all_of(settings.name.begin(), settings.name.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }))
    reader.Fail("name", "is required: 1 to 64 letters, digits, '-' or '_'");

  const auto url = reader.String("url");
  if (!url) reader.Fail("url", "is required (http://... or https://...)");
  const auto parts = SplitUrl(*url);
  if (!parts || parts->second.empty() || parts->second.front() == '/' || HasControl(*url) ||
      url->find(' ') != std::string::npos)
    reader.Fail("url", "must be an http:// or https:// address");
  settings.url = *url;

  settings.caFile = reader.String("ca_file").value_or("");
  if (!settings.caFile.empty()) {
    if (parts->first != "https") reader.Fail("ca_file", "needs an https:// url");
    std::error_code error;
    if (!std::filesystem::is_regular_file(settings.caFile, error) || !std::ifstream(settings.caFile))
      reader.Fail("ca_file", "'" + settings.caFile + "' is not a readable file");
  }

  settings.results = reader.Names("results", kResultNames);
  settings.events = reader.Names("events", kEventNames);
  const std::string format = reader.String("format").value_or("json");
  if (format == "form") settings.format = BodyFormat::Form;
  else if (format != "json") reader.Fail("format", "must be json or form");

  if (const toml::node* node = reader.Table().get("headers")) {
    const auto* headers = node->as_table();
    if (!headers) reader.Fail("headers", "must be a table of header names and values");
    for (const auto& [key, value] : *headers) {
      const std::string name(key.str());
      const auto text = value.value<std::string>();
      if (!IsToken(name) || !text || HasControl(*text))
        reader.Fail("headers", "'" + name + "' must be a header name with a string value on one line");
      settings.headers.emplace_back(name, *text);
    }
  }
  settings.timeoutSeconds = int(reader.Integer("timeout", 1, 600).value_or(5));
  // Without secret_file the secret stays unset, which differs from an empty one; ReadSecret
  // refuses the latter.
  if (const auto secretFile = reader.String("secret_file")) settings.secret = ReadSecret(reader, *secretFile);
  // Hours in the file, milliseconds in the settings: 0.5 becomes 1800000.
  if (const auto hours = reader.Number("max_age", 24 * 365)) settings.maxAgeMs = int64_t(*hours * 3600 * 1000);
  if (const auto first = reader.Number("retry_first", 3600)) settings.retryFirstMs = int64_t(*first * 1000);
  if (const auto most = reader.Number("retry_max", 3600)) settings.retryMaxMs = int64_t(*most * 1000);
  // A tiny value such as 0.0004 seconds passes Number but truncates to 0 ms, so the first step is
  // raised to 1.
  settings.retryFirstMs = std::max<int64_t>(settings.retryFirstMs, 1);
  // Must follow the line above. With retry_first = 120 and no retry_max, the default of 60000 is
  // raised to 120000, so the longest step is never below the first.
  settings.retryMaxMs = std::max(settings.retryMaxMs, settings.retryFirstMs);
  settings.outboxMax = size_t(reader.Integer("outbox_max", 1, 100000000).value_or(100000));
  return settings;
}

}  // namespace

std::string WebhookSettings::ShownUrl() const {
  const size_t start = url.find("://") + 3;
  size_t end = url.find_first_of("?#", start);
  if (end == std::string::npos) end = url.size();
  std::string rest = url.substr(start, end - start);
  const size_t slash = rest.find('/');
  // The search runs backwards from the first slash, so an '@' later in the path is kept. Without a
  // slash, the whole rest is searched.
  const size_t at = rest.rfind('@', slash);
  if (at != std::string::npos) rest.erase(0, at + 1);
  return url.substr(0, start) + rest;
}

// The order of the tests decides the kind. An outgoing call counts as "outgoing" in every state,
// so "ended" alone does not select it when it ends. A missed call matches either "missed" or
// "ended", and the last two tests see just calls that are still open.
bool WantsUpdate(const WebhookSettings& settings, const calls::Call& call) {
  if (settings.results.empty()) return true;
  const auto wants = [&](const char* kind) { return settings.results.contains(kind); };
  if (call.direction == calls::Direction::Out) return wants("outgoing");
  if (call.result == calls::CallResult::Missed) return wants("missed") || wants("ended");
  if (!call.Open()) return wants("ended");
  if (call.answeredAt) return wants("answered");
  return wants("ringing");
}

std::vector<WebhookSettings> ParseWebhooks(const std::vector<toml::table>& tables,
                                           const std::string& file) {
  std::vector<WebhookSettings> webhooks;
  for (size_t i = 0; i < tables.size(); ++i) {
    const WebhookTableReader reader(tables[i], file, i);
    WebhookSettings settings = ParseOne(reader);
    // Compares with the tables already accepted, so the error points at the later of two equal
    // names. Names must be unique because the outbox sinks are built from them.
    for (const WebhookSettings& other : webhooks)
      if (other.name == settings.name) reader.Fail("name", "'" + settings.name + "' names two webhooks");
    webhooks.push_back(std::move(settings));
  }
  return webhooks;
}

}  // namespace kestrune::webhook
