// SPDX-License-Identifier: Apache-2.0
#include "service/http/ContactsApi.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <optional>
#include <streambuf>

#include "calls/EventFormat.h"
#include "calls/TerminalText.h"
#include "contacts/ContactExport.h"
#include "contacts/ContactJson.h"
#include "contacts/ContactStore.h"
#include "contacts/CsvContactsReader.h"
#include "contacts/RefusalOrder.h"
#include "contacts/VCardReader.h"
#include "service/http/ApiError.h"
#include "service/http/ContactBody.h"
#include "text/AsciiCase.h"
#include "text/Digits.h"

namespace kestrune::service {
namespace {

namespace http = boost::beast::http;
using contacts::Contact;
using contacts::ContactStore;

constexpr std::string_view kCollection = "/api/v1/contacts";
constexpr std::string_view kImport = "/api/v1/contacts/import";
constexpr std::string_view kItemPrefix = "/api/v1/contacts/";
// A page of a listing; a phone book of 100 000 contacts is some 16 MB of JSON.
constexpr size_t kMaxListLimit = 10000;

// Fields in the order written: a contact reads as its editor shows it.
Response OrderedJsonReply(const Request& request, const nlohmann::ordered_json& json,
                   http::status status = http::status::ok) {
  return ApiResponse(request, status, "application/json", calls::DumpJson(json));
}

std::string Digits(std::string_view text) {
  std::string digits;
  for (const char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

// The media type alone, in lower case, without its parameters.
std::string MediaType(const Request& request) {
  const std::string type = text::AsciiLower(request[http::field::content_type]);
  const std::string_view media = std::string_view(type).substr(0, type.find(';'));
  const auto begin = media.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return "";
  return std::string(media.substr(begin, media.find_last_not_of(" \t") - begin + 1));
}

// A query typed by a person: a part of the name or organisation in any case
// (letters outside ASCII as written; Persian and Arabic have no case), or,
// when it is a number as written (digits of any script LatinDigits reads,
// blanks, + - ( ) .), a part of one of the contact's numbers in any of its
// forms.
bool Matches(const Contact& contact, const std::string& query) {
  const std::string lowered = text::AsciiLower(query);
  if (text::AsciiLower(contact.name).find(lowered) != std::string::npos ||
      text::AsciiLower(contact.organisation).find(lowered) != std::string::npos)
    return true;
  const std::string latin = text::LatinDigits(query);
  const bool numberLike = std::all_of(latin.begin(), latin.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '+' || c == '-' || c == '(' || c == ')' ||
           c == '.';
  });
  const std::string digits = Digits(latin);
  if (!numberLike || digits.empty()) return false;
  return std::any_of(contact.numbers.begin(), contact.numbers.end(), [&](const auto& n) {
    return Digits(text::LatinDigits(n.entered)).find(digits) != std::string::npos ||
           Digits(n.e164).find(digits) != std::string::npos ||
           Digits(n.standard).find(digits) != std::string::npos;
  });
}

std::optional<int64_t> ContactId(std::string_view text) {
  int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || text.front() == '0' || ec != std::errc() ||
      end != text.data() + text.size() || id <= 0)
    return std::nullopt;
  return id;
}

// The request body read in place by the import readers: no second copy of
// up to kImportBodyLimit bytes.
class BodyBuffer : public std::streambuf {
 public:
  explicit BodyBuffer(const std::string& body) {
    char* begin = const_cast<char*>(body.data());
    setg(begin, begin, begin + body.size());
  }
};

}  // namespace

ContactsApi::ContactsApi(const calls::CallLog& log) : log_(log) {}

bool ContactsApi::Serves(std::string_view path) {
  return path == kCollection || path.starts_with(kItemPrefix) || path == "/api/v1/contacts.vcf" ||
         path == "/api/v1/contacts.csv";
}

std::uint64_t ContactsApi::BodyLimit(const http::request_header<>& header,
                                     std::uint64_t otherwise) {
  const auto target = ParseTarget(header.target());
  if (!target || !Serves(target->path)) return otherwise;
  if (header.method() == http::verb::post && target->path == kImport)
    return std::max(otherwise, kImportBodyLimit);
  if (header.method() == http::verb::post || header.method() == http::verb::put)
    return std::max(otherwise, kContactBodyLimit);
  return otherwise;
}

Response ContactsApi::List(const Request& request, const Target& target) const {
  std::string query;
  std::optional<size_t> limit;
  for (const auto& [name, value] : target.params) {
    if (name == "limit") {
      size_t parsed = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      if (error != std::errc{} || end != value.data() + value.size() || parsed < 1 || parsed > kMaxListLimit)
        throw BadParameter("limit", "a whole number from 1 to " + std::to_string(kMaxListLimit));
      limit = parsed;
      continue;
    }
    if (name != "q") throw ApiError(ErrorCode::kBadParameter, "unknown parameter '" + name + "'", name);
    if (value.size() > calls::kMaxSearchBytes)
      throw BadParameter("q", "at most " + std::to_string(calls::kMaxSearchBytes) + " bytes");
    query = value;
  }
  const auto begin = query.find_first_not_of(" \t");
  query = begin == std::string::npos
              ? ""
              : query.substr(begin, query.find_last_not_of(" \t") - begin + 1);
  // "total" counts every match, so a client that asked for a limit can say
  // how many it does not show.
  nlohmann::ordered_json body{{"contacts", nlohmann::ordered_json::array()}, {"total", 0}};
  size_t total = 0;
  for (const Contact& contact : ContactStore(log_.Path()).List()) {
    if (!query.empty() && !Matches(contact, query)) continue;
    if (!limit || total < *limit) body["contacts"].push_back(contacts::ToJson(contact));
    ++total;
  }
  body["total"] = total;
  return OrderedJsonReply(request, body);
}

Response ContactsApi::Create(const Request& request) const {
  const Contact contact = ParseContactBody(request.body());
  ContactStore store(log_.Path());
  const int64_t id = store.Add(contact);
  const auto stored = store.Get(id);
  if (!stored) throw contacts::ContactStoreError("a contact just stored cannot be read back");
  auto response = OrderedJsonReply(request, contacts::ToJson(*stored), http::status::created);
  response.set(http::field::location, std::string(kItemPrefix) + std::to_string(id));
  return response;
}

Response ContactsApi::One(const Request& request, const std::string& idText) const {
  const auto notFound = [&] {
    return ErrorResponse(http::status::not_found, "no contact with that id", request.version(),
                         request.keep_alive());
  };
  const auto id = ContactId(idText);
  if (!id) return notFound();
  ContactStore store(log_.Path());
  if (request.method() == http::verb::delete_) {
    if (!store.Remove(*id)) return notFound();
    Response response{http::status::no_content, request.version()};
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    return response;
  }
  if (request.method() == http::verb::put) {
    Contact contact = ParseContactBody(request.body());
    contact.id = *id;
    if (!store.Update(contact)) return notFound();
  }
  const auto contact = store.Get(*id);
  if (!contact) return notFound();
  return OrderedJsonReply(request, contacts::ToJson(*contact));
}

Response ContactsApi::Import(const Request& request, const Target& target) const {
  const auto fail = [&](http::status status, const std::string& message) {
    return ErrorResponse(status, message, request.version(), request.keep_alive());
  };
  bool dryRun = false;
  for (const auto& [name, value] : target.params) {
    if (name != "dry_run") throw ApiError(ErrorCode::kBadParameter, "unknown parameter '" + name + "'", name);
    if (value != "1" && value != "0") throw BadParameter("dry_run", "expected 1 or 0");
    dryRun = value == "1";
  }
  const std::string media = MediaType(request);
  const bool vcard = media == "text/vcard" || media == "text/x-vcard";
  if (!vcard && media != "text/csv")
    return fail(http::status::unsupported_media_type,
                "an import is a vCard file (Content-Type: text/vcard) or CSV (text/csv)");
  BodyBuffer buffer(request.body());
  std::istream in(&buffer);
  const contacts::ParsedFile parsed =
      vcard ? contacts::ReadVCards(in) : contacts::ReadCsvContacts(in);
  if (!parsed.fatal.empty())
    throw ApiError(ErrorCode::kBadBody, parsed.fatal + "; nothing imported");
  const contacts::ImportReport report = ContactStore(log_.Path()).Import(parsed.contacts, dryRun);
  nlohmann::ordered_json refused = nlohmann::ordered_json::array();
  for (const contacts::Refusal& r : contacts::InFileOrder(parsed.refused, report.refused))
    refused.push_back({{"place", r.place}, {"reason", r.reason}});
  return OrderedJsonReply(request, {{"added", report.added},
                             {"merged", report.merged},
                             {"refused", std::move(refused)},
                             {"dry_run", dryRun}});
}

Response ContactsApi::Export(const Request& request, bool vcard) const {
  const std::vector<Contact> all = ContactStore(log_.Path()).List();
  std::string body;
  if (vcard) {
    for (const Contact& contact : all) body += contacts::ToVCard(contact);
  } else {
    body = contacts::ToCsv(all);
  }
  auto response =
      ApiResponse(request, http::status::ok,
                  vcard ? "text/vcard; charset=utf-8" : "text/csv; charset=utf-8", std::move(body));
  response.set(http::field::content_disposition, vcard ? "attachment; filename=\"contacts.vcf\""
                                                       : "attachment; filename=\"contacts.csv\"");
  return response;
}

}  // namespace kestrune::service
