/*
 * Parses, orders and prints semantic versions. Parsing cuts the text from the right: build
 * metadata first, then the pre-release, then the three numbers, each step working on what the
 * previous one left. The first failure travels up as a bare reason, and parse_semantic_version
 * puts the full input in front of it. Comparison runs from major down to build metadata, and
 * equality is defined through it, so versions that differ only in metadata are unequal.
 */
#include "app/config/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace halvero::app {
namespace {

bool is_numeric(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Numeric identifiers by value (compared as digit strings, so no size limit), then by text so
// that "01" and "1" of build metadata stay distinct; numeric before alphanumeric.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_num = is_numeric(a);
  bool b_num = is_numeric(b);
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a_num) {
    // Drops leading zeros but keeps one digit: 007 becomes 7, and 000, where the search finds
    // nothing, is cut at size - 1 and leaves 0.
    auto strip = [](std::string_view s) { return s.substr(std::min(s.find_first_not_of('0'), s.size() - 1)); };
    auto av = strip(a);
    auto bv = strip(b);
    // Without leading zeros the longer digit string is the larger number, so 10 follows 9, which
    // text order would reverse.
    if (auto by_length = av.size() <=> bv.size(); by_length != 0) return by_length;
    if (auto by_value = av <=> bv; by_value != 0) return by_value;
  }
  return a <=> b;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // All shared positions are equal here, so the shorter list comes first: rc before rc.1.
  return a.size() <=> b.size();
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (!is_numeric(part)) return fail(std::string(what) + " must be a number");
  if (part.size() > 1 && part[0] == '0') return fail(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Only digits get this far, so what can still fail is overflow: 18446744073709551616 is one past
  // the largest value.
  if (error != std::errc{} || end != part.data() + part.size()) return fail(std::string(what) + " is too large");
  return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_leading_zero_allowed,
                                                   std::string_view what) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (true) {
    auto end = std::min(text.find('.', start), text.size());
    auto id = text.substr(start, end - start);
    // Catches empty text, doubled dots and a trailing dot: after "rc." the start equals the size
    // and the last piece is empty.
    if (id.empty()) return fail(std::string(what) + " has an empty identifier");
    if (!std::all_of(id.begin(), id.end(), is_identifier_char))
      return fail(std::string(what) + " may hold only [0-9A-Za-z-]");
    if (!numeric_leading_zero_allowed && is_numeric(id) && id.size() > 1 && id[0] == '0')
      return fail(std::string(what) + " has a numeric identifier with a leading zero");
    ids.emplace_back(id);
    if (end == text.size()) return ids;
    start = end + 1;
  }
}

Result<SemanticVersion> parse_parts(std::string_view text) {
  SemanticVersion version;
  // The plus is cut first because metadata may hold dashes: in 1.0.0+a-b the dash would otherwise
  // start a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), true, "build metadata");
    if (!build) return fail(build.error());
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), false, "pre-release");
    if (!pre) return fail(pre.error());
    version.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? text.find('.') : text.size();
    // No dot means the next number is absent: 1.2 stops at i = 1 and reports the patch version as
    // missing.
    if (dot == std::string_view::npos) return fail(std::string("missing ") + names[i + 1] + " version");
    auto number = parse_number(text.substr(0, dot), std::string(names[i]) + " version");
    if (!number) return fail(number.error());
    *fields[i] = *number;
    // After the patch, dot + 1 is one past the size, where substr would throw, so the min holds it
    // at the end.
    text = text.substr(std::min(dot + 1, text.size()));
  }
  return version;
}

// An empty list writes nothing, not even the lead character; rc and 1 with lead - give -rc.1.
void append_list(std::string& out, char lead, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out += i == 0 ? lead : '.';
    out += ids[i];
  }
}

}  // namespace

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (pre.empty() != other.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Both pre-releases are empty or both are filled by now; compare_lists alone would put the empty
  // one first, the wrong way round for a release.
  if (auto c = compare_lists(pre, other.pre); c != 0) return c;
  return compare_lists(build, other.build);
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto version = parse_parts(text);
  if (!version) return fail("invalid semantic version `" + std::string(text) + "`: " + version.error());
  return version;
}

std::string to_string(const SemanticVersion& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  append_list(out, '-', version.pre);
  append_list(out, '+', version.build);
  return out;
}

}  // namespace halvero::app
