#include "core/base/utf8.hpp"

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/core/plain_text_codecs.hpp"

namespace halvero {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string lossy(std::string_view bytes) {
  std::string out = "<";  // appends after what is there
  append_lossy_utf8(out, bytes);
  EXPECT_EQ(out.substr(0, 1), "<");
  return out.substr(1);
}

// Valid text of `size` bytes with two-, three- and four-byte characters among ASCII.
std::string valid_text(std::size_t size) {
  static const std::string pieces[] = {"abc", "\xC3\xA9", "de", "\xE2\x82\xAC", "f", "\xF0\x9F\x98\x80", "\n\""};
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += pieces[i % std::size(pieces)];
  while (text.size() > size || plain::lossy_utf8(text) != text) text.pop_back();
  text.resize(size, 'a');
  return text;
}

TEST(Utf8, SmallCasesMatchTheReplacementRules) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80z", "a" + kFffd + "z"},
      {"abc\xE2\x82", "abc" + kFffd},        // a character cut by the end
      {"abc\xF0\x9F\x98", "abc" + kFffd},    // a four-byte one
      {"abc\xF0", "abc" + kFffd},
      {"\xC0\xAF", kFffd + kFffd},          // an overlong lead, then a lone continuation
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},  // a surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xF1\x80\x80\xE1\x80\xC2", kFffd + kFffd + kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_valid(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

// The decoder validates 1 KiB blocks (and simdjson 64-byte ones inside them): every kind of bad
// sequence at every position near the ends of blocks, in texts that end there, just before and
// just after.
TEST(Utf8, BadBytesAtEveryPositionAroundBlockEdges) {
  const std::string bad[] = {"\x80", "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0\x80", "\xC0\xAF"};
  for (const std::size_t size : {std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{1024},
                                 std::size_t{1030}, std::size_t{2049}}) {
    const std::string base = valid_text(size);
    ASSERT_TRUE(utf8_valid(base));
    EXPECT_EQ(lossy(base), base);
    for (std::size_t at = 0; at < size; ++at) {
      const bool near_edge = size <= 65 || at % 1024 < 8 || at % 1024 > 1016 || at % 64 < 2 || at % 64 > 61;
      if (!near_edge) continue;
      for (const auto& sequence : bad) {
        std::string text = base;
        text.replace(at, std::min(sequence.size(), size - at), sequence);
        ASSERT_EQ(lossy(text), plain::lossy_utf8(text)) << "size " << size << " at " << at << " "
                                                        << testing::PrintToString(sequence);
        ASSERT_EQ(utf8_valid(text), plain::lossy_utf8(text) == text);
      }
    }
  }
}

// A character that straddles a block edge is kept whole, valid or not.
TEST(Utf8, CharactersAcrossBlockEdgesStayWhole) {
  const std::string characters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (const auto& character : characters) {
    for (std::size_t before = 1020; before <= 1024; ++before) {
      const std::string valid = std::string(before, 'a') + character + std::string(2000, 'b') + "\xFF";
      EXPECT_EQ(lossy(valid), plain::lossy_utf8(valid)) << before;
      // The same character cut short by a bad byte right after the edge.
      const std::string cut = std::string(before, 'a') + character.substr(0, character.size() - 1) + "\x41";
      EXPECT_EQ(lossy(cut), plain::lossy_utf8(cut)) << before;
    }
  }
}

TEST(Utf8, RandomBytesDecodeAsTheReferenceDoes) {
  std::mt19937 random(29);
  // Bytes drawn mostly from the ranges that make sequences, so that valid characters, cut ones
  // and bad ones all occur.
  const auto next_byte = [&random] {
    switch (random() % 4) {
      case 0: return static_cast<char>(0x20 + random() % 0x60);
      case 1: return static_cast<char>(0x80 + random() % 0x40);
      case 2: return static_cast<char>(0xC0 + random() % 0x40);
      default: return static_cast<char>(random() % 0x100);
    }
  };
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 4000, '\0');
    for (char& c : text) c = next_byte();
    // Long valid stretches too, so that valid blocks are copied whole beside decoded ones.
    if (round % 3 == 0) text.insert(random() % (text.size() + 1), valid_text(random() % 3000));
    ASSERT_EQ(lossy(text), plain::lossy_utf8(text)) << "round " << round;
  }
}

TEST(Utf8, IntoValidKeepsAValidBufferAndRepairsAnInvalidOne) {
  std::string valid = valid_text(5000);
  const char* buffer = valid.data();
  const std::string kept = into_valid_utf8(std::move(valid));
  EXPECT_EQ(kept.data(), buffer);
  EXPECT_EQ(kept, valid_text(5000));
  EXPECT_EQ(into_valid_utf8("ab\xE2\x82"), "ab" + kFffd);
  EXPECT_EQ(into_valid_utf8(""), "");
}

TEST(Utf8, IntoValidRepairsABodyOfSeveralSlicesAsTheReferenceDoes) {
  // A body decoded in 4 MiB slices whose memory is given back behind the decoding: characters and
  // cut sequences across each slice edge, bad bytes throughout.
  constexpr std::size_t kSlice = std::size_t{4} << 20;
  std::mt19937 random(7);
  std::string body(2 * kSlice + 4321, '\0');
  for (char& c : body) c = static_cast<char>(random() % 3 == 0 ? 0x80 + random() % 0x80 : 0x20 + random() % 0x5F);
  body.replace(kSlice - 2, 4, "\xF0\x9F\x98\x80");        // a whole character across the first edge
  body.replace(2 * kSlice - 1, 3, "\xE2\x82\x41");         // a cut one across the second
  const std::string expected = plain::lossy_utf8(body);
  EXPECT_EQ(into_valid_utf8(std::move(body)), expected);
}

}  // namespace
}  // namespace halvero
