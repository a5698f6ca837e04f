// The `{{name}}` template language of request texts, the built-in `$` values, and the
// resolution of a whole request from its variables (with Basic credentials encoded on the way
// out).
//
// A placeholder is "{{", a name and the first "}}" after it; the name is used trimmed of white
// space. Variable values may hold placeholders themselves and are expanded up to nine levels
// deep. Nothing here fails: names without a value are reported, never raised.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/decode.hpp"
#include "core/model/model.hpp"

namespace halvero {

// Names compare byte for byte: "User" and "user" are two variables.
using Variables = StringMap;

enum class SegmentKind {
  literal,
  variable,  // the name is a key of the variables
  dynamic,   // one of the five `$` names
  unknown,   // any other placeholder
};

struct TemplateSegment {
  std::string text;  // a literal's characters as written, or a placeholder's trimmed name
  SegmentKind kind;
  bool operator==(const TemplateSegment&) const = default;
};

struct ResolvedText {
  std::string text;
  // Names of the text's own placeholders that had no value, each once, in order of first use.
  std::vector<std::string> missing;
};

// One text's expansion stops growing once it has made this many substitutions, or has written
// this much more than the text itself holds; everything after that point is left as written.
// So values that refer to each other many times over cannot run away with time or memory.
inline constexpr std::size_t kMaxSubstitutions = 100'000;
inline constexpr std::size_t kMaxExpansionBytes = 8 * 1024 * 1024;

// The text cut into literals and placeholders, in order. Without variables every placeholder
// that is not a `$` name is unknown. An unclosed "{{" and everything after it is one literal.
std::vector<TemplateSegment> scan_template(std::string_view text, const Variables* variables = nullptr);

// Calls `placeholder` with the trimmed name of each placeholder of the text, in order.
void for_each_placeholder(std::string_view text, const std::function<void(std::string_view)>& placeholder);

// A fresh value for $uuid, $random.uuid, $timestamp, $isoTimestamp or $randomInt; none for any
// other name (the names are case-sensitive).
std::optional<std::string> dynamic_value(std::string_view name);

// The text with every placeholder replaced: variables by their expanded value, `$` names by a
// fresh value, unknown names written back as "{{name}}" and reported missing.
ResolvedText resolve_text(std::string_view text, const Variables& variables);

// The expansion of one variable value reached at `depth` (0 for a value used by the text
// itself). A value without "{{", or one reached deeper than 8, comes back as it is.
std::string resolve_value(std::string_view value, const Variables& variables, unsigned depth);

// A copy with every param value resolved; the kind and the param names stay as they are.
Auth resolve_params(const Auth& auth, const Variables& variables);

// Whole seconds since the Unix epoch; 0 for an instant before it.
std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point instant);
// seconds_since_epoch of the system clock now.
std::uint64_t unix_now_secs();
// "YYYY-MM-DDTHH:MM:SSZ" in UTC (proleptic Gregorian calendar).
std::string iso_timestamp(std::uint64_t seconds);

// --- Whole requests ---------------------------------------------------------------------

// A Basic credential the resolution encoded: what the user wrote and the Base64 that is sent.
struct EncodedCredential {
  std::string plain;
  std::string base64;
  bool operator==(const EncodedCredential&) const = default;
};

struct ResolvedRequest {
  // The input with url, headers, body and auth resolved; every other field as it was.
  RequestSpec request;
  // Every name without a value, each once, in order over url, headers, body, then auth params.
  std::vector<std::string> missing;
  std::vector<EncodedCredential> encoded_credentials;
};

// Resolves the four sent fields of a request. Disabled headers and headers with a blank name
// are left out (and their placeholders not reported); every header kept is enabled. Takes the
// request by value so that a caller done with it can hand its body over instead of copying it.
ResolvedRequest resolve_request(RequestSpec request, const Variables& variables);

// resolve_text of one text, its missing names appended to `missing` unless already there.
std::string resolve_field(std::string_view text, const Variables& variables, std::vector<std::string>& missing);

// The header pass of resolve_request. An Authorization header whose resolved value is
// "Basic user:password" or "Basic user password" (or "basic ...") is sent as "Basic " and the
// Base64 of "user:password"; each such encoding is appended to `encoded`.
std::vector<KeyValue> resolve_headers(const std::vector<KeyValue>& headers, const Variables& variables,
                                      std::vector<std::string>& missing, std::vector<EncodedCredential>& encoded);

// "No value for {{a}}, {{b}} in this environment".
std::string missing_variables_message(const std::vector<std::string>& missing);

}  // namespace halvero
