#include "core/base/text.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/base/white_space.hpp"

namespace halvero {
namespace {

TEST(TrimWhiteSpace, RemovesAsciiAndWideSpacesAtBothEndsOnly) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00A0\u3000a b\u2003\u0085", "a b"},
      {"\u2028x\u00A0y\u2029", "x\u00A0y"},
      // A lead byte of a wide space followed by something else is text, not space.
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // U+200B ZERO WIDTH SPACE is not white space
      {"\xC2\xA9 ", "\xC2\xA9"},        // the copyright sign shares the lead byte of U+00A0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_end(trim_start(c.text)), c.trimmed) << c.text;
  }
  EXPECT_EQ(trim_start("\u3000 a "), "a ");
  EXPECT_EQ(trim_end(" a\u3000 "), " a");
}

TEST(FindWhiteSpace, FindsWideSpacesAndSkipsLookAlikes) {
  EXPECT_EQ(find_white_space("ab\u2009c"), 2u);
  EXPECT_EQ(find_white_space("a b c", 2), 3u);
  EXPECT_EQ(find_white_space("\xC2\xA9\xE2\x80\x8B"), std::string_view::npos);
  EXPECT_EQ(white_space_at("a\u3000", 1), 3u);
  EXPECT_FALSE(holds_white_space("a-b"));
}

TEST(EqualIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equal_ignoring_ascii_case("content-type", "content-type "));
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));  // one apart from 'A' and 'a', not letters
  EXPECT_FALSE(equal_ignoring_ascii_case("\u00C9", "\u00E9"));
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_upper("get /a?x=é@`{"), "GET /A?X=é@`{");
  EXPECT_EQ(ascii_lower("POST /A?X=É[@"), "post /a?x=É[@");
}

TEST(SplitAt, KeepsEmptyPiecesAtEitherEnd) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_at("a.b", '.'), (Pieces{"a", "b"}));
  EXPECT_EQ(split_at("", '.'), (Pieces{""}));
  EXPECT_EQ(split_at(".a..", '.'), (Pieces{"", "a", "", ""}));
}

TEST(LfLineEnds, TurnsPairsIntoLineFeedsAndKeepsLoneReturns) {
  EXPECT_EQ(lf_line_ends("a\r\nb\r\n"), "a\nb\n");
  EXPECT_EQ(lf_line_ends("a\rb\r"), "a\rb\r");
  EXPECT_EQ(lf_line_ends("\r\r\n\n"), "\r\n\n");
}

}  // namespace
}  // namespace halvero
