// Small text operations shared by the modules: trimming what a person typed or pasted, and
// ASCII case folding for names that compare without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace halvero {

// The text without Unicode white space (the White_Space set: ASCII spaces and controls, and
// no-break, ideographic and the other wide spaces) at either end. Never fails.
std::string_view trim_white_space(std::string_view text);

// The text with ASCII letters in lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace halvero
