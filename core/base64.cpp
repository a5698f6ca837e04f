/*
 * Converts bytes to padded Base64 text and back. The encoder packs three bytes into 24 bits and
 * reads them as four 6-bit indexes; the decoder shifts six bits per symbol into an accumulator and
 * takes a byte out once eight are waiting. Both rest on one alphabet string, from which the
 * decoder's table is built at compile time. Padding may be left out when decoding, but if present
 * it must complete a group of four.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace halvero {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts go through unsigned char because a negative char would sign-extend over its
    // neighbours' bits.
    const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
    text += kBase64Alphabet[group >> 18 & 0x3F];
    text += kBase64Alphabet[group >> 12 & 0x3F];
    text += kBase64Alphabet[group >> 6 & 0x3F];
    text += kBase64Alphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return text;
  // The absent bytes count as zero bits: "M" (0x4D) gives indexes 19 and 16, hence "TQ==".
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
  if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  text += kBase64Alphabet[group >> 18 & 0x3F];
  text += kBase64Alphabet[group >> 12 & 0x3F];
  text += rest == 2 ? kBase64Alphabet[group >> 6 & 0x3F] : '=';
  text += '=';
  return text;
}

namespace {

// Bytes outside the alphabet map to -1, '=' included, so a '=' left inside the text is reported as
// an invalid symbol.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet = kBase64Alphabet;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  // One symbol beyond whole groups carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("invalid length");
  if (padding > 0 && (text.size() + padding) % 4 != 0) return fail("invalid padding");

  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int8_t value = kBase64Values[static_cast<unsigned char>(text[i])];
    if (value < 0) {
      const auto byte = static_cast<unsigned>(static_cast<unsigned char>(text[i]));
      return fail("invalid symbol " + std::to_string(byte) + " at offset " + std::to_string(i));
    }
    // Old bits are never masked off; they shift out at the top, and at most the low twelve are
    // still read.
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((group >> bits) & 0xff));
    }
  }
  // Bits left over from a final partial group must be zero, or the text is not canonical.
  if (bits > 0 && (group & ((1u << bits) - 1)) != 0) return fail("invalid last symbol");
  return bytes;
}

}  // namespace halvero
