#include "core/base/base64.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/base/large_buffer.hpp"

namespace halvero {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static_assert(std::endian::native == std::endian::little, "the encoder swaps little-endian loads");

// The two characters of every twelve bits, the first in the low byte (the one stored first).
constexpr std::array<std::uint16_t, 4096> kBase64Pairs = [] {
  std::array<std::uint16_t, 4096> pairs{};
  for (std::size_t bits = 0; bits < pairs.size(); ++bits) {
    pairs[bits] = static_cast<std::uint16_t>(static_cast<unsigned char>(kBase64Alphabet[bits >> 6]) |
                                             static_cast<unsigned char>(kBase64Alphabet[bits & 0x3F]) << 8);
  }
  return pairs;
}();

}  // namespace

namespace {

// Encodes `size` bytes at `in` to `out` (with the padding when `size` is not a multiple of 3),
// and returns the end of what it wrote; stores up to two bytes past it.
char* encode_into(char* out, const unsigned char* in, std::size_t size) {
  std::size_t i = 0;
  // Six bytes at a time, out of one eight-byte load: four lookups of twelve bits, one store.
  for (; i + 8 <= size; i += 6) {
    std::uint64_t word;
    std::memcpy(&word, in + i, sizeof word);
    word = __builtin_bswap64(word);  // the first byte in the top bits
    const std::uint64_t chars = std::uint64_t{kBase64Pairs[word >> 52 & 0xFFF]} |
                                std::uint64_t{kBase64Pairs[word >> 40 & 0xFFF]} << 16 |
                                std::uint64_t{kBase64Pairs[word >> 28 & 0xFFF]} << 32 |
                                std::uint64_t{kBase64Pairs[word >> 16 & 0xFFF]} << 48;
    std::memcpy(out, &chars, sizeof chars);
    out += 8;
  }
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    *out++ = kBase64Alphabet[group >> 18 & 0x3F];
    *out++ = kBase64Alphabet[group >> 12 & 0x3F];
    *out++ = kBase64Alphabet[group >> 6 & 0x3F];
    *out++ = kBase64Alphabet[group & 0x3F];
  }
  const std::size_t rest = size - i;
  if (rest == 0) return out;
  std::uint32_t group = std::uint32_t{in[i]} << 16;
  if (rest == 2) group |= std::uint32_t{in[i + 1]} << 8;
  *out++ = kBase64Alphabet[group >> 18 & 0x3F];
  *out++ = kBase64Alphabet[group >> 12 & 0x3F];
  *out++ = rest == 2 ? kBase64Alphabet[group >> 6 & 0x3F] : '=';
  *out++ = '=';
  return out;
}

// Input encoded at once into a buffer on the stack: a multiple of 3 (and of 6), so only the
// last piece has padding.
constexpr std::size_t kPieceBytes = 48 * 1024;

}  // namespace

std::string encode_base64(std::string_view bytes) {
  // Reserved once and appended to a piece at a time: large response bodies go through here, and
  // the room is written only once (resize would fill it first), while a thread of its own has the
  // kernel map it ahead of the writing.
  const std::size_t size = (bytes.size() + 2) / 3 * 4;
  std::string text;
  reserve_large(text, size);
  prefault_large(text, size);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char piece[kPieceBytes / 3 * 4 + 8];
  for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    const std::size_t length = std::min(kPieceBytes, bytes.size() - at);
    text.append(piece, static_cast<std::size_t>(encode_into(piece, in + at, length) - piece));
  }
  return text;
}

namespace {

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
