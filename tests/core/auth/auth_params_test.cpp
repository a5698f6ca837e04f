/*
 * Checks the small helpers that read auth settings, edit headers and query strings, percent-encode
 * text and make random alphanumeric text. Each test calls its helper directly and compares the
 * full result.
 */
#include "core/auth/auth_params.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/prepare/auth_error.hpp"

namespace halvero {
namespace {

TEST(AuthParams, TrimmedAndBlankIsAbsent) {
  // A no-break space counts as white space, so the second setting trims to nothing and is treated
  // as absent. Setting names are case-sensitive.
  const StringMap params{{"key", "  k \t"}, {"blank", " \u00A0 "}};
  EXPECT_EQ(auth_param(params, "key"), "k");
  EXPECT_EQ(auth_param(params, "blank"), std::nullopt);
  EXPECT_EQ(auth_param(params, "Key"), std::nullopt);
  auto missing = require_param(params, "blank", "API key");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "API key auth needs blank");
}

TEST(AuthParams, SetHeaderReplacesEveryCaseAndAppends) {
  std::vector<KeyValue> headers{{"authorization", "a", false}, {"Accept", "x"}, {"AUTHORIZATION", "b"}};
  // Both old spellings go, and the new header is added at the end instead of taking the place of
  // the first.
  set_header(headers, "Authorization", "new");
  EXPECT_EQ(headers, (std::vector<KeyValue>{{"Accept", "x"}, {"Authorization", "new", true}}));
}

TEST(AuthParams, AppendQueryParam) {
  // The last URL already has a question mark, so an ampersand is added even though its query is
  // empty.
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"http://h/p#frag", "api key", "a b", "http://h/p?api%20key=a%20b#frag"},
      {"http://h/p?x=1", "k", "v/+=", "http://h/p?x=1&k=v%2F%2B%3D"},
      {"http://h/p?", "k", "", "http://h/p?&k="},
  };
  for (const auto& [url, key, value, expected] : cases) EXPECT_EQ(append_query_param(url, key, value), expected);
}

TEST(AuthParams, PercentEncodeUnreserved) {
  // The accented letter is encoded as its two UTF-8 bytes, C3 and A9, in upper-case hex.
  EXPECT_EQ(percent_encode_unreserved("aZ09-._~ /+=\u00E9"), "aZ09-._~%20%2F%2B%3D%C3%A9");
}

TEST(AuthParams, RandomAlnumUsesTheWholeAlphabet) {
  // 3200 characters are drawn from 62, about 52 of each, so a letter missing by chance is
  // practically impossible.
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string text = random_alnum(16);
    ASSERT_EQ(text.size(), 16u);
    for (const char c : text) {
      ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << c;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_NE(random_alnum(16), random_alnum(16));
}

}  // namespace
}  // namespace halvero
