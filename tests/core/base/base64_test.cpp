#include "core/base/base64.hpp"

#include <gtest/gtest.h>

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
