/*
 * Trims white space, lowers ASCII letters and measures UTF-8 sequences, all on raw bytes without
 * decoding a code point. Trimming asks two helpers how many bytes of white space sit at an end and
 * shrinks the view until they answer 0, so no text is copied. No mutable state is shared, and no
 * call depends on an earlier one.
 */
#include "core/text.hpp"

#include <cstddef>

namespace halvero {
namespace {

// The members of White_Space outside ASCII, as UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Every wide space begins with one of these bytes.
bool may_begin_wide_space(unsigned char c) { return c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3; }

// Byte length of one white-space character at the front: 1 for a tab, 2 for U+00A0, and 0 when
// there is none, which ends the caller's loop.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto first = static_cast<unsigned char>(text.front());
  if (is_ascii_space(first)) return 1;
  if (!may_begin_wide_space(first)) return 0;
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto last = static_cast<unsigned char>(text.back());
  if (is_ascii_space(last)) return 1;
  if (last < 0x80) return 0;  // every wide space ends outside ASCII
  for (std::string_view space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// `at` must lie inside `s`. An invalid sequence gives 0, with `bad` counting the lead and the
// continuation bytes accepted so far: E2 82 41 gives `bad` 2. `cut` tells text that merely ended
// too early from a wrong byte.
std::size_t utf8_sequence(std::string_view s, std::size_t at, std::size_t& bad, bool* cut) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  bad = 1;
  if (cut) *cut = false;
  if (lead < 0x80) return 1;
  std::size_t need;
  // These bounds apply to the second byte alone; they shut out overlong forms (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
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
