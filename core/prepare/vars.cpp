/*
 * Expands {{name}} placeholders in single texts and in whole requests, from the caller's variables
 * or from built-in generators such as a UUID or the current time. walk_template finds the
 * placeholders, classify decides what each name is, and Expansion writes the replacements, going
 * into values that hold placeholders themselves until a depth, count or size limit stops it. Names
 * without a value stay in the text, and the functions that report them collect each one once. A
 * VariableLookup points into the caller's Variables, so these must stay alive and unchanged while
 * it is in use.
 */
#include "core/prepare/vars.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <random>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/base/base64.hpp"
#include "core/base/text.hpp"

namespace halvero {
namespace {

// The value of a placeholder in the original text has depth 0, so depths 0 to 8 are expanded and a
// value at depth 9 is copied with its braces. This is what ends a variable that refers to itself.
constexpr unsigned kMaxValueDepth = 8;

// dynamic_value must return a value for each name listed here, because Expansion dereferences its
// result without a test.
constexpr std::string_view kDynamicNames[] = {"$uuid", "$random.uuid", "$timestamp", "$isoTimestamp",
                                              "$randomInt"};

bool is_dynamic_name(std::string_view name) {
  return std::find(std::begin(kDynamicNames), std::end(kDynamicNames), name) != std::end(kDynamicNames);
}

// Walks a template: `literal` gets each run of plain text, `placeholder` each placeholder's
// trimmed name and its text as written.
template <class Literal, class Placeholder>
void walk_template(std::string_view text, Literal&& literal, Placeholder&& placeholder) {
  while (!text.empty()) {
    const std::size_t open = text.find("{{");
    // The first "}}" after the first "{{" closes it, so "{{a{{b}}" is one placeholder named
    // "a{{b". With no opening, `close` becomes npos as well, and the one test below covers both
    // cases; "a{{b" arrives whole as a literal.
    const std::size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      literal(text);
      return;
    }
    if (open > 0) literal(text.substr(0, open));
    // In "a{{ x }}b", `open` is 1 and `close` is 6: the name is the 3 characters from 3, trimmed
    // to "x", the written text is the 7 from 1, and "b" remains for the next round.
    placeholder(trim_white_space(text.substr(open + 2, close - open - 2)), text.substr(open, close + 2 - open));
    text.remove_prefix(close + 2);
  }
}

// Finds variables by name. A request holds many placeholders and few variables, so the first
// lookup builds a hash index that every later one uses, in every field of the request.
class VariableLookup {
 public:
  explicit VariableLookup(const Variables& variables) : variables_(variables) {}

  const std::string* find(std::string_view name) {
    // Names and values are not copied. With no variables the index stays empty and this block runs
    // again on each lookup, with nothing to do.
    if (index_.empty()) {
      index_.reserve(variables_.size());
      for (const auto& [key, value] : variables_) index_.emplace(key, &value);
    }
    const auto found = index_.find(name);
    return found == index_.end() ? nullptr : found->second;
  }

 private:
  const Variables& variables_;
  std::unordered_map<std::string_view, const std::string*> index_;
};

// The kind of a placeholder name, and for a variable its value.
struct Classified {
  SegmentKind kind;
  const std::string* value = nullptr;
};

Classified classify(std::string_view name, VariableLookup* variables) {
  // A leading "$" is reserved for the built-in names, so "{{$foo}}" is unknown even when a
  // variable is called "$foo".
  if (name.starts_with('$')) return {is_dynamic_name(name) ? SegmentKind::dynamic : SegmentKind::unknown};
  const std::string* value = variables == nullptr ? nullptr : variables->find(name);
  if (value == nullptr) return {SegmentKind::unknown};
  return {SegmentKind::variable, value};
}

// Fills `out` from the operating system's random source; false when it cannot.
bool os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal before it
    // delivers any, so the loop asks for the remainder until the span is full.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A per-thread generator that takes a fresh seed from the operating system every 65,536 words.
class ThreadRandom {
 public:
  std::uint32_t next() {
    // `left_` starts at 0, so the first call on a thread seeds the engine before a word is drawn
    // from it.
    if (left_ == 0) reseed();
    --left_;
    return engine_();
  }

 private:
  void reseed() {
    std::array<std::uint32_t, 8> words{};
    if (!os_random(std::span(reinterpret_cast<std::uint8_t*>(words.data()), sizeof words))) {
      // Without the system source the clock and the thread still give distinct streams.
      words[0] = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      words[1] = static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    }
    std::seed_seq seed(words.begin(), words.end());
    engine_.seed(seed);
    left_ = 1u << 16;
  }

  std::mt19937 engine_;
  std::uint32_t left_ = 0;
};

std::uint32_t thread_random() {
  // Each thread has its own generator, so drawing a number needs no lock.
  thread_local ThreadRandom random;
  return random.next();
}

std::string new_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  if (!os_random(bytes)) {
    // The system source failed: the thread's generator, itself seeded by the system, stands in.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      const std::uint32_t word = thread_random();
      // Splits each 32-bit word into four bytes, lowest first, so four words fill the 16 bytes.
      for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
  }
  // Marks the UUID as version 4 in the upper half of byte 6 and sets the standard variant in the
  // top two bits of byte 8: 0xAB becomes 0x4B in the first and 0xFF becomes 0xBF in the second.
  // The other 122 bits stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4 dashes
    // fill the 36 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

// Shares one output and one budget among a text and every value it expands into.
class Expansion {
 public:
  // The limit is compared with the whole size of `out`, so `out` has to be empty at the start.
  // Adding the input's size means a long text isn't stopped just for being long.
  Expansion(std::string& out, VariableLookup& variables, std::size_t input_size)
      : out_(out), variables_(variables), byte_limit_(input_size + kMaxExpansionBytes) {}

  // Appends one placeholder's replacement, or its text as written once the budget is spent.
  // Returns whether the placeholder was unknown.
  bool placeholder(std::string_view name, std::string_view written, unsigned depth) {
    const auto [kind, variable] = classify(name, &variables_);
    if (kind == SegmentKind::unknown) {
      // An unknown name uses up no budget. Before the stop it is written in tidy form, "{{ x }}"
      // as "{{x}}"; after it, the text stays exactly as written.
      if (stopped_) {
        out_ += written;
      } else {
        out_.append("{{").append(name).append("}}");
      }
      return true;
    }
    if (!take_substitution()) {
      out_ += written;
    } else if (kind == SegmentKind::dynamic) {
      out_ += *dynamic_value(name);
    } else {
      value(*variable, depth);
    }
    return false;
  }

  // Appends the expansion of a variable value reached at `depth`.
  void value(std::string_view text, unsigned depth) {
    // Values without "{{" are the common end of the recursion and are appended in one piece.
    if (depth > kMaxValueDepth || text.find("{{") == std::string_view::npos) {
      out_ += text;
      return;
    }
    // The nested calls' result is dropped: an unknown name inside a variable's value stays visible
    // in the output but isn't reported as missing.
    walk_template(
        text, [&](std::string_view literal) { out_ += literal; },
        [&](std::string_view name, std::string_view written) { placeholder(name, written, depth + 1); });
  }

 private:
  bool take_substitution() {
    // The size is tested before a replacement, not after, so the output can pass the limit by what
    // was appended last. `stopped_` is never cleared, so once one placeholder has been refused, no
    // later one is replaced either.
    if (!stopped_ && (substitutions_ == kMaxSubstitutions || out_.size() >= byte_limit_)) stopped_ = true;
    if (stopped_) return false;
    ++substitutions_;
    return true;
  }

  std::string& out_;
  VariableLookup& variables_;
  const std::size_t byte_limit_;
  std::size_t substitutions_ = 0;
  bool stopped_ = false;
};

// Keeps the order in which names first appeared; the linear search is enough for short lists.
void add_once(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

ResolvedText resolve_with(std::string_view text, VariableLookup& variables) {
  ResolvedText resolved;
  resolved.text.reserve(text.size());
  // The expansion writes to the same string that the literals below are appended to, so they count
  // towards its size as well.
  Expansion expansion(resolved.text, variables, text.size());
  walk_template(
      text, [&](std::string_view literal) { resolved.text += literal; },
      [&](std::string_view name, std::string_view written) {
        if (expansion.placeholder(name, written, 0)) add_once(resolved.missing, name);
      });
  return resolved;
}

std::string resolve_field_with(std::string_view text, VariableLookup& variables, std::vector<std::string>& missing) {
  // Each field starts with a full budget of its own, while missing names gather over all the
  // fields that share `missing`.
  ResolvedText resolved = resolve_with(text, variables);
  for (const std::string& name : resolved.missing) add_once(missing, name);
  return std::move(resolved.text);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool is_authorization(std::string_view name) { return equal_ignoring_ascii_case(name, "authorization"); }

// The value to send for a resolved Authorization value, recording an encoding it makes.
std::string encode_basic(std::string value, std::vector<EncodedCredential>& encoded) {
  // Only these two spellings of the scheme are handled; anything else, "BASIC " included, is sent
  // as it is.
  if (value.size() <= 5 || !(value.starts_with("Basic ") || value.starts_with("basic "))) return value;
  const std::string_view rest = trim_white_space(std::string_view(value).substr(6));
  std::string plain;
  // "ann:pw" is used as it stands, and "ann my pass" becomes "ann:my pass", split at the first
  // space. A single word with neither colon nor space is taken as already encoded and left alone;
  // Base64 has no colon, so encoded credentials aren't encoded twice.
  if (rest.find(':') != std::string_view::npos) {
    plain = rest;
  } else if (const std::size_t space = rest.find(' '); space != std::string_view::npos) {
    plain.append(rest.substr(0, space)).append(":").append(trim_white_space(rest.substr(space + 1)));
  } else {
    return value;
  }
  std::string base64 = encode_base64(plain);
  // Built before the next line moves `base64` away.
  std::string sent = "Basic " + base64;
  encoded.push_back({std::move(plain), std::move(base64)});
  return sent;
}

}  // namespace

std::vector<TemplateSegment> scan_template(std::string_view text, const Variables* variables) {
  std::vector<TemplateSegment> segments;
  std::optional<VariableLookup> lookup;
  if (variables != nullptr) lookup.emplace(*variables);
  walk_template(
      text, [&](std::string_view literal) { segments.push_back({std::string(literal), SegmentKind::literal}); },
      [&](std::string_view name, std::string_view) {
        // The segment holds the trimmed name without its braces. Values are not expanded here,
        // only classified, and without `variables` each name that isn't a built-in one counts as
        // unknown.
        segments.push_back({std::string(name), classify(name, lookup ? &*lookup : nullptr).kind});
      });
  return segments;
}

void for_each_placeholder(std::string_view text, const std::function<void(std::string_view)>& placeholder) {
  walk_template(text, [](std::string_view) {}, [&](std::string_view name, std::string_view) { placeholder(name); });
}

std::optional<std::string> dynamic_value(std::string_view name) {
  if (name == "$uuid" || name == "$random.uuid") return new_uuid();
  if (name == "$timestamp") return std::to_string(unix_now_secs());
  if (name == "$isoTimestamp") return iso_timestamp(unix_now_secs());
  // Gives 0 to 999: the low 16 bits of the word are kept, so 0x0001FFFF becomes 65535 and then
  // 535.
  if (name == "$randomInt") return std::to_string((thread_random() & 0xFFFF) % 1000);
  return std::nullopt;
}

ResolvedText resolve_text(std::string_view text, const Variables& variables) {
  VariableLookup lookup(variables);
  return resolve_with(text, lookup);
}

std::string resolve_value(std::string_view value, const Variables& variables, unsigned depth) {
  VariableLookup lookup(variables);
  std::string out;
  out.reserve(value.size());
  // Starts at the caller's depth, so a value passed in with depth 9 or more comes back unchanged.
  Expansion(out, lookup, value.size()).value(value, depth);
  return out;
}

Auth resolve_params(const Auth& auth, const Variables& variables) {
  VariableLookup lookup(variables);
  Auth resolved{auth.kind, {}};
  // Only the text is kept; names without a value are not reported from here.
  for (const auto& [key, value] : auth.params) resolved.params.emplace(key, resolve_with(value, lookup).text);
  return resolved;
}

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point instant) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
  // An instant before 1970 gives 0, as a negative count would wrap to a huge unsigned number.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t unix_now_secs() { return seconds_since_epoch(std::chrono::system_clock::now()); }

std::string iso_timestamp(std::uint64_t seconds) {
  // Days to civil date, counting years from 1 March so that the leap day ends the year.
  const std::uint64_t days = seconds / 86400;
  const std::uint64_t of_day = seconds % 86400;
  // Moves day 0 from 1 January 1970 to 1 March of year 0. An era is 400 years or 146,097 days,
  // after which the calendar repeats. 29 February 2000 is day 11016, so `z` is 730484, `era` 4 and
  // `doe` 146096, the last day of its era.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so that the last day of a leap year doesn't
  // spill into the next. For `doe` 146096 this is (146096 - 100 + 4 - 1) / 365 = 399, and `doy`
  // becomes 365.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, each run of five months has 153 days, which lets plain division find the month.
  // With `doy` 365, `mp` is 1827 / 153 = 11 and the day is 365 - 337 + 1 = 29.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  // `mp` counts from March as 0, so 10 and 11 are January and February. These belong to the next
  // calendar year, hence the 1 added below: 399 + 1600 + 1 = 2000.
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ", static_cast<unsigned long long>(year),
                static_cast<unsigned long long>(month), static_cast<unsigned long long>(day),
                static_cast<unsigned long long>(of_day / 3600), static_cast<unsigned long long>(of_day / 60 % 60),
                static_cast<unsigned long long>(of_day % 60));
  return text;
}

std::string resolve_field(std::string_view text, const Variables& variables, std::vector<std::string>& missing) {
  VariableLookup lookup(variables);
  return resolve_field_with(text, lookup, missing);
}

namespace {

std::vector<KeyValue> resolve_headers_with(const std::vector<KeyValue>& headers, VariableLookup& variables,
                                           std::vector<std::string>& missing, std::vector<EncodedCredential>& encoded) {
  std::vector<KeyValue> resolved;
  resolved.reserve(headers.size());
  for (const KeyValue& header : headers) {
    // Skipped before anything is resolved, so variables missing from a disabled or nameless header
    // aren't reported. A name that turns blank only by resolving is kept.
    if (!header.enabled || is_blank(header.name)) continue;
    std::string name = resolve_field_with(header.name, variables, missing);
    std::string value = resolve_field_with(header.value, variables, missing);
    // Tests the resolved name, so a header whose name comes from a variable is recognised too.
    if (is_authorization(name)) value = encode_basic(std::move(value), encoded);
    resolved.push_back({std::move(name), std::move(value), true});
  }
  return resolved;
}

}  // namespace

std::vector<KeyValue> resolve_headers(const std::vector<KeyValue>& headers, const Variables& variables,
                                      std::vector<std::string>& missing, std::vector<EncodedCredential>& encoded) {
  VariableLookup lookup(variables);
  return resolve_headers_with(headers, lookup, missing, encoded);
}

ResolvedRequest resolve_request(RequestSpec request, const Variables& variables) {
  VariableLookup lookup(variables);
  ResolvedRequest resolved{std::move(request), {}, {}};
  RequestSpec& out = resolved.request;
  std::vector<std::string>& missing = resolved.missing;
  // The order of these steps is the order of names in `missing`: URL, headers, body, then auth
  // parameters.
  out.url = resolve_field_with(out.url, lookup, missing);
  out.headers = resolve_headers_with(out.headers, lookup, missing, resolved.encoded_credentials);
  // An absent body stays absent and doesn't turn into an empty one.
  if (out.body) out.body = resolve_field_with(*out.body, lookup, missing);
  if (out.auth) {
    for (auto& [key, value] : out.auth->params) value = resolve_field_with(value, lookup, missing);
  }
  return resolved;
}

// Expects at least one name; "host" and "id" give "No value for {{host}}, {{id}} in this
// environment".
std::string missing_variables_message(const std::vector<std::string>& missing) {
  std::string names;
  for (const std::string& name : missing) {
    if (!names.empty()) names += ", ";
    names.append("{{").append(name).append("}}");
  }
  return "No value for " + names + " in this environment";
}

}  // namespace halvero
