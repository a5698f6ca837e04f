#include "core/json/json.hpp"

#include "core/base/large_buffer.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace halvero {
namespace {

// Line and column (both from 1) of a byte offset, for parse messages.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// Offset of the first bracket that opens a level deeper than kMaxJsonDepth, or npos.
// Counting before parsing keeps deep texts away from every recursive walk afterwards.
std::size_t too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

// Strings are scanned eight bytes at a time: a block whose bytes all need no attention is
// passed over whole. Byte k of a block is bits 8k to 8k+7.
static_assert(std::endian::native == std::endian::little, "the string scanners assume little-endian blocks");
constexpr std::uint64_t kEachByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of every byte of `v` that is zero; exact, as no carry crosses a byte.
std::uint64_t zero_bytes(std::uint64_t v) {
  constexpr std::uint64_t kLowBits = ~kHighBits;
  return ~(((v & kLowBits) + kLowBits) | v) & kHighBits;
}

// The high bit of every byte of `block` below 0x20.
std::uint64_t control_bytes(std::uint64_t block) { return zero_bytes(block & (0x60 * kEachByte)) & ~block; }

// The high bit of every byte of `block` that a string literal escapes: below 0x20, '"' or '\\'.
std::uint64_t escape_bytes(std::uint64_t block) {
  return control_bytes(block) | zero_bytes(block ^ ('"' * kEachByte)) | zero_bytes(block ^ ('\\' * kEachByte));
}

// The index within the block of the byte that carries the first flag of `flags` (not 0).
std::size_t first_flagged(std::uint64_t flags) { return static_cast<std::size_t>(std::countr_zero(flags)) / 8; }

// The letter after the backslash in the escape of each byte ('u' for \u00xx), or 0 for a byte
// written as it is.
constexpr std::array<char, 0x100> kEscapeLetter = [] {
  std::array<char, 0x100> letter{};
  for (std::size_t c = 0; c < 0x20; ++c) letter[c] = 'u';
  for (const auto& [c, name] : {std::pair{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\b', 'b'},
                               {'\f', 'f'}}) {
    letter[static_cast<unsigned char>(c)] = name;
  }
  return letter;
}();

// How many bytes escaping adds to each byte.
constexpr std::array<std::uint8_t, 0x100> kEscapeGrowth = [] {
  std::array<std::uint8_t, 0x100> growth{};
  for (std::size_t c = 0; c < growth.size(); ++c) {
    growth[c] = kEscapeLetter[c] == 0 ? 0 : kEscapeLetter[c] == 'u' ? 5 : 1;
  }
  return growth;
}();

// Strings are also scanned sixteen bytes at a time with SSE2 (part of every x86-64). The lanes of
// `v` whose byte needs an escape (all bits set), and in `control` those whose byte is a control.
__m128i escaped_lanes(__m128i v, __m128i& control) {
  control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  return _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
}

// Bit k set when byte k of the sixteen at `block` needs an escape.
unsigned escape_mask(const unsigned char* block) {
  __m128i control;
  const __m128i escaped = escaped_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), control);
  return static_cast<unsigned>(_mm_movemask_epi8(escaped));
}

// How many bytes escaping adds to each of the sixteen bytes at `block`: one for each byte that
// needs an escape, five for a control byte without a short one (\b \t \n \f \r).
__m128i escape_growth(const unsigned char* block) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  __m128i control;
  const __m128i escaped = escaped_lanes(v, control);
  // \b \t \n are 0x08 to 0x0A, \f \r are 0x0C and 0x0D.
  const __m128i from_b = _mm_sub_epi8(v, _mm_set1_epi8(0x08));
  const __m128i short_one = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x0B)),
                                             _mm_cmpeq_epi8(_mm_min_epu8(from_b, _mm_set1_epi8(0x05)), from_b));
  return _mm_or_si128(_mm_and_si128(escaped, _mm_set1_epi8(1)),
                      _mm_and_si128(_mm_andnot_si128(short_one, control), _mm_set1_epi8(5)));
}

// How many bytes escaping adds to `text`.
std::size_t escape_extra(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Each block's growth summed by halves into two 64-bit counts.
  __m128i sums = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) sums = _mm_add_epi64(sums, _mm_sad_epu8(escape_growth(bytes + i), _mm_setzero_si128()));
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
  std::size_t extra = halves[0] + halves[1];
  for (; i < text.size(); ++i) extra += kEscapeGrowth[bytes[i]];
  return extra;
}

// Writes the escape of `c` (a byte that needs one) and returns the end of what it wrote.
char* write_escape(char* to, unsigned char c) {
  const char letter = kEscapeLetter[c];
  to[0] = '\\';
  to[1] = letter;
  if (letter != 'u') return to + 2;
  constexpr char kHex[] = "0123456789abcdef";
  to[2] = '0';
  to[3] = '0';
  to[4] = kHex[c >> 4];
  to[5] = kHex[c & 0xF];
  return to + 6;
}

// Writes the eight bytes at `from` with their escapes from `to` on and returns the end of what
// it wrote. Stores eight bytes whole: after each escape the rest of the block is stored again, to
// be overwritten as the writing goes on, so it needs room for eight bytes past its end.
char* write_escaped_word(char* to, const unsigned char* from) {
  std::uint64_t block;
  std::memcpy(&block, from, sizeof block);
  std::memcpy(to, &block, sizeof block);
  std::size_t written = 0;  // bytes of the block written before `to`
  for (std::uint64_t flags = escape_bytes(block); flags != 0; flags &= flags - 1) {
    const std::size_t k = first_flagged(flags);
    to = write_escape(to + (k - written), from[k]);
    written = k + 1;
    const std::uint64_t rest = (block >> (8 * k)) >> 8;
    std::memcpy(to, &rest, sizeof rest);
  }
  return to + (8 - written);
}

// Eight bytes whose escapes are all two bytes long (\" \\ \b \t \n \f \r) are written with one
// SSSE3 shuffle: for each mask of the bytes that need an escape, where each output byte comes
// from (0x80 for the backslashes, which the shuffle zeroes and the backslash row fills in), and
// how long the output is.
struct ShortEscapes {
  std::array<std::array<std::uint8_t, 16>, 256> from{};
  std::array<std::array<std::uint8_t, 16>, 256> backslashes{};
  std::array<std::uint8_t, 256> length{};
};

constexpr ShortEscapes kShortEscapes = [] {
  ShortEscapes table;
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::size_t at = 0;
    for (std::uint8_t k = 0; k < 8; ++k) {
      if ((mask >> k & 1) != 0) {
        table.from[mask][at] = 0x80;
        table.backslashes[mask][at] = '\\';
        ++at;
      }
      table.from[mask][at++] = k;
    }
    table.length[mask] = static_cast<std::uint8_t>(at);
    for (; at < 16; ++at) table.from[mask][at] = 0x80;
  }
  return table;
}();

// Writes the eight bytes in the low half of `letters` (the text with each control byte that has
// a short escape replaced by its letter), whose escapes are marked in `mask` and are all short.
__attribute__((target("ssse3"))) char* write_short_escapes(char* to, __m128i letters, unsigned mask) {
  const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShortEscapes.from[mask].data()));
  const __m128i backslashes =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShortEscapes.backslashes[mask].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_or_si128(_mm_shuffle_epi8(letters, from), backslashes));
  return to + kShortEscapes.length[mask];
}

// write_escaped with SSSE3: sixteen bytes with no escape are copied whole, eight with only short
// escapes are shuffled into place, and eight with a \u00xx escape go byte by byte.
__attribute__((target("ssse3"))) char* write_escaped_ssse3(char* to, const unsigned char*& from,
                                                           const unsigned char* end) {
  // The letter of each short escape by the low four bits of its control byte: 0x08 to 0x0D.
  const __m128i letter_of = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0);
  for (; end - from >= 16; from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    __m128i control;
    const __m128i escaped = escaped_lanes(v, control);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(escaped));
    if (mask == 0) {
      to += 16;
      continue;
    }
    // Bytes from 0x10 up reach 0x80 and look up zero; those below keep their low four bits.
    const __m128i letter = _mm_shuffle_epi8(letter_of, _mm_adds_epu8(v, _mm_set1_epi8(0x70)));
    const __m128i short_control = _mm_and_si128(control, _mm_cmpgt_epi8(letter, _mm_setzero_si128()));
    const auto long_mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(short_control, control)));
    const __m128i letters = _mm_or_si128(_mm_and_si128(short_control, letter), _mm_andnot_si128(short_control, v));
    if ((mask & 0xFF) == 0) {
      to += 8;
    } else if ((long_mask & 0xFF) == 0) {
      to = write_short_escapes(to, letters, mask & 0xFF);
    } else {
      to = write_escaped_word(to, from);
    }
    if ((mask >> 8) == 0) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_srli_si128(v, 8));
      to += 8;
    } else if ((long_mask >> 8) == 0) {
      to = write_short_escapes(to, _mm_srli_si128(letters, 8), mask >> 8);
    } else {
      to = write_escaped_word(to, from + 8);
    }
  }
  return to;
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");

// Writes `text` with its escapes from `to` on and returns the end of what it wrote. Needs room
// for that and sixteen bytes more: blocks are stored whole before their escapes are put in.
char* write_escaped(char* to, std::string_view text) {
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = from + text.size();
  if (kHasSsse3) to = write_escaped_ssse3(to, from, end);
  for (; end - from >= 16; from += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
    if (escape_mask(from) == 0) {
      to += 16;
      continue;
    }
    to = write_escaped_word(to, from);
    to = write_escaped_word(to, from + 8);
  }
  if (end - from >= 8) {
    to = write_escaped_word(to, from);
    from += 8;
  }
  for (; from < end; ++from) {
    if (kEscapeLetter[*from] != 0) {
      to = write_escape(to, *from);
    } else {
      *to++ = static_cast<char>(*from);
    }
  }
  return to;
}

// A string as the reader quotes it in messages: escapes as for debugging output.
std::string quoted_for_message(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(valid[i]);
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
          // C1 control characters (U+0080 to U+009F).
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(valid[i + 1]));
          out += buf;
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// A double as the reader shows it: the shortest digits that read back the same, laid out
// without an exponent (zeros padded as needed), with ".0" when it has no fraction.
std::string float_for_message(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 64> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  assert(ec == std::errc());
  const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exponent = 0;
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

namespace {

// Parses a text known to nest no deeper than kMaxJsonDepth. A failure names the reader's
// description and the position of the offending byte; `error_at` receives its offset.
Result<Json> parse_shallow(std::string_view text, std::size_t& error_at) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    std::string message = e.what();
    // Drop "[json.exception.parse_error.101] parse error at line 1, column 3: ": the position
    // is given the way the rest of the program words it.
    if (const auto colon = message.find(": "); message.starts_with("[json.exception") && colon != std::string::npos) {
      message.erase(0, colon + 2);
    }
    error_at = e.byte == 0 ? 0 : e.byte - 1;
    const auto [line, column] = line_column(text, error_at);
    return fail(message + " at line " + std::to_string(line) + " column " + std::to_string(column));
  } catch (const Json::exception& e) {
    error_at = text.size();
    return fail(std::string(e.what()));
  }
}

// Reads a valid JSON text in one pass, building the document as it goes, with an explicit stack
// of the containers still open. It accepts exactly the texts the full reader accepts, except a
// few it declines to keep itself simple (a byte order mark, a number too large or too small for
// a double, nesting deeper than kMaxJsonDepth): whatever it declines goes to the full reader,
// which reads the rare valid ones and words the error for the rest.
class ValidReader {
 public:
  explicit ValidReader(std::string_view text) : text_(text) {}

  // The document, or nullopt when the text is declined.
  std::optional<Json> read() {
    Json root;
    Json* slot = &root;
    while (slot != nullptr) {
      if (!value(*slot) || !next(slot)) return std::nullopt;
    }
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  bool at_end() const { return at_ == text_.size(); }
  char peek() const { return text_[at_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) ++at_;
  }

  // Reads one value into `slot`. A container that is not empty stays open for its members.
  bool value(Json& slot) {
    skip_space();
    if (at_end()) return false;
    switch (peek()) {
      case '[': return open(slot, Json::value_t::array, ']');
      case '{': return open(slot, Json::value_t::object, '}');
      case '"':
        if (!string_literal()) return false;
        slot = std::string(scratch_.data(), length_);
        return true;
      case 't': return literal("true", slot, true);
      case 'f': return literal("false", slot, false);
      case 'n': return literal("null", slot, nullptr);
      default: return number(slot);
    }
  }

  // After a value: finds the slot of the next one, closing the containers that end on the way;
  // nullptr when the document is complete.
  bool next(Json*& slot) {
    bool first = std::exchange(opened_, false);
    while (!open_.empty()) {
      Json& parent = *open_.back();
      if (!first) {
        skip_space();
        if (at_end()) return false;
        const char c = text_[at_++];
        if (c == (parent.is_array() ? ']' : '}')) {
          open_.pop_back();
          continue;
        }
        if (c != ',') return false;
      }
      first = false;
      if (parent.is_array()) {
        slot = &parent.get_ptr<Json::array_t*>()->emplace_back();
        return true;
      }
      slot = member(parent);
      return slot != nullptr;
    }
    slot = nullptr;
    return true;
  }

  bool open(Json& slot, Json::value_t type, char closing) {
    if (open_.size() == kMaxJsonDepth) return false;
    slot = Json(type);
    ++at_;
    skip_space();
    if (!at_end() && peek() == closing) {
      ++at_;
      return true;
    }
    open_.push_back(&slot);
    opened_ = true;
    return true;
  }

  // Reads a key and its colon. A repeated key keeps its first position; the value that follows
  // replaces the earlier one.
  Json* member(Json& object) {
    skip_space();
    if (at_end() || peek() != '"' || !string_literal()) return nullptr;
    skip_space();
    if (at_end() || peek() != ':') return nullptr;
    ++at_;
    const std::string_view key(scratch_.data(), length_);
    auto& members = *object.get_ptr<Json::object_t*>();
    for (auto& [name, value] : members) {
      if (name == key) return &value;
    }
    if (members.size() == members.capacity()) grow(members);
    return &members.emplace_back(std::string(key), nullptr).second;
  }

  // Makes room for more members by moving their values: the vector would copy them, whole
  // documents included, since a pair with a const key cannot move without risk of throwing.
  static void grow(Json::object_t& members) {
    Json::object_t grown;
    grown.reserve(std::max<std::size_t>(4, 2 * members.size()));
    for (auto& [name, value] : members) grown.emplace_back(name, std::move(value));
    members.swap(grown);
  }

  template <typename T>
  bool literal(std::string_view word, Json& slot, T value) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    slot = value;
    return true;
  }

  // Integers stay integers: unsigned when not negative, signed when negative, and a double only
  // beyond 64 bits, as with a fraction or an exponent.
  bool number(Json& slot) {
    const std::size_t start = at_;
    const bool negative = !at_end() && peek() == '-';
    if (negative) ++at_;
    if (at_end() || !is_digit(peek())) return false;
    std::uint64_t magnitude = 0;
    bool fits = true;
    if (peek() == '0') {
      ++at_;
    } else {
      for (; !at_end() && is_digit(peek()); ++at_) {
        const auto digit = static_cast<std::uint64_t>(peek() - '0');
        fits = fits && magnitude <= (UINT64_MAX - digit) / 10;
        magnitude = magnitude * 10 + digit;
      }
    }
    bool integer = true;
    if (!at_end() && peek() == '.') {
      integer = false;
      ++at_;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++at_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++at_;
      if (!digits()) return false;
    }
    if (integer && fits && !negative) {
      slot = magnitude;
      return true;
    }
    if (integer && fits && magnitude <= std::uint64_t{1} << 63) {
      slot = static_cast<std::int64_t>(~magnitude + 1);
      return true;
    }
    double value = 0;
    const char* const end = text_.data() + at_;
    const auto [stop, error] = std::from_chars(text_.data() + start, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return false;
    slot = value;
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // One or more digits.
  bool digits() {
    const std::size_t start = at_;
    while (!at_end() && is_digit(peek())) ++at_;
    return at_ > start;
  }

  // Reads the string literal that starts at the current quote into scratch_ (its first
  // length_ bytes). Plain stretches are copied eight bytes at a time, straight through, with
  // room kept at the end of the scratch for a whole block or the longest escape.
  bool string_literal() {
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* from = begin + at_ + 1;
    std::size_t used = 0;
    char* out = scratch_.data();
    for (;;) {
      if (scratch_.size() < used + 16) {
        scratch_.resize(2 * (used + 16));
        out = scratch_.data();
      }
      if (end - from >= 8) {
        std::uint64_t block;
        std::memcpy(&block, from, sizeof block);
        const std::size_t taken = decode_block(block, out, used);
        from += taken;
        if (taken == 8) continue;
      } else if (from == end) {
        return false;
      }
      const auto c = static_cast<unsigned char>(*from);
      if (c == '"') {
        at_ = static_cast<std::size_t>(from + 1 - begin);
        length_ = used;
        return true;
      }
      if (c == '\\') {
        const auto letter = static_cast<unsigned char>(from + 1 < end ? from[1] : 0);
        if (kUnescaped[letter] != 0) {
          out[used++] = kUnescaped[letter];
          from += 2;
          continue;
        }
        if (letter != 'u') return false;
        at_ = static_cast<std::size_t>(from + 2 - begin);
        if (!unicode_escape(used)) return false;
        from = begin + at_;
        continue;
      }
      if (c < 0x20) return false;
      std::size_t bad = 0;
      const std::size_t n = utf8_sequence(text_, static_cast<std::size_t>(from - begin), bad);
      if (n == 0) return false;
      std::memcpy(out + used, from, n);
      from += n;
      used += n;
    }
  }

  // Copies a block of a string literal to `out` at `used`, decoding the escapes of one letter
  // in it without going back to memory. Returns how many of its bytes it took: 8, or the index
  // of the first byte left to the caller (a quote, a control character, a byte from 0x80 up, a
  // \u escape or an escape cut by the end of the block).
  static std::size_t decode_block(std::uint64_t block, char* out, std::size_t& used) {
    std::memcpy(out + used, &block, sizeof block);
    std::uint64_t flags = escape_bytes(block) | (block & kHighBits);
    std::size_t taken = 0;
    while (flags != 0) {
      const std::size_t at = first_flagged(flags);
      used += at - taken;
      taken = at;
      if (at == 7 || byte_of(block, at) != '\\') return at;
      const char plain = kUnescaped[byte_of(block, at + 1)];
      if (plain == 0) return at;
      out[used++] = plain;
      taken = at + 2;
      if (taken == 8) return 8;
      flags &= ~std::uint64_t{0} << (8 * taken);
      const std::uint64_t rest = block >> (8 * taken);
      std::memcpy(out + used, &rest, sizeof rest);
    }
    used += 8 - taken;
    return 8;
  }

  static unsigned char byte_of(std::uint64_t block, std::size_t k) {
    return static_cast<unsigned char>(block >> (8 * k));
  }

  // The byte each escape letter other than 'u' stands for, or 0.
  static constexpr std::array<char, 0x100> kUnescaped = [] {
    std::array<char, 0x100> plain{};
    for (const auto& [letter, c] : {std::pair{'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'}, {'f', '\f'},
                                    {'n', '\n'}, {'r', '\r'}, {'t', '\t'}}) {
      plain[static_cast<unsigned char>(letter)] = c;
    }
    return plain;
  }();

  // The rest of a \u escape; a high surrogate must be followed by an escaped low one.
  bool unicode_escape(std::size_t& used) {
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (text_.substr(at_, 2) != "\\u") return false;
      at_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    char* to = scratch_.data() + used;
    if (code < 0x80) {
      to[0] = static_cast<char>(code);
      used += 1;
    } else if (code < 0x800) {
      to[0] = static_cast<char>(0xC0 | (code >> 6));
      to[1] = static_cast<char>(0x80 | (code & 0x3F));
      used += 2;
    } else if (code < 0x10000) {
      to[0] = static_cast<char>(0xE0 | (code >> 12));
      to[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      to[2] = static_cast<char>(0x80 | (code & 0x3F));
      used += 3;
    } else {
      to[0] = static_cast<char>(0xF0 | (code >> 18));
      to[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      to[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      to[3] = static_cast<char>(0x80 | (code & 0x3F));
      used += 4;
    }
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      code = code << 4 | digit;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<Json*> open_;  // containers still open; a parent does not move while a child is open
  bool opened_ = false;      // the last value opened a container that is not empty
  std::string scratch_;      // the last string read, with room to spare
  std::size_t length_ = 0;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  if (auto document = ValidReader(text).read()) return std::move(*document);
  std::size_t error_at = 0;
  const std::size_t deep_at = too_deep_at(text);
  if (deep_at == std::string_view::npos) return parse_shallow(text, error_at);
  // Read only up to the bracket that goes too deep, so that a syntax error earlier in the
  // text is reported first, as a reader going from left to right would. The head holds 512
  // open brackets and never parses: it fails either inside or at its end.
  auto head = parse_shallow(text.substr(0, deep_at), error_at);
  if (!head && error_at < deep_at) return head;
  const auto [line, column] = line_column(text, deep_at);
  return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels at line " + std::to_string(line) +
              " column " + std::to_string(column));
}

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_for_message(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted_for_message(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded value";
  }
  return "value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

bool is_valid_utf8(std::string_view bytes) { return utf8_valid(bytes); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  append_lossy_utf8(out, bytes);
  return out;
}

namespace {

// Appends `text`, valid UTF-8, with its escapes: counted first, so that `out` grows once and
// exactly; `quote` puts the quotation marks of a literal around it.
void append_escaped(std::string& out, std::string_view text, bool quote) {
  const std::size_t start = out.size();
  const std::size_t size = text.size() + escape_extra(text) + (quote ? 2 : 0);
  // A sized-to-fit buffer would be doubled by the next small append after a long string (a
  // response body), copying it whole while the old copy is still held. Room reserved and never
  // written costs no memory. The sixteen spare bytes take write_escaped's whole-block stores.
  const std::size_t needed = start + size + 16;
  if (needed > out.capacity()) reserve_large(out, std::max(2 * out.capacity(), needed + needed / 8));
  out.resize(needed);
  char* to = out.data() + start;
  if (quote) *to++ = '"';
  to = write_escaped(to, text);
  if (quote) *to++ = '"';
  assert(to == out.data() + start + size);
  out.resize(start + size);
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  if (utf8_valid(text)) return append_escaped(out, text, true);
  const std::string repaired = lossy_utf8(text);
  append_escaped(out, repaired, true);
}

void append_json_string_piece(std::string& out, std::string_view valid_utf8) {
  append_escaped(out, valid_utf8, false);
}

std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (first_.back() == '0') out_ += ',';
    first_.back() = '0';
  }
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_ += '{';
  first_ += '1';
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_ += '[';
  first_ += '1';
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  write_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  write_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::plain_string(std::string_view text) {
  assert(escape_extra(text) == 0 && utf8_valid(text));
  separate();
  const std::size_t needed = out_.size() + text.size() + 2;
  if (needed > out_.capacity()) reserve_large(out_, std::max(2 * out_.capacity(), needed + needed / 8));
  out_ += '"';
  out_.append(text);
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::optional_string(const std::string* text) { return text ? string(*text) : null(); }

JsonWriter& JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::number_signed(std::int64_t value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::number_double(double value) {
  separate();
  out_ += Json(value).dump();
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

JsonWriter& JsonWriter::value(const Json& json) { return raw(to_compact(json)); }

}  // namespace halvero
