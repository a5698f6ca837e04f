/*
 * Helpers for trimming, line ends, ASCII case, splitting and UTF-8 checking. Case is changed by
 * explicit ASCII ranges, so the locale has no influence and the bytes of other UTF-8 characters
 * stay as they are. split_at returns views into the caller's text, which must outlive them.
 */
#include "core/base/text.hpp"

#include <algorithm>
#include <cstddef>

#include "core/base/white_space.hpp"

namespace halvero {

std::string_view trim_white_space(std::string_view text) { return trim_end(trim_start(text)); }

std::string lf_line_ends(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only directly before an LF: "a\r\r\nb" becomes "a\r\nb", and a lone CR stays.
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
  }
  return lines;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  // The rest is added even when empty, so there is at least one part: "" gives one empty part,
  // "a," gives "a" and "".
  parts.push_back(text.substr(start));
  return parts;
}

// Returns the length of the sequence at `at`, which must lie inside `s`, or 0 when it is
// malformed. On 0, `bad` counts the bytes accepted before the fault, at least 1: E2 82 41 gives 2.
// `cut` tells that the text ended inside a sequence valid so far.
std::size_t utf8_sequence(std::string_view s, std::size_t at, std::size_t& bad, bool* cut) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  bad = 1;
  if (cut) *cut = false;
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // The tighter limits on the second byte reject overlong forms (E0, F0), surrogates (ED) and
    // values above U+10FFFF (F4).
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) {
      if (cut) *cut = true;
      return 0;
    }
    const unsigned char c = byte(at + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace halvero
