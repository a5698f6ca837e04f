// The network-free pieces of one HTTP exchange: the outgoing header list and its checks, the
// request target, the request and response texts shown to the user, the standard reason
// phrases, the response header list, the body limit while downloading, and the clock of the
// request's writes. The exchange that drives a connection only wires these together, so
// nothing here knows the connection library.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "core/base/result.hpp"
#include "core/engine/timing.hpp"
#include "core/url/url.hpp"

namespace halvero {

// One header of an outgoing request. Names keep the form and case they were given.
struct HeaderPair {
  std::string name;
  std::string value;
  bool operator==(const HeaderPair&) const = default;
};

// The headers of one request in the order they are sent; a name may appear more than once.
using HeaderList = std::vector<HeaderPair>;

// Appends the pair at the end of the list. Never fails.
void push_header(HeaderList& list, std::string name, std::string value);

// Removes, in place, the headers HTTP/2 forbids (connection, keep-alive, proxy-connection,
// transfer-encoding, upgrade and host, in any ASCII case); the rest keep their order.
void strip_connection_headers(HeaderList& list);

// What the header list of one request is built from.
struct RequestFacts {
  const Url& url;
  std::string_view method;  // upper case, as the send loop parsed it
  const std::vector<KeyValue>& user_headers;
  std::size_t body_length = 0;
  std::string_view user_agent;
  // Only for a plain http URL sent through an HTTP proxy with credentials; a tunnel carries
  // the credentials in its own request instead.
  std::optional<std::string_view> proxy_authorization;
  bool http2 = false;
};

// The request's headers: Host (unless the user gave an enabled one), the enabled user headers
// with trimmed names (blank names skipped, values as written), Proxy-Authorization,
// User-Agent, Accept "*/*" and Content-Length (for a body, or for POST, PUT and PATCH), each
// default only when no header of its name is in the list yet; HTTP/2 then drops the headers
// it forbids. Never fails: the checks come in check_request_headers.
HeaderList request_headers(const RequestFacts& facts);

// Whether the name is an HTTP token (the characters a header field name may hold).
bool is_header_name(std::string_view name);
// Whether every byte is a tab, 0x20 to 0x7E or 0x80 to 0xFF.
bool is_header_value(std::string_view value);

// Checks the pairs in order, for each the name, then the value, then a Content-Length against
// the body. Fails with the first problem: "Header name \"{}\" is not valid", "Header \"{}\" has
// characters that are not allowed" (with the name, not the value) or, for a Content-Length that
// is not the body's length, "Header \"{}\" is \"{}\" but the body is {} bytes long".
Status<> check_request_headers(const HeaderList& list, std::size_t body_length);

// The target put on the request: the absolute form (scheme, authority without credentials,
// path and query) for HTTP/2 and for plain http through an HTTP proxy, otherwise the origin
// form (path, and "?" with the query when the URL has one, even an empty one). Never with
// the fragment.
std::string request_target(const Url& url, bool http2, bool through_http_proxy);

// "HTTP/2" or "HTTP/1.1": the protocol that was used, whatever the server wrote.
std::string_view http_version_name(bool http2);

// The largest character boundary at or below `limit` (the end when `limit` is at or beyond
// it) and the text up to it. Never fails.
std::string_view char_boundary_prefix(std::string_view text, std::size_t limit);

// How much of a text body the request text shows.
inline constexpr std::size_t kBodyPreviewBytes = 65536;

// The text that stands for the body in the request text: "[{} bytes of binary data]" for a
// body that is not UTF-8, the body itself up to kBodyPreviewBytes, otherwise its first
// characters within that limit and "\n… ({} bytes in all)". Never fails.
std::string body_preview(std::string_view body);

// The request as the user sees it: the request line with the origin form whatever went on the
// wire, for HTTP/2 a "host: " line with the URL's host and port, the headers one per line
// (names in lower case for HTTP/2), and for a non-empty body an empty line and body_preview.
// Never fails.
std::string raw_request(std::string_view method, const Url& url, bool http2, const HeaderList& headers,
                        std::string_view body);

// The standard reason phrase of a status code; the empty text for a code that has none.
std::string_view status_text(std::uint16_t status);

// A response header as received: the name and the value bytes.
using ReceivedHeader = std::pair<std::string, std::string>;

// One entry per received value: the name in ASCII lower case, the value with invalid UTF-8
// replaced by U+FFFD, enabled. Names in order of first appearance, and all values of one name
// together in the order received (a, b, a gives a, a, b). Never fails.
std::vector<KeyValue> response_headers(const std::vector<ReceivedHeader>& received);

// The value of the first header with exactly this (lower-case) name; none when absent.
std::optional<std::string_view> first_header_value(const std::vector<KeyValue>& headers, std::string_view name);

// "{version} {status} {status text}\n" and then "{name}: {value}\n" for every header. No
// blank line ends it. Never fails.
std::string raw_response_head(std::string_view http_version, std::uint16_t status, std::string_view status_text,
                              const std::vector<KeyValue>& headers);

// The response body as it is read, cut at the body limit. Every byte received is counted,
// the whole of the chunk that crossed the limit included.
class BodyCollector {
 public:
  explicit BodyCollector(std::uint64_t max_body_bytes) : limit_(max_body_bytes) {}

  // Makes room at once for a body the server announced, never more than the limit, so that a
  // large body is not copied again and again as it grows.
  void expect(std::uint64_t announced_length);
  // Takes one data chunk; false once the limit has been crossed, when reading must stop.
  bool take(std::string_view chunk);

  std::uint64_t received() const { return received_; }
  bool truncated() const { return truncated_; }
  const std::string& kept() const { return kept_; }
  std::string release() { return std::move(kept_); }

 private:
  std::uint64_t limit_;
  std::uint64_t received_ = 0;
  bool truncated_ = false;
  std::string kept_;
};

// When the request's writes began to count and when the latest one happened. Shared between
// the exchange and the stream that writes the request; each call holds the lock for one read
// or one store.
class WriteClock {
 public:
  // The send phase began: writes from now on are recorded.
  void start(Instant now);
  // A write finished with `bytes` accepted; recorded only when at least one byte was written
  // after start.
  void record_write(std::size_t bytes, Instant now);

  std::optional<Instant> started() const;
  std::optional<Instant> last_write() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Instant> started_;
  std::optional<Instant> last_write_;
};

// How long the connection must stay quiet after a write before the request counts as sent.
inline constexpr std::chrono::milliseconds kSendQuietPeriod{3};

// Whether the request counts as sent: a write was recorded and more than kSendQuietPeriod has
// passed since it.
bool request_looks_sent(std::optional<Instant> last_write, Instant now);

}  // namespace halvero
