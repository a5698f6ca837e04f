/*
 * Checks that decode_env_doc() and write_env_doc() agree on the JSON form of an environment
 * document. Input is parsed first and then decoded into a result that holds either the document or
 * an error message. Accepted documents are written out again and compared as text, which makes the
 * order of members part of the check.
 */
#include "core/model/env_doc.hpp"

#include <gtest/gtest.h>

#include "tests/core/parsed_json.hpp"

namespace halvero {
namespace {

std::string written(const EnvDoc& doc) {
  std::string text;
  JsonWriter out(text);
  write_env_doc(out, doc);
  return text;
}

TEST(EnvDocCodec, KeepsVariableOrderAndValuesAndSortsEnvironments) {
  const char* input =
      R"({"names":["prod","dev"],)"
      R"("public":{"prod":{"z":"1","a":8080,"t":true},"$shared":{"v":null},"dev":{"obj":{"y":1,"x":[2]}}},)"
      R"("private":{}})";
  auto doc = decode_env_doc(parsed(input));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->names, (std::vector<std::string>{"prod", "dev"}));
  const std::string text = written(*doc);
  // The environments come out in byte order, "$shared" before "dev" before "prod", while the names
  // list and the variables inside an environment (z, a, t) keep the order of the input.
  EXPECT_EQ(text,
            R"({"names":["prod","dev"],)"
            R"("public":{"$shared":{"v":null},"dev":{"obj":{"y":1,"x":[2]}},"prod":{"z":"1","a":8080,"t":true}},)"
            R"("private":{}})");
  auto again = decode_env_doc(parsed(text));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *doc);
}

// The fields are taken by position: names, public, private.
TEST(EnvDocCodec, ArrayFormTakesTheThreeFields) {
  auto doc = decode_env_doc(parsed(R"([["dev"],{"dev":{"a":"1"}},{"dev":{"b":"2"}}])"));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(written(*doc), R"({"names":["dev"],"public":{"dev":{"a":"1"}},"private":{"dev":{"b":"2"}}})");
}

TEST(EnvDocCodec, RejectsWithTheReadersMessages) {
  // The first missing field is the one reported, so "{}" names only `names`. Short and long arrays
  // get different messages.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `names`"},
      {R"({"names":[],"private":{}})", "missing field `public`"},
      {R"({"names":[],"public":{}})", "missing field `private`"},
      {R"({"names":null,"public":{},"private":{}})", "invalid type: null, expected a sequence"},
      {R"({"names":[1],"public":{},"private":{}})", "invalid type: integer `1`, expected a string"},
      {R"({"names":[],"public":[],"private":{}})", "invalid type: sequence, expected a map"},
      {R"({"names":[],"public":{},"private":{"dev":"x"}})", "invalid type: string \"x\", expected a map"},
      {R"([[],{}])", "invalid length 2, expected struct EnvDoc with 3 elements"},
      {R"([[],{},{},{}])", "invalid length 4, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct EnvDoc"},
  };
  for (const auto& [text, message] : cases) {
    auto doc = decode_env_doc(parsed(text));
    // A document that decodes against expectation shows up as "decoded" in the mismatch, and
    // error() is read only after a failure.
    EXPECT_EQ(doc ? "decoded" : doc.error(), message) << text;
  }
}

}  // namespace
}  // namespace halvero
