// Standard base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace halvero {

// The encoded text, always padded to a multiple of four characters.
std::string encode_base64(std::string_view bytes);

// The bytes of standard base64 with optional "=" padding. Fails with the reason: "invalid
// length", "invalid padding", "invalid symbol {byte} at offset {i}" or "invalid last symbol"
// (leftover bits that are not zero).
Result<std::string> decode_base64(std::string_view text);

}  // namespace halvero
