/*
 * Signs a request with AWS Signature Version 4 by adding headers to it. sign_aws_v4 parses the
 * URL, hashes the body, sets the x-amz headers and then has the helpers build a canonical text
 * from the path, query and headers. The hash of that text goes into a string to sign, whose HMAC
 * under a derived key ends up in the Authorization header. The order matters: a header changed
 * after canonical_headers has run no longer matches the signature.
 */
#include "core/prepare/aws_signature.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "core/base/text.hpp"
#include "core/base/white_space.hpp"
#include "core/prepare/hashes.hpp"
#include "core/url/url.hpp"

namespace halvero {
namespace {

bool is_enabled_host_header(const KeyValue& header) {
  return header.enabled && equal_ignoring_ascii_case(trim_white_space(header.name), "host");
}

// The value cut at white space, the empty pieces dropped, joined by single spaces.
std::string single_spaced(std::string_view value) {
  std::string out;
  std::size_t at = 0;
  while (at < value.size()) {
    // white_space_at gives the byte length of the white space at this position, or 0 if there is
    // none. A separator is added only before a later piece, so " a   b " becomes "a b" with no
    // space at either end.
    if (const std::size_t space = white_space_at(value, at); space > 0) {
      at += space;
      continue;
    }
    std::size_t end = find_white_space(value, at);
    if (end == std::string_view::npos) end = value.size();
    if (!out.empty()) out.push_back(' ');
    out.append(value.substr(at, end - at));
    at = end;
  }
  return out;
}

// AWS reads query parameters as form data and signs each name and value encoded again with
// the unreserved set. Decoded bytes stay bytes: replacing invalid UTF-8 would sign characters
// that were never sent.
std::string canonical_query(const Url& url) {
  const std::optional<std::string_view> query = url.query();
  if (!query) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. Empty pieces, as in "a=1&&b=2&",
  // are dropped.
  while (start <= query->size()) {
    std::size_t end = query->find('&', start);
    if (end == std::string_view::npos) end = query->size();
    std::string piece(query->substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    // This must come before decoding, or a "+" that was sent as "%2B" would turn into a space.
    // "a+b=%2B" is signed as "a%20b=%2B".
    std::replace(piece.begin(), piece.end(), '+', ' ');
    const std::size_t equals = piece.find('=');
    // Without "=", equals is npos and the whole piece is the name; it is still signed with an "="
    // and an empty value.
    const std::string name = percent_decode(std::string_view(piece).substr(0, equals));
    const std::string value = equals == std::string::npos ? std::string() : percent_decode(piece.substr(equals + 1));
    pairs.emplace_back(percent_encode_unreserved(name), percent_encode_unreserved(value));
  }
  // Sorted after encoding, since the order has to follow the encoded bytes; equal names are
  // ordered by value.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out.append(name).append("=").append(value);
  }
  return out;
}

// Every service but S3 normalises the path as sent (dot segments and empty segments removed,
// the leading and trailing "/" kept) and encodes it once more, so each segment ends up encoded
// twice; S3 signs the path exactly as sent.
std::string canonical_uri(const Url& url, bool s3) {
  const std::string path = url.path();
  if (path.empty()) return "/";
  if (s3) return path;
  std::vector<std::string_view> kept;
  std::string_view rest = path;
  // For "/a/./b//../c/" the segments a and b are kept, ".." removes b, and c follows, which gives
  // "/a/c/". A ".." with nothing left to remove is ignored.
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out = path.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    // The segment still carries its escapes from the URL, so "%20" becomes "%2520" here.
    out.append(percent_encode_unreserved(kept[i]));
  }
  // With no segment kept, the leading "/" already stands for the whole path, and a second one
  // would give "//".
  if (path.back() == '/' && !kept.empty()) out.push_back('/');
  return out;
}

struct CanonicalHeaders {
  std::string text;    // "name:value\n" for each, by name
  std::string signed_names;  // the names joined by ";"
};

CanonicalHeaders canonical_headers(const std::vector<KeyValue>& headers, const std::string& host) {
  // The map keeps the names sorted, as both parts of the result need, and the host is present even
  // if the request has no Host header.
  std::map<std::string, std::string> signed_headers{{"host", host}};
  for (const KeyValue& header : headers) {
    if (!header.enabled) continue;
    const std::string name = ascii_lower(trim_white_space(header.name));
    // The engine sends no header without a name; the host entry already holds the Host header.
    if (name.empty() || name == "host" || name == "user-agent" || name == "content-length" ||
        name == "authorization") {
      continue;
    }
    std::string value = single_spaced(header.value);
    // Repeated names share one line, their values joined by "," in the order of the list: "1" and
    // "2" become "1,2".
    auto [entry, added] = signed_headers.try_emplace(name, value);
    if (!added) entry->second.append(",").append(value);
  }
  CanonicalHeaders out;
  for (const auto& [name, value] : signed_headers) {
    out.text.append(name).append(":").append(value).append("\n");
    if (!out.signed_names.empty()) out.signed_names.push_back(';');
    out.signed_names.append(name);
  }
  return out;
}

std::string signed_host(const RequestSpec& request, const Url& url) {
  // The first enabled Host header overrides the URL's host, so that the signed value follows the
  // header the request carries.
  const auto header = std::find_if(request.headers.begin(), request.headers.end(), is_enabled_host_header);
  if (header != request.headers.end()) return single_spaced(header->value);
  return url.host_and_port();
}

}  // namespace

std::string amz_date(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Times before 1970 are raised to the epoch, which gives "19700101T000000Z". Fractions of a
  // second are cut off.
  const auto seconds = std::max(floor<std::chrono::seconds>(time), sys_seconds{});
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

Status<AuthError> sign_aws_v4(RequestSpec& request, std::string_view signing_body, const AwsCredentials& credentials) {
  // Parsed before any header is set, so a bad URL leaves the request unchanged.
  auto url = Url::parse(request.url);
  if (!url) return fail(AuthError::message("AWS auth: bad URL: " + url.error()));
  const std::string host = signed_host(request, *url);
  const std::string payload_hash = lower_hex(sha256_digest(signing_body));
  const bool s3 = credentials.service == "s3";

  // set_header replaces earlier values, so signing a request again does not pile up dates. These
  // calls must precede canonical_headers, which is what brings the new headers into the signature.
  set_header(request.headers, "x-amz-date", credentials.amz_date);
  if (s3) set_header(request.headers, "x-amz-content-sha256", payload_hash);
  if (credentials.session_token) set_header(request.headers, "x-amz-security-token", *credentials.session_token);

  const CanonicalHeaders headers = canonical_headers(request.headers, host);
  // headers.text already ends with a line break, so the "\n" after it makes the empty line that
  // separates the headers from the list of signed names.
  const std::string canonical_request = ascii_upper(request.method) + "\n" + canonical_uri(*url, s3) + "\n" +
                                        canonical_query(*url) + "\n" + headers.text + "\n" + headers.signed_names +
                                        "\n" + payload_hash;

  // The first eight characters are the day: "19700101T000000Z" gives "19700101". The same day goes
  // into the scope and the key, and the two must agree.
  const std::string date_stamp = credentials.amz_date.substr(0, 8);
  const std::string scope = date_stamp + "/" + credentials.region + "/" + credentials.service + "/aws4_request";
  const std::string string_to_sign =
      "AWS4-HMAC-SHA256\n" + credentials.amz_date + "\n" + scope + "\n" + lower_hex(sha256_digest(canonical_request));
  // Each step's result is the key of the next one, which ties the final key to day, region and
  // service. The intermediate values are passed on without hex encoding; only the signature itself
  // is written as hex.
  std::string key = hmac_sha256("AWS4" + credentials.secret_key, date_stamp);
  key = hmac_sha256(key, credentials.region);
  key = hmac_sha256(key, credentials.service);
  key = hmac_sha256(key, "aws4_request");
  const std::string signature = lower_hex(hmac_sha256(key, string_to_sign));

  set_header(request.headers, "Authorization",
             "AWS4-HMAC-SHA256 Credential=" + credentials.access_key + "/" + scope +
                 ", SignedHeaders=" + headers.signed_names + ", Signature=" + signature);
  return ok_unit;
}

}  // namespace halvero
