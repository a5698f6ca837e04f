// Unicode white space (the White_Space property) inside UTF-8 text, for the places where a
// person's text is cut into words or trimmed.
#pragma once

#include <cstddef>
#include <string_view>

namespace halvero {

// The byte length of a wide (non-ASCII) space that starts at `at` (inside the text), or 0.
std::size_t wide_space_at(std::string_view text, std::size_t at);

// The byte length of the white-space character that starts at `at`, or 0 when there is none.
inline std::size_t white_space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Every wide space begins with one of these lead bytes.
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  return wide_space_at(text, at);
}

// The offset of the first white-space character at or after `from`, or npos.
std::size_t find_white_space(std::string_view text, std::size_t from = 0);

bool holds_white_space(std::string_view text);

// The text without white space at its start, or at its end (trim_white_space trims both).
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace halvero
