// UTF-8 checks and lossy decoding at the speed of memory, for texts as large as response bodies:
// the check is simdjson's vectorised validator, and the lossy decoder validates the text a block
// at a time, copying valid blocks whole and decoding byte by byte only the blocks that hold a
// bad sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvero {

// Whether `bytes` is valid UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool utf8_valid(std::string_view bytes);

// Appends `bytes` to `out` with every maximal invalid subpart replaced by U+FFFD (the
// replacement Unicode recommends: a lead byte and the continuation bytes that fit it so far
// count as one), valid sequences as they are. Never fails.
void append_lossy_utf8(std::string& out, std::string_view bytes);

// `bytes` made valid UTF-8 as append_lossy_utf8 does; valid bytes come back in the same buffer,
// without a copy.
std::string into_valid_utf8(std::string bytes);

}  // namespace halvero
