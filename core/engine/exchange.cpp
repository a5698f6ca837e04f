/*
 * Prepares an HTTP/1.1 or HTTP/2 request and digests the response to it. request_headers builds
 * the header list, check_request_headers tests it against the same body length, and raw_request
 * renders it as text for reading. On the way back, response_headers normalises the received
 * headers, raw_response_head prints them and BodyCollector keeps the body up to its limit.
 * WriteClock notes when request bytes were written, and request_looks_sent judges from the last
 * such time. Of the two stateful classes, only WriteClock locks; the free functions depend on
 * their arguments alone.
 */
#include "core/engine/exchange.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "core/engine/engine_error.hpp"
#include "core/json/json.hpp"
#include "core/base/large_buffer.hpp"
#include "core/base/text.hpp"

namespace halvero {

namespace {

bool holds_header(const HeaderList& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const HeaderPair& pair) { return equal_ignoring_ascii_case(pair.name, name); });
}

// HTTP/2 manages the connection in its own frames, so the first five names have no place there,
// and the host travels as the :authority pseudo-header. The table is in lower case, hence the
// conversion.
bool is_http2_forbidden(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kForbidden = {"connection", "keep-alive", "proxy-connection",
                                                                  "transfer-encoding", "upgrade", "host"};
  const std::string lower = ascii_lower(name);
  return std::find(kForbidden.begin(), kForbidden.end(), lower) != kForbidden.end();
}

// This has to judge rows as request_headers does, by enabled flag and trimmed name. If the two
// differed, a request could carry two Host headers or none.
bool user_gave_host(const std::vector<KeyValue>& user_headers) {
  return std::any_of(user_headers.begin(), user_headers.end(), [](const KeyValue& header) {
    return header.enabled && equal_ignoring_ascii_case(trim_white_space(header.name), "host");
  });
}

// These methods announce a length even for an empty body. The comparison is case-sensitive, as
// HTTP methods are, so "post" does not match.
bool method_sends_length(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A Content-Length value states the body's length when it is digits only, apart from the
// spaces and tabs that may surround any header value.
bool states_length(std::string_view value, std::size_t body_length) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  // At least one other character exists here, so the search from the end cannot fail. " 12 "
  // becomes "12".
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  std::uint64_t stated = 0;
  // The whole text must be consumed: "12a" stops early, "+12" and "-12" do not parse as unsigned,
  // and twenty nines overflow. Leading zeros pass, so "007" states 7.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), stated);
  return error == std::errc() && end == value.data() + value.size() && stated == body_length;
}

// UTF-8 continuation bytes have 10 as their top two bits: 0xA9 masks to 0x80 and matches, while
// the lead byte 0xC3 masks to 0xC0 and does not.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void push_header(HeaderList& list, std::string name, std::string value) {
  list.push_back(HeaderPair{std::move(name), std::move(value)});
}

void strip_connection_headers(HeaderList& list) {
  std::erase_if(list, [](const HeaderPair& pair) { return is_http2_forbidden(pair.name); });
}

// The order of steps decides what wins: Host comes first, then the user's rows in their order, and
// defaults are added last and only where the list lacks the name.
HeaderList request_headers(const RequestFacts& facts) {
  HeaderList list;
  if (!user_gave_host(facts.user_headers)) push_header(list, "Host", facts.url.host_and_port());
  for (const KeyValue& header : facts.user_headers) {
    if (!header.enabled) continue;
    const std::string_view name = trim_white_space(header.name);
    if (name.empty()) continue;
    // The name goes in trimmed but the value as given. Repeated names stay separate entries.
    push_header(list, std::string(name), header.value);
  }
  if (facts.proxy_authorization) push_header(list, "Proxy-Authorization", std::string(*facts.proxy_authorization));
  // The list is searched rather than the user's rows, so a disabled row does not suppress the
  // default. An enabled one with an empty value does.
  if (!holds_header(list, "user-agent")) push_header(list, "User-Agent", std::string(facts.user_agent));
  if (!holds_header(list, "accept")) push_header(list, "Accept", "*/*");
  // A GET without a body gets no length, a POST without one gets "0", and a DELETE with 5 bytes
  // gets "5".
  if ((facts.body_length > 0 || method_sends_length(facts.method)) && !holds_header(list, "content-length")) {
    push_header(list, "Content-Length", std::to_string(facts.body_length));
  }
  // This must come last, since it also has to remove the Host added at the top.
  if (facts.http2) strip_connection_headers(list);
  return list;
}

bool is_header_name(std::string_view name) {
  // all_of is true for an empty name, so emptiness needs its own test.
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_header_value(std::string_view value) {
  // Control characters other than tab fail, CR and LF among them, so a value cannot begin a new
  // header line. Bytes from 0x80 up pass; the cast matters because a signed char would make them
  // negative. An empty value passes.
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

Status<> check_request_headers(const HeaderList& list, std::size_t body_length) {
  for (const HeaderPair& pair : list) {
    // The name is checked before the value because the value's message quotes the name.
    if (!is_header_name(pair.name)) return fail(invalid_header_name_message(pair.name));
    if (!is_header_value(pair.value)) return fail(invalid_header_value_message(pair.name));
    // A length that disagrees with the body would leave the server waiting for bytes that
    // never come, or reading the rest as a second request.
    if (equal_ignoring_ascii_case(pair.name, "content-length") && !states_length(pair.value, body_length)) {
      return fail("Header \"" + pair.name + "\" is \"" + pair.value + "\" but the body is " +
                  std::to_string(body_length) + " bytes long");
    }
  }
  return ok_unit;
}

std::string request_target(const Url& url, bool http2, bool through_http_proxy) {
  // HTTP/2 needs scheme and authority for its pseudo-headers, and a proxy needs them to forward a
  // plain http request. An https request through a proxy runs in a tunnel to the server, so it
  // keeps the short form, such as "/a?b=1".
  const bool absolute = http2 || (through_http_proxy && url.scheme() == "http");
  if (!absolute) return url.path_and_query();
  // Credentials of the URL never go on the request line.
  return std::string(url.scheme()) + "://" + url.host_and_port() + url.path_and_query();
}

std::string_view http_version_name(bool http2) { return http2 ? "HTTP/2" : "HTTP/1.1"; }

std::string_view char_boundary_prefix(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text;
  std::size_t boundary = limit;
  while (boundary > 0 && is_continuation_byte(text[boundary])) --boundary;
  return text.substr(0, boundary);
}

std::string body_preview(std::string_view body) {
  // The whole body is validated, not just the part shown, so one invalid byte far in makes it
  // binary.
  if (!is_valid_utf8(body)) return "[" + std::to_string(body.size()) + " bytes of binary data]";
  if (body.size() <= kBodyPreviewBytes) return std::string(body);
  // The kept text can be up to three bytes under the limit, while the number printed is the full
  // size.
  return std::string(char_boundary_prefix(body, kBodyPreviewBytes)) + "\n\u2026 (" + std::to_string(body.size()) +
         " bytes in all)";
}

std::string raw_request(std::string_view method, const Url& url, bool http2, const HeaderList& headers,
                        std::string_view body) {
  std::string text;
  // The line shows path and query even when request_target gives the absolute form.
  text.append(method).append(" ").append(url.path_and_query()).append(" ").append(http_version_name(http2));
  text.append("\n");
  // request_headers strips Host for HTTP/2, so the line is put back here from the URL.
  if (http2) text.append("host: ").append(url.host_and_port()).append("\n");
  for (const HeaderPair& pair : headers) {
    text.append(http2 ? ascii_lower(pair.name) : pair.name).append(": ").append(pair.value).append("\n");
  }
  // The last header line already ended in a newline, so one more makes the blank line before the
  // body.
  if (!body.empty()) text.append("\n").append(body_preview(body));
  return text;
}

// An unlisted status such as 299 gives an empty text, not an error.
std::string_view status_text(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::vector<KeyValue> response_headers(const std::vector<ReceivedHeader>& received) {
  // Each value is ranked by the first appearance of its name; a stable sort keeps the
  // received order among values of one name.
  std::unordered_map<std::string, std::size_t> rank_of_name;
  std::vector<std::pair<std::size_t, KeyValue>> ranked;
  ranked.reserve(received.size());
  for (const auto& [name, value] : received) {
    std::string lower = ascii_lower(name);
    // A new name gets the number of names seen so far; a known name keeps its first rank.
    // Set-Cookie, Date, Set-Cookie rank 0, 1, 0, so the sort puts both cookies before the date.
    // The map copies the key, which leaves `lower` free to be moved on the next line.
    const std::size_t rank = rank_of_name.try_emplace(lower, rank_of_name.size()).first->second;
    ranked.emplace_back(rank, KeyValue{std::move(lower), lossy_utf8(value), true});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<KeyValue> headers;
  headers.reserve(ranked.size());
  for (auto& entry : ranked) headers.push_back(std::move(entry.second));
  return headers;
}

std::optional<std::string_view> first_header_value(const std::vector<KeyValue>& headers, std::string_view name) {
  for (const KeyValue& header : headers) {
    // The comparison is exact, so `name` must be in lower case to match what response_headers
    // produces. The returned view borrows from `headers`.
    if (header.name == name) return header.value;
  }
  return std::nullopt;
}

std::string raw_response_head(std::string_view http_version, std::uint16_t status, std::string_view status_text,
                              const std::vector<KeyValue>& headers) {
  std::string text;
  text.append(http_version).append(" ").append(std::to_string(status)).append(" ").append(status_text).append("\n");
  for (const KeyValue& header : headers) text.append(header.name).append(": ").append(header.value).append("\n");
  return text;
}

void BodyCollector::expect(std::uint64_t announced_length) {
  // The announced length is only a hint from the server. Capping it at the limit keeps a huge
  // claim from reserving more than could be kept, and take counts the real bytes regardless.
  const auto size = static_cast<std::size_t>(std::min(announced_length, limit_));
  reserve_large(kept_, size);
  prefault_large(kept_, size);
}

bool BodyCollector::take(std::string_view chunk) {
  received_ += chunk.size();
  // kept_ never grows past the limit, so the subtraction cannot wrap. With a limit of 10, 8 bytes
  // kept and a chunk of 5, room is 2: two bytes are added, received_ still counts all five, and
  // the result is false. A chunk that exactly fills the room returns true.
  const std::uint64_t room = limit_ - kept_.size();
  if (chunk.size() > room) {
    kept_.append(chunk.substr(0, static_cast<std::size_t>(room)));
    truncated_ = true;
    return false;
  }
  kept_.append(chunk);
  return true;
}

void WriteClock::start(Instant now) {
  std::lock_guard lock(mutex_);
  started_ = now;
}

void WriteClock::record_write(std::size_t bytes, Instant now) {
  // An empty write is no progress and must not extend the wait for quiet.
  if (bytes == 0) return;
  std::lock_guard lock(mutex_);
  // Writes before start, such as those that set up the connection, do not count towards the
  // request.
  if (started_) last_write_ = now;
}

std::optional<Instant> WriteClock::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

// Each getter locks by itself, so a call to started and one to last_write are not a single
// snapshot.
std::optional<Instant> WriteClock::last_write() const {
  std::lock_guard lock(mutex_);
  return last_write_;
}

bool request_looks_sent(std::optional<Instant> last_write, Instant now) {
  // Nothing written yet means not sent. Otherwise silence longer than the quiet period is taken as
  // the end of the request; a gap of exactly that length is not enough.
  return last_write && now - *last_write > kSendQuietPeriod;
}

}  // namespace halvero
