/*
 * Measures white space in UTF-8 text by byte length, so the trims and the search can step over it.
 * Going forward, the header's inline white_space_at settles ASCII and asks wide_space_at only
 * after a possible lead byte; going backward, white_space_before matches the same table against
 * the end. A length of 0 means no space and ends each trim loop. The trims return views into the
 * caller's bytes, which must outlive them.
 */
#include "core/base/white_space.hpp"

namespace halvero {
namespace {

// The members of White_Space outside ASCII, as UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

std::size_t white_space_before(std::string_view text) {
  if (text.empty()) return 0;
  const unsigned char last = static_cast<unsigned char>(text.back());
  if (last == ' ' || (last >= 0x09 && last <= 0x0D)) return 1;
  // Every wide space ends with a continuation byte.
  if (last < 0x80) return 0;
  for (std::string_view space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::size_t wide_space_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  for (std::string_view space : kWideSpaces) {
    if (rest.starts_with(space)) return space.size();
  }
  return 0;
}

// Stepping byte by byte is enough: no space starts with a continuation byte, so nothing matches
// inside a valid character.
std::size_t find_white_space(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (white_space_at(text, i) != 0) return i;
  }
  return std::string_view::npos;
}

bool holds_white_space(std::string_view text) { return find_white_space(text) != std::string_view::npos; }

std::string_view trim_start(std::string_view text) {
  while (std::size_t n = white_space_at(text, 0)) text.remove_prefix(n);
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (std::size_t n = white_space_before(text)) text.remove_suffix(n);
  return text;
}


}  // namespace halvero
