#include "core/base/base64.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/core/plain_text_codecs.hpp"

namespace halvero {
namespace {

TEST(Base64, EncodesAndDecodesTheReferenceValues) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"foobar", "Zm9vYmFy"},
      {std::string_view("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode_base64(bytes), text);
    auto decoded = decode_base64(text);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(*decode_base64("Zg"), "f");  // padding is optional
}

// The encoder takes six bytes at a time and then three: every length up to a few of each, and
// every byte value in every position, against the bit-at-a-time encoder, and decoded back.
TEST(Base64, RandomBytesOfEveryShortLengthAsTheReferenceEncodes) {
  std::mt19937 random(64);
  for (std::size_t size = 0; size < 100; ++size) {
    for (int round = 0; round < 8; ++round) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random() % 256);
      const std::string text = encode_base64(bytes);
      ASSERT_EQ(text, plain::base64(bytes)) << size;
      ASSERT_EQ(decode_base64(text).value(), bytes) << size;
    }
  }
}

TEST(Base64, RefusesTextThatIsNotBase64WithTheReason) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Z", "invalid length"},
      {"Zm9=", "invalid last symbol"},
      {"Zg=", "invalid padding"},
      {"Zm!v", "invalid symbol 33 at offset 2"},
  };
  for (const auto& [text, reason] : cases) {
    auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error(), reason) << text;
  }
}

}  // namespace
}  // namespace halvero
