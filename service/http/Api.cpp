// SPDX-License-Identifier: Apache-2.0
#include "service/http/Api.h"

#include <cstdint>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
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

int Integer(const std::string& name, const std::string& text, int min, int max) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    throw BadParameter(name, "expected a whole number from " + std::to_string(min) + " to " +
                                 std::to_string(max));
  return value;
}

std::string Text(const std::string& name, const std::string& text, std::size_t max) {
  if (text.empty() || text.size() > max)
    throw BadParameter(name, "expected 1 to " + std::to_string(max) + " characters");
  return text;
}

calls::CallQuery ParseCallQuery(const Target& target, int defaultLimit, int maxLimit) {
  static const std::set<std::string> known = {"since", "until", "line", "box", "number",
                                              "result", "limit", "cursor", "q"};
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
      query.line = Integer(name, value, 0, 255);
    } else if (name == "box") {
      query.box = Text(name, value, 256);
    } else if (name == "number") {
      query.number = text::LatinDigits(Text(name, value, 64));
    } else if (name == "result") {
      if (!results.contains(value))
        throw BadParameter("result", "expected ringing, answered, missed, outgoing or interrupted");
      query.result = value;
    } else if (name == "limit") {
      query.limit = Integer(name, value, 1, maxLimit);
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
  if (query.since && query.until && *query.since > *query.until)
    throw BadParameter("since", "after until");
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
  explicit NamedCalls(const calls::CallLog& log)
      : log_(log), names_(log.Path(), [](const std::string& warning) {
          static std::once_flag said;
          std::call_once(said, [&] { logging::Warning(warning); });
        }) {}
  nlohmann::json operator()(const calls::Call& call) {
    nlohmann::json json = calls::ToJson(call);
    json["contact"] = names_.Json(call);
    json["note"] = log_.Note(call.id);
    return json;
  }
  calls::CsvExtras CsvExtras(const calls::Call& call) {
    const contacts::ContactMatch* contact = names_.For(call);
    return {contact ? contact->name : "", log_.Note(call.id)};
  }
  calls::CallQuery WithContacts(calls::CallQuery query) const {
    return names_.WithContacts(std::move(query));
  }

 private:
  const calls::CallLog& log_;
  contacts::CallerNames names_;
};

// The numbers whose missed calls are still to return, newest first: the
// latest missed call with its contact, and how often the number called since
// it was last returned.
nlohmann::json UnreturnedJson(const calls::CallLog& log, const Target& target) {
  int limit = 100;
  for (const auto& [name, value] : target.params) {
    if (name == "unreturned") {
      if (value != "1") throw BadParameter("unreturned", "expected 1");
    } else if (name == "limit") {
      limit = Integer(name, value, 1, kPageLimit);
    } else {
      throw ApiError(ErrorCode::kBadParameter, "unreturned takes only limit, not '" + name + "'", name);
    }
  }
  NamedCalls named(log);
  nlohmann::json body{{"unreturned", nlohmann::json::array()}};
  for (const calls::UnreturnedCaller& caller : calls::UnreturnedInLog(log.Path(), limit))
    body["unreturned"].push_back({{"number", caller.latest.number},
                                  {"number_standard", caller.numberStandard},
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

}  // namespace

Api::Api(calls::CallLog& log, const ServiceCore& core, std::vector<const ServiceObserver*> parts,
         const ServiceMetrics* metrics, bool tls)
    : log_(log),
      core_(core),
      parts_(std::move(parts)),
      metrics_(metrics),
      tls_(tls),
      contacts_(std::make_unique<ContactsApi>(log, tls)) {}

Api::~Api() = default;

std::uint64_t Api::BodyLimit(const http::request_header<>& header, std::uint64_t otherwise) const {
  return ContactsApi::BodyLimit(header, otherwise);
}

Response Api::Handle(const Request& request) const {
  const auto fail = [&](http::status status, const std::string& message) {
    return ErrorResponse(status, message, request.version(), request.keep_alive());
  };
  if (const auto target = ParseTarget(request.target()); target && ContactsApi::Serves(target->path)) {
    if (!core_.Ready()) return ErrorResponse(ApiError(ErrorCode::kStarting, "the service is starting"), request.version(),
                           request.keep_alive());
    return contacts_->Handle(request, *target);
  }
  const std::string_view noteSuffix = "/note";
  const std::string_view callsPrefix = "/api/v1/calls/";
  const std::string_view rawTarget(request.target().data(), request.target().size());
  if (rawTarget.starts_with(callsPrefix) && rawTarget.ends_with(noteSuffix)) {
    const std::string id(rawTarget.substr(callsPrefix.size(),
                                          rawTarget.size() - callsPrefix.size() - noteSuffix.size()));
    if (request.method() != http::verb::put) {
      auto response = fail(http::status::method_not_allowed, "a call's note is set with PUT");
      response.set(http::field::allow, "PUT");
      return response;
    }
    if (!core_.Ready()) return ErrorResponse(ApiError(ErrorCode::kStarting, "the service is starting"), request.version(),
                           request.keep_alive());
    if (!IsCallId(id)) return fail(http::status::bad_request, "not a call id: expected a UUID in lower case");
    return PutNote(request, id);
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    auto response = fail(http::status::method_not_allowed, "only GET and HEAD are served");
    response.set(http::field::allow, "GET, HEAD");
    return response;
  }
  const auto target = ParseTarget(request.target());
  if (!target) return fail(http::status::bad_request, "malformed request target");
  const std::string& path = target->path;

  try {
    if (const WebAsset* asset = FindWebAsset(path)) {
      if (!target->params.empty()) throw BadRequest("the page takes no parameters");
      auto response = ApiResponse(request, http::status::ok, std::string(asset->contentType),
                                  std::string(asset->body));
      response.set("Content-Security-Policy", kPagePolicy);
      response.set("X-Frame-Options", "DENY");
      return response;
    }
    if (path == "/healthz") {
      if (!target->params.empty()) throw BadRequest("/healthz takes no parameters");
      nlohmann::json health = core_.Health();
      for (const ServiceObserver* part : parts_) part->AddHealth(health);
      return JsonReply(request, health,
                       core_.Ready() ? http::status::ok : http::status::service_unavailable);
    }
    if (path == "/metrics" && metrics_) {
      if (!target->params.empty()) throw BadRequest("/metrics takes no parameters");
      return ApiResponse(request, http::status::ok, std::string(metrics::kContentType), metrics_->Text());
    }
    if (path.rfind("/api/v1/", 0) != 0) return fail(http::status::not_found, "no such page");
    if (path == "/api/v1/openapi.json") {
      if (!target->params.empty()) throw BadRequest("/api/v1/openapi.json takes no parameters");
      return ApiResponse(request, http::status::ok, "application/json", std::string(ApiDescriptionJson()));
    }
    if (!core_.Ready()) return ErrorResponse(ApiError(ErrorCode::kStarting, "the service is starting"), request.version(),
                           request.keep_alive());

    if (path == "/api/v1/calls" && target->params.contains("unreturned")) {
      return JsonReply(request, UnreturnedJson(log_, *target));
    }
    if (path == "/api/v1/calls") {
      NamedCalls named(log_);
      const auto page = RunQuery(log_, named.WithContacts(ParseCallQuery(*target, 100, kPageLimit)));
      nlohmann::json body{{"calls", nlohmann::json::array()}, {"next_cursor", nullptr}};
      for (const auto& call : page.calls) body["calls"].push_back(named(call));
      if (page.nextCursor) body["next_cursor"] = *page.nextCursor;
      return JsonReply(request, body);
    }
    if (path == "/api/v1/calls.csv") {
      NamedCalls named(log_);
      const auto page =
          RunQuery(log_, named.WithContacts(ParseCallQuery(*target, kCsvDefault, kCsvLimit)));
      std::string csv = calls::CsvHeader();
      for (const auto& call : page.calls) csv += calls::ToCsvRow(call, named.CsvExtras(call));
      auto response = ApiResponse(request, http::status::ok, "text/csv; charset=utf-8", std::move(csv));
      response.set(http::field::content_disposition, "attachment; filename=\"calls.csv\"");
      // More calls match than one export holds: the next export starts here.
      if (page.nextCursor) response.set("X-Next-Cursor", *page.nextCursor);
      return response;
    }
    if (path.rfind("/api/v1/calls/", 0) == 0) {
      if (!target->params.empty()) throw BadRequest("a call takes no parameters");
      std::string id = path.substr(std::string("/api/v1/calls/").size());
      const std::string updatesSuffix = "/updates";
      const bool updates = id.size() > updatesSuffix.size() &&
                           id.compare(id.size() - updatesSuffix.size(), updatesSuffix.size(),
                                      updatesSuffix) == 0;
      if (updates) id.resize(id.size() - updatesSuffix.size());
      if (!IsCallId(id)) throw ApiError(ErrorCode::kBadParameter, "not a call id: expected a UUID in lower case", "id");
      if (updates) {
        const auto life = log_.Updates(id);
        if (life.empty()) return fail(http::status::not_found, "no call with that id");
        NamedCalls named(log_);
        return JsonReply(request, UpdatesJson(id, life, named));
      }
      const auto call = log_.Find(id);
      if (!call) return fail(http::status::not_found, "no call with that id");
      return JsonReply(request, NamedCalls(log_)(*call));
    }
    if (path == "/api/v1/stats") {
      const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
      calls::StatsQuery query;
      std::optional<calls::StatsReport> report;
      query = ParseStatsQuery(*target, now, LocalUtcOffsetMinutes());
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
      return JsonReply(request, StatsJson(query, *report));
    }
    if (path == "/api/v1/boxes") {
      if (!target->params.empty()) throw BadRequest("/api/v1/boxes takes no parameters");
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
      nlohmann::json parts;
      for (const ServiceObserver* part : parts_) part->AddHealth(parts);
      if (parts.contains("relay")) body["relay"] = parts["relay"];
      return JsonReply(request, body);
    }
    return fail(http::status::not_found, "no such resource");
  } catch (const ApiError& refused) {
    return ErrorResponse(refused, request.version(), request.keep_alive());
  }
}

// A short note on a call, shown with it and found by the search.
Response Api::PutNote(const Request& request, const std::string& id) const {
  const auto fail = [&](http::status status, const std::string& message) {
    return ErrorResponse(status, message, request.version(), request.keep_alive());
  };
  if (const auto refusal = RefuseForeignWrite(request, true, tls_ ? "https" : "http")) return fail(refusal->status, refusal->message);
  const nlohmann::json body = nlohmann::json::parse(request.body(), nullptr, false);
  if (!body.is_object() || body.size() != 1 || !body.contains("note") || !body["note"].is_string())
    return ErrorResponse(ApiError(ErrorCode::kBadBody, "expected {\"note\": \"...\"}"), request.version(),
                         request.keep_alive());
  const std::string note = body["note"];
  if (note.size() > calls::CallLog::kMaxNoteBytes)
    return ErrorResponse(ApiError(ErrorCode::kBadBody,
                                  "note: at most " + std::to_string(calls::CallLog::kMaxNoteBytes) + " bytes", "note"),
                         request.version(), request.keep_alive());
  if (std::any_of(note.begin(), note.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return ErrorResponse(ApiError(ErrorCode::kBadBody, "note: one line without control characters", "note"),
                         request.version(), request.keep_alive());
  try {
    if (!log_.SetNote(id, note)) return fail(http::status::not_found, "no call with that id");
  } catch (const calls::CallLogDiskFull& full) {
    return DiskFullResponse(request, full);
  }
  const auto call = log_.Find(id);
  if (!call) return fail(http::status::not_found, "no call with that id");
  return JsonReply(request, NamedCalls(log_)(*call));
}

}  // namespace kestrune::service
