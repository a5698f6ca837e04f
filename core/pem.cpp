/*
 * Reads PEM text one section at a time. PemReader::next skips lines until a BEGIN marker, gathers
 * the base64 up to the matching END marker and returns the label with the decoded bytes. Both
 * loops take their lines from next_line, which consumes rest_, so repeated calls move forward
 * through the text; an empty optional means that no further section was found.
 */
#include "core/pem.hpp"

#include <array>
#include <cstdint>

namespace halvero {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t kMaxSectionBytes = std::size_t{256} * 1024 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Maps a byte to its 6-bit value, or to -1 for a byte outside the alphabet. "=" maps to -1 too, so
// padding in the middle of the text is rejected.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

// Standard base64 with optional "=" padding. Fails with the reason.
Result<std::string> decode_base64(std::string_view text) {
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  // One leftover character carries 6 bits, too few for a byte. Padding may be left out, but if
  // present it must complete a group of four: "QQ" and "QQ==" pass, "QQ=" does not.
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
    // Bits already written out stay in the upper part of group and are shifted off in time; only
    // the lowest `bits` bits still count. For "QUI=" the values 16, 20 and 8 give "A" with 4 bits
    // left, then "B" with 2 zero bits left.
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

}  // namespace

std::optional<std::string_view> PemReader::next_line() {
  while (!rest_.empty()) {
    const std::size_t end = rest_.find_first_of("\r\n");
    const std::string_view line = rest_.substr(0, end);
    // Drops one terminator character. For "\r\n" the "\n" then yields an empty line, which the
    // loop skips.
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (!line.empty()) return line;
  }
  return std::nullopt;
}

Result<std::optional<PemSection>> PemReader::next() {
  std::string_view begin;
  for (;;) {
    const std::optional<std::string_view> line = next_line();
    if (!line) return std::optional<PemSection>();
    begin = trim_blanks(*line);
    if (begin.starts_with(kBegin)) break;
  }
  std::string_view label = begin.substr(kBegin.size());
  // The tests depend on their order: once the label ends with five dashes and is longer than that,
  // index size - 6 exists. That last test refuses a sixth dash.
  if (!label.ends_with(kDashes) || label.size() == kDashes.size() || label[label.size() - 6] == '-') {
    return fail("illegal section start: " + std::string(begin));
  }
  label.remove_suffix(kDashes.size());
  const std::string end_line = "-----END " + std::string(label) + "-----";

  std::string base64;
  for (;;) {
    const std::optional<std::string_view> line = next_line();
    if (!line) return fail("missing section end marker: " + end_line);
    const std::string_view content = trim_blanks(*line);
    // The END label must equal the BEGIN label. Any other line, even a different marker, is taken
    // as base64 and fails in the decoder.
    if (content == end_line) break;
    for (char c : content) {
      if (!is_blank(c)) base64.push_back(c);
    }
    if (base64.size() > kMaxSectionBytes) return fail("PEM section exceeds maximum allowed size of 256 MB");
  }
  auto der = decode_base64(base64);
  if (!der) return fail("base64 decode error: " + der.error());
  return std::optional<PemSection>(PemSection{std::string(label), std::move(der).value()});
}

}  // namespace halvero
