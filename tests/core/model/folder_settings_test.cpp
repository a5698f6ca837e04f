/*
 * Checks the folder settings codec in both directions: JSON text goes through parsed() into
 * decode_folder_settings, and to_json turns the resulting record back into text. Both an object
 * form and a positional array form are read, but the written form is an object with a fixed key
 * order. The expected texts and error messages are compared in full, so a change in key order,
 * null handling or wording fails here.
 */
#include "core/model/folder_settings.hpp"

#include <gtest/gtest.h>

#include "tests/core/parsed_json.hpp"

namespace halvero {
namespace {

// Returns the word "decoded" on success, so an input that is wrongly accepted shows up as a plain
// text mismatch and error() is not read from a successful result.
std::string decode_error(std::string_view text) {
  auto settings = decode_folder_settings(parsed(text));
  return settings ? "decoded" : settings.error();
}

TEST(FolderSettingsCodec, EmptyObjectIsAllAbsentAndWritesEverySixKeys) {
  auto settings = decode_folder_settings(parsed("{}"));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(*settings, FolderSettings{});
  EXPECT_EQ(to_json(*settings),
            R"({"headers":[],"auth":null,"variables":{},"preScript":null,"postScript":null,"docs":null})");
}

// Keys are case sensitive: "PreScript" counts as unknown and preScript stays absent. An empty
// array leaves all six positions at their defaults, and [[],null] fills the first two with the
// same empty values.
TEST(FolderSettingsCodec, AcceptsOptionalFormsAndIgnoresUnknownKeys) {
  for (const char* text : {R"({"auth":null})", R"({"PreScript":"x","extra":[1]})", "[]", R"([[],null])"}) {
    auto settings = decode_folder_settings(parsed(text));
    ASSERT_TRUE(settings) << text << ": " << settings.error();
    EXPECT_EQ(*settings, FolderSettings{}) << text;
  }
}

// Four elements fill headers, auth, variables and preScript by position; the two missing at the
// end, postScript and docs, stay absent.
TEST(FolderSettingsCodec, ArrayFormTakesFieldsInDeclarationOrder) {
  auto settings = decode_folder_settings(parsed(R"([[{"name":"A","value":"1"}],{"kind":"none"},{"v":"x"},"pre"])"));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->headers, (std::vector<KeyValue>{{"A", "1", true}}));
  EXPECT_EQ(settings->auth, (Auth{"none", {}}));
  EXPECT_EQ(settings->variables, (StringMap{{"v", "x"}}));
  EXPECT_EQ(settings->preScript, "pre");
  EXPECT_FALSE(settings->postScript);
  EXPECT_FALSE(settings->docs);
}

TEST(FolderSettingsCodec, RejectsWithTheReadersMessages) {
  // Null is accepted for auth but not for headers or variables, which must be left out instead.
  // The last case has seven elements for six fields, hence "invalid length 7".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"headers":null})", "invalid type: null, expected a sequence"},
      {R"({"headers":[{"name":"A"}]})", "missing field `value`"},
      {R"({"auth":{}})", "missing field `kind`"},
      {R"({"auth":"basic"})", "invalid type: string \"basic\", expected struct Auth"},
      {R"({"variables":null})", "invalid type: null, expected a map"},
      {R"({"variables":{"port":8080}})", "invalid type: integer `8080`, expected a string"},
      {R"({"docs":true})", "invalid type: boolean `true`, expected a string"},
      {R"("settings")", "invalid type: string \"settings\", expected struct FolderSettings"},
      {R"([[],null,{},null,null,null,null])", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(decode_error(text), message) << text;
}

// An empty text is not the same as an absent one: docs "" is written as "", while the missing
// preScript becomes null. Map keys are written sorted, so b,a becomes a,b and z,k becomes k,z.
TEST(FolderSettingsCodec, WritesSortedVariablesAndEmptyTextsAndRoundTrips) {
  auto settings = decode_folder_settings(parsed(
      R"({"docs":"","variables":{"b":"2","a":"1"},"auth":{"kind":"apikey","params":{"z":"1","k":"v"}},)"
      R"("headers":[{"name":"X","value":"y","enabled":false}],"postScript":"post \"q\"\n"})"));
  ASSERT_TRUE(settings) << settings.error();
  const std::string text = to_json(*settings);
  EXPECT_EQ(text,
            R"({"headers":[{"name":"X","value":"y","enabled":false}],)"
            R"("auth":{"kind":"apikey","params":{"k":"v","z":"1"}},"variables":{"a":"1","b":"2"},)"
            R"("preScript":null,"postScript":"post \"q\"\n","docs":""})");
  auto again = decode_folder_settings(parsed(text));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *settings);
}

}  // namespace
}  // namespace halvero
