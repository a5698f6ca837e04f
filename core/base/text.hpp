// Small text operations shared by the modules: trimming what a person typed or pasted, and
// ASCII case folding for names that compare without regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvero {

// The text without Unicode white space (the White_Space set: ASCII spaces and controls, and
// no-break, ideographic and the other wide spaces) at either end. Never fails.
std::string_view trim_white_space(std::string_view text);

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when the bytes there are not
// one. Then `bad` is the length of its maximal invalid subpart (at least 1), which a lossy
// decoder replaces with one U+FFFD, and `cut` says whether the text ended inside a sequence
// that was valid so far.
std::size_t utf8_sequence(std::string_view s, std::size_t at, std::size_t& bad, bool* cut = nullptr);

// The text with every "\r\n" turned into "\n"; a lone "\r" stays.
std::string lf_line_ends(std::string_view text);

// Whether the two texts are equal once ASCII letters are folded to lower case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text with ASCII letters in lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// The text with ASCII letters in upper case; other bytes unchanged.
std::string ascii_upper(std::string_view text);

// The pieces between every two separators: one more piece than separators, empty ones kept.
std::vector<std::string_view> split_at(std::string_view text, char separator);

}  // namespace halvero
