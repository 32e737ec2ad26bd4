// SPDX-License-Identifier: Apache-2.0
#include "service/http/Api.h"

#include <cstdint>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <algorithm>
#include <set>

#include "calls/CallCsv.h"
#include "calls/CallJson.h"
#include "calls/TerminalText.h"
#include "calls/TimeBounds.h"
#include "metrics/Exposition.h"
#include "contacts/CallerNames.h"
#include "logging/Log.h"
#include "service/BoxJson.h"
#include "service/http/ContactsApi.h"
#include "service/http/StatsApi.h"
#include "service/http/Target.h"
#include "service/http/WriteGuard.h"
#include "service/http/ApiDescription.h"
#include "service/http/ApiError.h"
#include "service/http/ContactBody.h"
#include "contacts/ContactStore.h"
#include "service/web/WebAssets.h"
#include "text/Digits.h"
#include "calls/EventFormat.h"

namespace kestrune::service {
namespace {

namespace http = boost::beast::http;

constexpr int kPageLimit = 1000;
constexpr int kCsvLimit = 50000;
constexpr int kCsvDefault = 10000;
constexpr int kLoggedBoxes = 1000;
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

Response JsonReply(const Request& request, const nlohmann::json& json, http::status status = http::status::ok) {
  return ApiResponse(request, status, "application/json", calls::DumpJson(json));
}

// A refusal of the request's target that is no one parameter's.
ApiError BadRequest(const std::string& message) { return ApiError(ErrorCode::kBadParameter, message); }

// 405, with the methods the path takes for its Allow header.
struct MethodRefused {
  ApiError error;
  std::string allow;
};
MethodRefused MethodNotAllowed(std::string_view allow) {
  return {ApiError(ErrorCode::kMethodNotAllowed, "this resource takes " + std::string(allow)), std::string(allow)};
}


std::string Text(const std::string& name, const std::string& text, std::size_t max) {
  if (text.empty() || text.size() > max)
    throw BadParameter(name, "expected 1 to " + std::to_string(max) + " characters");
  return text;
}

// The (box, line)s named with this label or department, among the boxes
// with calls in the log.
std::vector<std::pair<std::string, int>> NamedLines(const calls::CallLog& log, const LineNames& names,
                                                    bool department, const std::string& text) {
  std::vector<std::string> boxes;
  for (const calls::LoggedBox& box : log.Boxes(kLoggedBoxes)) boxes.push_back(box.identity);
  return names.Lines(department, text, boxes);
}

calls::CallQuery ParseCallQuery(const Target& target, int defaultLimit, int maxLimit, const calls::CallLog& log,
                                const LineNames& names) {
  static const std::set<std::string> known = {"since", "until", "line", "box", "number", "contact",
                                              "result", "direction", "limit", "cursor", "q",
                                              "line_label", "department"};
  static const std::set<std::string> results = {"ringing", "answered", "missed", "outgoing",
                                                "interrupted"};
  calls::CallQuery query;
  query.limit = defaultLimit;
  for (const auto& [name, value] : target.params) {
    if (!known.contains(name)) throw ApiError(ErrorCode::kBadParameter, "unknown parameter '" + name + "'", name);
    if (name == "since" || name == "until") {
      const auto at = calls::ParseTimeBound(value);
      if (!at) throw BadParameter(name, std::string("expected a time such as ") + calls::kTimeBoundForms);
      (name == "since" ? query.since : query.until) = *at;
    } else if (name == "line") {
      query.line = IntegerParameter(name, value, 0, 255);
    } else if (name == "box") {
      query.box = Text(name, value, 256);
    } else if (name == "line_label" || name == "department") {
      // Both given: the lines that have both.
      auto lines = NamedLines(log, names, name == "department", Text(name, value, 128));
      if (query.lines)
        std::erase_if(lines, [&](const auto& line) { return std::find(query.lines->begin(), query.lines->end(), line) == query.lines->end(); });
      query.lines = std::move(lines);
    } else if (name == "number") {
      query.number = text::LatinDigits(Text(name, value, 64));
    } else if (name == "result") {
      if (!results.contains(value))
        throw BadParameter("result", "expected ringing, answered, missed, outgoing or interrupted");
      query.result = value;
    } else if (name == "contact") {
      // ContactFilter's: the phone book is read above the call log.
    } else if (name == "direction") {
      query.direction = calls::DirectionFromText(value);
      if (!query.direction) throw BadParameter("direction", "expected in or out");
    } else if (name == "limit") {
      query.limit = IntegerParameter(name, value, 1, maxLimit);
    } else if (name == "cursor") {
      query.cursor = Text(name, value, 512);
    } else if (name == "q") {
      try {
        query.search = calls::ParseSearch(value);
      } catch (const calls::SearchError& bad) {
        throw BadParameter("q", bad.what() + std::string_view("search: ").size());
      }
    }
  }
  // An inverted range is a mistake, not a question whose answer is "none".
  if (query.since && query.until && *query.since >= *query.until)
    throw BadParameter("since", "not before until");
  return query;
}

// contact=ID: the calls of every number of that contact.
calls::CallQuery ContactFilter(calls::CallQuery query, const Target& target, const calls::CallLog& log) {
  const auto it = target.params.find("contact");
  if (it == target.params.end()) return query;
  const int id = IntegerParameter("contact", it->second, 1, std::numeric_limits<int>::max());
  const auto contact = contacts::ContactStore(log.Path()).Get(id);
  if (!contact) throw BadParameter("contact", "no contact with that id");
  query.partyNumbers.emplace();
  for (const contacts::ContactNumber& number : contact->numbers) query.partyNumbers->push_back(number.entered);
  return query;
}

bool IsCallId(const std::string& id);

// A page's cursor: "<started_at ms>/<call id>", the time a whole 64-bit
// number (a lone sign or one out of range is no time the log can compare).
bool IsCursor(const std::string& cursor) {
  const auto slash = cursor.find('/');
  if (slash == std::string::npos) return false;
  std::int64_t startedAt = 0;
  const auto [end, ec] = std::from_chars(cursor.data(), cursor.data() + slash, startedAt);
  if (ec != std::errc() || end != cursor.data() + slash) return false;
  return IsCallId(cursor.substr(slash + 1));
}

calls::CallPage RunQuery(const calls::CallLog& log, const calls::CallQuery& query) {
  if (query.cursor && !IsCursor(*query.cursor)) throw BadParameter("cursor", "not a cursor this service gave");
  return log.Query(query);
}

// Calls as the API shows them: with the phone book's contact for the number
// (null when none), read from the current phone book, so a contact added today
// names last year's calls too.
class NamedCalls {
 public:
  NamedCalls(const calls::CallLog& log, const LineNames& lines)
      : log_(log), lines_(lines), names_(log.Path(), [](const std::string& warning) {
          static std::once_flag said;
          std::call_once(said, [&] { logging::Warning(warning); });
        }) {}
  nlohmann::json operator()(const calls::Call& call) {
    nlohmann::json json = calls::ToJson(call);
    json["contact"] = names_.Json(call);
    json["note"] = log_.Note(call.id);
    lines_.AddTo(json, call.box, call.line);
    return json;
  }
  nlohmann::json Contact(const calls::Call& call) { return names_.Json(call); }
  calls::CsvExtras CsvExtras(const calls::Call& call) {
    const contacts::ContactMatch* contact = names_.For(call);
    const LineName* line = lines_.For(call.box, call.line);
    return {contact ? contact->name : "", log_.Note(call.id), line ? line->label : "",
            line ? line->department : ""};
  }
  calls::CallQuery WithContacts(calls::CallQuery query) const {
    return names_.WithContacts(std::move(query));
  }

 private:
  const calls::CallLog& log_;
  const LineNames& lines_;
  contacts::CallerNames names_;
};

// The numbers whose missed calls are still to return, newest first: the
// latest missed call with its contact, and how often the number called since
// it was last returned.
nlohmann::json UnreturnedJson(const calls::CallLog& log, const LineNames& lines, const Target& target) {
  int limit = 100;
  for (const auto& [name, value] : target.params) {
    if (name == "unreturned") {
      if (value != "1") throw BadParameter("unreturned", "expected 1");
    } else if (name == "limit") {
      limit = IntegerParameter(name, value, 1, kPageLimit);
    } else {
      throw ApiError(ErrorCode::kBadParameter, "unreturned takes only limit, not '" + name + "'", name);
    }
  }
  NamedCalls named(log, lines);
  nlohmann::json body{{"unreturned", nlohmann::json::array()}};
  for (const calls::UnreturnedCaller& caller : calls::UnreturnedInLog(log.Path(), limit))
    body["unreturned"].push_back({{"number", caller.latest.number},
                                  {"number_standard", caller.latest.numberStandard},
                                  {"party_key", caller.partyKey},
                                  {"times", caller.times},
                                  {"contact", named(caller.latest)["contact"]},
                                  {"last_call", named(caller.latest)}});
  return body;
}

// The service's own offset from UTC now, in minutes, for stats asked without one.
int LocalUtcOffsetMinutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return int(local.tm_gmtoff / 60);
}

// A call's life: each stored update with its log sequence number and when it
// was stored; an update still waiting for the disk has neither.
nlohmann::json UpdatesJson(const std::string& id, const std::vector<calls::CallUpdate>& updates,
                           NamedCalls& named) {
  nlohmann::json body{{"id", id}, {"updates", nlohmann::json::array()}};
  for (const calls::CallUpdate& u : updates) {
    auto json = named(u.call);
    json["seq"] = u.seq ? nlohmann::json(*u.seq) : nlohmann::json();
    json["stored_at"] = u.storedAt ? nlohmann::json(calls::FormatUtc(*u.storedAt)) : nlohmann::json();
    body["updates"].push_back(std::move(json));
  }
  return body;
}

bool IsCallId(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void CheckCallId(const std::string& id) {
  if (!IsCallId(id)) throw ApiError(ErrorCode::kBadParameter, "not a call id: expected a UUID in lower case", "id");
}

}  // namespace

Api::Api(calls::CallLog& log, const ServiceCore& core, std::vector<const ServiceObserver*> parts,
         const ServiceMetrics* metrics, bool tls, LineNames lines, accounts::AccountStore* accounts)
    : log_(log),
      core_(core),
      parts_(std::move(parts)),
      metrics_(metrics),
      tls_(tls),
      lines_(std::move(lines)),
      contacts_(std::make_unique<ContactsApi>(log)),
      accounts_(accounts) {}

Api::~Api() = default;

std::uint64_t Api::BodyLimit(const http::request_header<>& header, std::uint64_t otherwise) const {
  return ContactsApi::BodyLimit(header, otherwise);
}

namespace {

// "/api/v1/calls/{id}/updates" against a path: whether it matches, and the
// segment that stands for {id}.
std::optional<std::string> MatchPath(std::string_view pattern, std::string_view path) {
  const auto brace = pattern.find("{id}");
  if (brace == std::string_view::npos)
    return pattern == path ? std::optional<std::string>("") : std::nullopt;
  const std::string_view head = pattern.substr(0, brace), tail = pattern.substr(brace + 4);
  if (path.size() <= head.size() + tail.size() || !path.starts_with(head) || !path.ends_with(tail))
    return std::nullopt;
  const std::string_view id = path.substr(head.size(), path.size() - head.size() - tail.size());
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(id);
}

bool Allows(std::string_view allow, http::verb method) {
  if (method == http::verb::head) method = http::verb::get;
  const std::string_view name = http::to_string(method);
  for (std::size_t at = 0; at < allow.size();) {
    const std::size_t end = std::min(allow.find(", ", at), allow.size());
    if (allow.substr(at, end - at) == name) return true;
    at = end + 2;
  }
  return false;
}

}  // namespace

std::span<const Api::Route> Api::Routes() {
  // Literal paths before the {id} ones that would also match them.
  // Reads are the viewer's; notes, contacts and call-backs the operator's;
  // exports of everything (the whole call log, the whole phone book) and the
  // audit the admin's.
  using enum accounts::Role;
  static const Route kRoutes[] = {
      {"/healthz", "GET, HEAD", Route::kWhileStarting, Route::kNoBody, &Api::Health, kViewer},
      {"/metrics", "GET, HEAD", Route::kWhileStarting, Route::kNoBody, &Api::Metrics, kViewer},
      {"/api/v1/openapi.json", "GET, HEAD", Route::kWhileStarting, Route::kNoBody, &Api::Description, kViewer},
      {"/api/v1/calls", "GET, HEAD", Route::kWhenReady, Route::kNoBody, &Api::Calls, kViewer},
      {"/api/v1/calls.csv", "GET, HEAD", Route::kWhenReady, Route::kNoBody, &Api::CallsCsv, kAdmin},
      {"/api/v1/calls/{id}", "GET, HEAD", Route::kWhenReady, Route::kNoBody, &Api::OneCall, kViewer},
      {"/api/v1/calls/{id}/updates", "GET, HEAD", Route::kWhenReady, Route::kNoBody, &Api::CallUpdates, kViewer},
      {"/api/v1/calls/{id}/note", "PUT", Route::kWhenReady, Route::kJsonBody, &Api::PutNote, kViewer, kOperator},
      {"/api/v1/stats", "GET, HEAD", Route::kWhenReady, Route::kNoBody, &Api::Stats, kViewer},
      {"/api/v1/boxes", "GET, HEAD", Route::kWhenReady, Route::kNoBody, &Api::Boxes, kViewer},
      {"/api/v1/contacts", "GET, HEAD, POST", Route::kWhenReady, Route::kJsonBody, &Api::Contacts, kViewer,
       kOperator},
      {"/api/v1/contacts/import", "POST", Route::kWhenReady, Route::kFileBody, &Api::ContactsImport, kViewer,
       kOperator},
      {"/api/v1/contacts.vcf", "GET, HEAD", Route::kWhenReady, Route::kNoBody, &Api::ContactsVcf, kAdmin},
      {"/api/v1/contacts.csv", "GET, HEAD", Route::kWhenReady, Route::kNoBody, &Api::ContactsCsv, kAdmin},
      {"/api/v1/contacts/{id}", "GET, HEAD, PUT, DELETE", Route::kWhenReady, Route::kJsonBody, &Api::OneContact,
       kViewer, kOperator},
      {"/api/v1/audit", "GET, HEAD", Route::kWhenReady, Route::kNoBody, &Api::AuditLog, kAdmin},
      {"/api/v1/webhooks", "GET, HEAD", Route::kWhenReady, Route::kNoBody, &Api::Webhooks, kViewer},
      {"/api/v1/webhooks/{id}/resend", "POST", Route::kWhenReady, Route::kJsonBody, &Api::WebhookResend, kOperator,
       kOperator},
  };
  return kRoutes;
}

Response Api::Handle(const Request& request, const Caller& caller) const {
  const auto target = ParseTarget(request.target());
  try {
    if (!target) throw ApiError(ErrorCode::kBadRequest, "malformed request target");
    if (const WebAsset* asset = FindWebAsset(target->path)) {
      if (!Allows("GET, HEAD", request.method()))
        throw MethodNotAllowed("GET, HEAD");
      if (!target->params.empty()) throw BadRequest("the page takes no parameters");
      auto response = ApiResponse(request, http::status::ok, std::string(asset->contentType),
                                  std::string(asset->body));
      response.set("Content-Security-Policy", kPagePolicy);
      response.set("X-Frame-Options", "DENY");
      return response;
    }
    for (const Route& route : Routes()) {
      const auto id = MatchPath(route.path, target->path);
      if (!id) continue;
      if (!Allows(route.allow, request.method())) throw MethodNotAllowed(route.allow);
      const http::verb method = request.method();
      const bool reads = method == http::verb::get || method == http::verb::head;
      if (auto refusal = RefuseRole(caller, reads ? route.reads : route.writes)) {
        auto response = ErrorResponse(*refusal, request.version(), request.keep_alive());
        if (refusal->Code() == ErrorCode::kUnauthorized) response.set(http::field::www_authenticate, "Bearer");
        return response;
      }
      // A write is refused from another site on every address (WriteGuard.h).
      // An import's body is a vCard or CSV file: like JSON, no form and no
      // fetch() without a preflight can send those.
      if (!reads) {
        const bool jsonBody = route.body == Route::kJsonBody && method != http::verb::delete_;
        if (const auto refusal = RefuseForeignWrite(request, jsonBody, tls_ ? "https" : "http"))
          return ErrorResponse(refusal->status, refusal->message, request.version(), request.keep_alive());
      }
      if (route.starting == Route::kWhenReady && !core_.Ready())
        throw ApiError(ErrorCode::kStarting, "the service is starting");
      if (!reads) {
        Response response = (this->*route.handler)(request, *target, *id);
        Audit(request, caller, response);
        return response;
      }
      return (this->*route.handler)(request, *target, *id);
    }
    // Which paths exist is no one's business without credentials.
    if (const auto refusal = RefuseRole(caller, accounts::Role::kViewer)) throw *refusal;
    throw ApiError(ErrorCode::kNotFound, target->path.starts_with("/api/v1/") ? "no such resource" : "no such page");
  } catch (const MethodRefused& refused) {
    auto response = ErrorResponse(refused.error, request.version(), request.keep_alive());
    response.set(http::field::allow, refused.allow);
    return response;
  } catch (const ApiError& refused) {
    return ErrorResponse(refused, request.version(), request.keep_alive());
  } catch (const BadContactBody& bad) {
    return ErrorResponse(ApiError(ErrorCode::kBadBody, bad.what(), bad.Field()), request.version(),
                         request.keep_alive());
  } catch (const contacts::InvalidContact& bad) {
    return ErrorResponse(ApiError(ErrorCode::kBadBody, bad.what()), request.version(), request.keep_alive());
  } catch (const contacts::DiskFull& full) {
    return DiskFullResponse(request, full);
  } catch (const contacts::Busy& busy) {
    // Not a fault of the service's: its next try finds the phone book free.
    logging::Warning(calls::TerminalText(busy.what()));
    auto response = ErrorResponse(
        ApiError(ErrorCode::kBusy,
                 "the phone book is busy (another import is running, or another program is "
                 "writing the call log): nothing was stored; try again shortly"),
        request.version(), request.keep_alive());
    response.set(http::field::retry_after, "2");
    return response;
  } catch (const calls::CallLogDiskFull& full) {
    return DiskFullResponse(request, full);
  }
}

Response Api::Health(const Request& request, const Target& target, const std::string&) const {
  if (!target.params.empty()) throw BadRequest("/healthz takes no parameters");
  nlohmann::json health = core_.Health();
  for (const ServiceObserver* part : parts_) part->AddHealth(health);
  return JsonReply(request, health, core_.Ready() ? http::status::ok : http::status::service_unavailable);
}

Response Api::Metrics(const Request& request, const Target& target, const std::string&) const {
  if (!metrics_) throw ApiError(ErrorCode::kNotFound, "no such page");
  if (!target.params.empty()) throw BadRequest("/metrics takes no parameters");
  return ApiResponse(request, http::status::ok, std::string(metrics::kContentType), metrics_->Text());
}

Response Api::Description(const Request& request, const Target& target, const std::string&) const {
  if (!target.params.empty()) throw BadRequest("/api/v1/openapi.json takes no parameters");
  return ApiResponse(request, http::status::ok, "application/json", std::string(ApiDescriptionJson()));
}

Response Api::Calls(const Request& request, const Target& target, const std::string&) const {
  if (target.params.contains("unreturned")) return JsonReply(request, UnreturnedJson(log_, lines_, target));
  NamedCalls named(log_, lines_);
  const auto page = RunQuery(
      log_, named.WithContacts(ContactFilter(ParseCallQuery(target, 100, kPageLimit, log_, lines_), target, log_)));
  nlohmann::json body{{"calls", nlohmann::json::array()}, {"next_cursor", nullptr}};
  for (const auto& call : page.calls) body["calls"].push_back(named(call));
  if (page.nextCursor) body["next_cursor"] = *page.nextCursor;
  return JsonReply(request, body);
}

Response Api::CallsCsv(const Request& request, const Target& target, const std::string&) const {
  NamedCalls named(log_, lines_);
  const auto page = RunQuery(
      log_, named.WithContacts(ContactFilter(ParseCallQuery(target, kCsvDefault, kCsvLimit, log_, lines_), target, log_)));
  std::string csv = calls::CsvHeader();
  for (const auto& call : page.calls) csv += calls::ToCsvRow(call, named.CsvExtras(call));
  auto response = ApiResponse(request, http::status::ok, "text/csv; charset=utf-8", std::move(csv));
  response.set(http::field::content_disposition, "attachment; filename=\"calls.csv\"");
  // More calls match than one export holds: the next export starts here.
  if (page.nextCursor) response.set("X-Next-Cursor", *page.nextCursor);
  return response;
}

Response Api::OneCall(const Request& request, const Target& target, const std::string& id) const {
  if (!target.params.empty()) throw BadRequest("a call takes no parameters");
  CheckCallId(id);
  const auto call = log_.Find(id);
  if (!call) throw ApiError(ErrorCode::kNotFound, "no call with that id");
  return JsonReply(request, NamedCalls(log_, lines_)(*call));
}

Response Api::CallUpdates(const Request& request, const Target& target, const std::string& id) const {
  if (!target.params.empty()) throw BadRequest("a call takes no parameters");
  CheckCallId(id);
  const auto life = log_.Updates(id);
  if (life.empty()) throw ApiError(ErrorCode::kNotFound, "no call with that id");
  NamedCalls named(log_, lines_);
  return JsonReply(request, UpdatesJson(id, life, named));
}

Response Api::Stats(const Request& request, const Target& target, const std::string&) const {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const calls::StatsQuery query = ParseStatsQuery(target, now, LocalUtcOffsetMinutes());
  std::optional<calls::StatsReport> report;
  try {
    report = ComputeStatsUnlessBusy(log_.Path(), query);
  } catch (const calls::StatsRangeError& bad) {
    throw ApiError(ErrorCode::kBadParameter, bad.what());
  }
  if (!report) {
    auto busy = ErrorResponse(ApiError(ErrorCode::kBusy, "statistics are being computed for another request"),
                              request.version(), request.keep_alive());
    busy.set(http::field::retry_after, "1");
    return busy;
  }
  nlohmann::json body = StatsJson(query, *report);
  // Each top caller named by the phone book, as its calls are.
  NamedCalls named(log_, lines_);
  for (size_t i = 0; i < report->topCallers.size(); ++i) {
    calls::Call caller;
    caller.number = report->topCallers[i].number;
    caller.partyKey = report->topCallers[i].partyKey;
    body["top_callers"][i]["contact"] = named.Contact(caller);
  }
  return JsonReply(request, body);
}

Response Api::Boxes(const Request& request, const Target& target, const std::string&) const {
  if (!target.params.empty()) throw BadRequest("/api/v1/boxes takes no parameters");
  nlohmann::json body{{"boxes", nlohmann::json::array()}};
  for (const BoxInfo& box : core_.Boxes()) body["boxes"].push_back(ToJson(box));
  // The boxes with calls in the log, attached or not, so that the history
  // can be filtered by a box that has since gone.
  body["logged"] = nlohmann::json::array();
  for (const calls::LoggedBox& box : log_.Boxes(kLoggedBoxes))
    body["logged"].push_back({{"identity", box.identity},
                              {"device_number", box.slot},
                              {"virtual", box.virtualBox},
                              {"last_call_at", calls::FormatUtc(box.lastCallAt)}});
  // The site's numbering plan, for the page to write numbers as people there
  // do (national form, area code first).
  const numbers::PartyIdentity& parties = log_.Parties();
  body["numbering"] = {{"country", parties.Plan().country},
                       {"area_code", parties.Plan().areaCode},
                       {"country_code", parties.CountryCode()},
                       {"trunk_prefix", parties.TrunkPrefix()}};
  body["line_names"] = nlohmann::json::array();
  for (const LineName& name : lines_.All()) body["line_names"].push_back(ToJson(name));
  nlohmann::json parts;
  for (const ServiceObserver* part : parts_) part->AddHealth(parts);
  if (parts.contains("relay")) body["relay"] = parts["relay"];
  return JsonReply(request, body);
}

Response Api::Contacts(const Request& request, const Target& target, const std::string&) const {
  if (request.method() != http::verb::post) return contacts_->List(request, target);
  if (!target.params.empty()) throw ApiError(ErrorCode::kBadParameter, "a new contact takes no parameters");
  return contacts_->Create(request);
}

Response Api::ContactsImport(const Request& request, const Target& target, const std::string&) const {
  return contacts_->Import(request, target);
}

Response Api::ContactsVcf(const Request& request, const Target& target, const std::string&) const {
  if (!target.params.empty()) throw ApiError(ErrorCode::kBadParameter, "this resource takes no parameters");
  return contacts_->Export(request, true);
}

Response Api::ContactsCsv(const Request& request, const Target& target, const std::string&) const {
  if (!target.params.empty()) throw ApiError(ErrorCode::kBadParameter, "this resource takes no parameters");
  return contacts_->Export(request, false);
}

Response Api::OneContact(const Request& request, const Target& target, const std::string& id) const {
  if (!target.params.empty()) throw ApiError(ErrorCode::kBadParameter, "this resource takes no parameters");
  return contacts_->One(request, id);
}

Response Api::AuditLog(const Request& request, const Target& target, const std::string&) const {
  int limit = 100;
  for (const auto& [name, value] : target.params) {
    if (name != "limit") throw ApiError(ErrorCode::kBadParameter, "unknown parameter '" + name + "'", name);
    limit = IntegerParameter(name, value, 1, kPageLimit);
  }
  nlohmann::json body{{"entries", nlohmann::json::array()}};
  if (accounts_)
    for (const accounts::AuditEntry& entry : accounts_->AuditLog(limit))
      body["entries"].push_back({{"at", calls::FormatUtc(entry.at)},
                                 {"who", entry.who},
                                 {"address", entry.address},
                                 {"action", entry.action},
                                 {"detail", entry.detail}});
  return JsonReply(request, body);
}

// A write that took effect, kept with who made it; a write the audit cannot
// keep (a busy or full disk) is still done, and said in the log.
void Api::Audit(const Request& request, const Caller& caller, const Response& response) const {
  if (!accounts_ || response.result_int() >= 400) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  try {
    accounts_->Audit({now, caller.who, caller.address,
                      std::string(request.method_string()) + " " + std::string(request.target()), ""});
  } catch (const std::exception& error) {
    logging::Warning("the audit could not keep a write: " + calls::TerminalText(error.what()));
  }
}

// A short note on a call, shown with it and found by the search.
Response Api::PutNote(const Request& request, const Target&, const std::string& id) const {
  CheckCallId(id);
  const nlohmann::json body = nlohmann::json::parse(request.body(), nullptr, false);
  if (!body.is_object() || body.size() != 1 || !body.contains("note") || !body["note"].is_string())
    throw ApiError(ErrorCode::kBadBody, "expected {\"note\": \"...\"}");
  const std::string note = body["note"];
  if (note.size() > calls::CallLog::kMaxNoteBytes)
    throw ApiError(ErrorCode::kBadBody, "note: at most " + std::to_string(calls::CallLog::kMaxNoteBytes) + " bytes",
                   "note");
  if (std::any_of(note.begin(), note.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    throw ApiError(ErrorCode::kBadBody, "note: one line without control characters", "note");
  if (!log_.SetNote(id, note)) throw ApiError(ErrorCode::kNotFound, "no call with that id");
  const auto call = log_.Find(id);
  if (!call) throw ApiError(ErrorCode::kNotFound, "no call with that id");
  return JsonReply(request, NamedCalls(log_, lines_)(*call));
}

Response Api::Webhooks(const Request& request, const Target& target, const std::string&) const {
  if (!target.params.empty()) throw BadRequest("/api/v1/webhooks takes no parameters");
  nlohmann::json parts;
  for (const ServiceObserver* part : parts_) part->AddHealth(parts);
  return JsonReply(request, {{"webhooks", parts.value("webhooks", nlohmann::json::array())}});
}

Response Api::WebhookResend(const Request& request, const Target& target, const std::string& name) const {
  if (!target.params.empty()) throw BadRequest("a resend takes no parameters");
  const nlohmann::json body = nlohmann::json::parse(request.body(), nullptr, false);
  if (!body.is_object() || !body.empty()) throw ApiError(ErrorCode::kBadBody, "expected {}");
  const auto resent = resendWebhook_ ? resendWebhook_(name) : std::nullopt;
  if (!resent) throw ApiError(ErrorCode::kNotFound, "no webhook with that name");
  return JsonReply(request, {{"webhook", name}, {"resent", *resent}});
}

}  // namespace kestrune::service
