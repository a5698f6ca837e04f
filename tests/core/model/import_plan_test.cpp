/*
 * Checks the JSON forms of an import plan and of two smaller inputs beside it, the conflict policy
 * and the list of import files. Plans are decoded, written and decoded again, and must compare
 * equal. Rejected inputs go through one shared helper that turns a result into its error text,
 * which is then matched word for word. A fault deep inside a request, environment or folder
 * setting makes the decoding of the whole plan fail with the nested message.
 */
#include "core/model/import_plan.hpp"

#include <gtest/gtest.h>

#include "tests/core/parsed_json.hpp"

namespace halvero {
namespace {

// A template because the plan, policy and file list decoders return different result types; it
// needs only a truth test and error(). Success gives "decoded", which matches none of the expected
// messages, so a wrongly accepted input fails its case.
template <class Decode>
std::string decode_error(Decode decode, std::string_view text) {
  auto decoded = decode(parsed(text));
  return decoded ? "decoded" : decoded.error();
}

// The eight required members; tests splice in or replace members around them.
constexpr const char* kMinimalPlan =
    R"({"kind":"postman","name":"Shop","folders":[],"requests":[],"shared":[],"environments":[],)"
    R"("order":{},"warnings":[]})";

// Fills all nine members, so a round trip would reveal one that is dropped. The name contains
// quotes to exercise escaping, and the lists are short enough for the full text to be spelled out
// in the test below.
ImportPlan sample_plan() {
  ImportPlan plan;
  plan.kind = "postman";
  plan.name = "Shop \"v2\"";
  plan.folders = {"users", "users/admin"};
  RequestSpec spec;
  spec.method = "GET";
  spec.url = "{{base}}/users";
  plan.requests = {{"users/list.http", spec}};
  plan.shared = {{"base", "https://x", true}};
  // The two lists are the public and the private entries, in that order. One is filled and the
  // other empty, so swapping them would change the written text.
  plan.environments = {{"dev", {{"token", "t", false}}, {}}};
  // Inserted with "users" first, yet the empty key is written first because the map sorts its
  // keys. The name lists inside keep their given order: "list.http" stays before "admin".
  plan.order = {{"users", {"list.http", "admin"}}, {"", {"users"}}};
  plan.warnings = {"scripts were skipped"};
  FolderSettings settings;
  settings.variables = {{"id", "1"}};
  plan.folderSettings = {{"users", settings}};
  return plan;
}

// The written text is compared before it is read back. Equality after the round trip alone would
// not notice a renamed or reordered member, as long as the reader and the writer agreed with each
// other.
TEST(ImportPlanCodec, WritesMembersInOrderAndRoundTrips) {
  const ImportPlan plan = sample_plan();
  const std::string text = to_json(plan);
  EXPECT_EQ(text,
            R"({"kind":"postman","name":"Shop \"v2\"","folders":["users","users/admin"],)"
            R"("requests":[{"path":"users/list.http","spec":{"name":"","method":"GET","url":"{{base}}/users",)"
            R"("headers":[],"body":null,"refName":null,"refs":[],"forceRefs":[],"preScript":null,)"
            R"("postScript":null,"description":null,"operationName":null}}],)"
            R"("shared":[{"name":"base","value":"https://x","enabled":true}],)"
            R"("environments":[{"name":"dev","public":[{"name":"token","value":"t","enabled":false}],"private":[]}],)"
            R"("order":{"":["users"],"users":["list.http","admin"]},"warnings":["scripts were skipped"],)"
            R"("folderSettings":{"users":{"headers":[],"auth":null,"variables":{"id":"1"},)"
            R"("preScript":null,"postScript":null,"docs":null}}})");
  auto again = decode_import_plan(parsed(text));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, plan);
}

// folderSettings is the one member that is left out when empty. The reader must therefore treat
// its absence as an empty map, or plans without folder settings could not be read back equal.
TEST(ImportPlanCodec, EmptyFolderSettingsAreLeftOutAndReadBackEmpty) {
  ImportPlan plan = sample_plan();
  plan.folderSettings.clear();
  const std::string text = to_json(plan);
  EXPECT_EQ(text.find("folderSettings"), std::string::npos);
  auto again = decode_import_plan(parsed(text));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, plan);
}

// Unknown keys are placed at three depths: in the plan itself, in a request entry and in an
// environment entry. None of them may cause an error.
TEST(ImportPlanCodec, OrderComesBackInByteOrderAndUnknownKeysAreIgnored) {
  auto plan = decode_import_plan(parsed(
      R"({"kind":"k","name":"n","folders":[],"requests":[{"path":"a.http","spec":{"method":"GET","url":"u"},"x":1}],)"
      R"("shared":[],"environments":[{"name":"e","public":[],"private":[],"x":1}],"extra":null,)"
      R"("order":{"b":["2"],"a":["1"],"B":["0"]},"warnings":[]})"));
  ASSERT_TRUE(plan) << plan.error();
  std::string order;
  // Joins each key with its first name to make the iteration order visible in one string. front()
  // needs a non-empty list, which the input above provides for each key. Uppercase sorts before
  // lowercase in byte order, so b,a,B comes back as B,a,b.
  for (const auto& [path, names] : plan->order) order += path + "=" + names.front() + ";";
  EXPECT_EQ(order, "B=0;a=1;b=2;");
  EXPECT_EQ(plan->requests.at(0).path, "a.http");
  EXPECT_EQ(plan->environments.at(0).name, "e");
}

// Eight elements stop just before folderSettings, the ninth and last field, which then defaults to
// an empty map. With nine elements, the last one is read as that map, and its {} value is a valid
// set of folder settings.
TEST(ImportPlanCodec, ArrayFormNeedsTheEightRequiredFields) {
  auto eight = decode_import_plan(parsed(R"(["k","n",[],[],[],[],{},[]])"));
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_TRUE(eight->folderSettings.empty());
  auto nine = decode_import_plan(parsed(R"(["k","n",[],[],[],[],{},[],{"f":{}}])"));
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_EQ(nine->folderSettings.count("f"), 1u);
}

TEST(ImportPlanCodec, RejectsWithTheReadersMessages) {
  const std::string minimal = kMinimalPlan;
  // Cuts the closing brace off the minimal plan and appends one member, so the text stays valid
  // JSON. For a key already in the plan this makes a duplicate: with "folders":null the text holds
  // folders first as [] and then as null, and the later value is the one that causes the error.
  const auto with = [&](std::string member) { return minimal.substr(0, minimal.size() - 1) + "," + member + "}"; };
  // The first two cases are written out in full because a member has to be missing, which
  // appending cannot do. When both kind and name are absent, kind is the one reported. In array
  // form, seven elements lack the required eighth, warnings, and the message names the full count
  // of nine; ten elements are one too many and get the other length message.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"kind":"k","name":"n","folders":[],"requests":[],"shared":[],"environments":[],"order":{}})",
       "missing field `warnings`"},
      {R"({"folders":[],"requests":[],"shared":[],"environments":[],"order":{},"warnings":[]})",
       "missing field `kind`"},
      {with(R"("folders":null)"), "invalid type: null, expected a sequence"},
      {with(R"("folders":[1])"), "invalid type: integer `1`, expected a string"},
      {with(R"("order":[])"), "invalid type: sequence, expected a map"},
      {with(R"("order":{"a":[null]})"), "invalid type: null, expected a string"},
      {with(R"("warnings":"w")"), "invalid type: string \"w\", expected a sequence"},
      {with(R"("folderSettings":null)"), "invalid type: null, expected a map"},
      {with(R"("folderSettings":{"f":{"headers":null}})"), "invalid type: null, expected a sequence"},
      {with(R"("requests":[{"path":"a.http","spec":{"method":"GET"}}])"), "missing field `url`"},
      {with(R"("requests":[{"spec":{"method":"GET","url":"u"}}])"), "missing field `path`"},
      {with(R"("requests":[["a.http"]])"), "invalid length 1, expected struct PlannedRequest with 2 elements"},
      {with(R"("requests":[5])"), "invalid type: integer `5`, expected struct PlannedRequest"},
      {with(R"("environments":[{"name":"e","public":[]}])"), "missing field `private`"},
      {with(R"("environments":[["e",[],[],[]]])"), "invalid length 4, expected fewer elements in array"},
      {with(R"("environments":[["e",[]]])"), "invalid length 2, expected struct PlannedEnv with 3 elements"},
      {with(R"("shared":[{"name":"a"}])"), "missing field `value`"},
      {R"(["k","n",[],[],[],[],{}])", "invalid length 7, expected struct ImportPlan with 9 elements"},
      {R"(["k","n",[],[],[],[],{},[],{},null])", "invalid length 10, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct ImportPlan"},
  };
  // Each input is streamed into the failure text, and EXPECT lets the loop go on, so one run
  // reports all the failing rows.
  for (const auto& [text, message] : cases) EXPECT_EQ(decode_error(decode_import_plan, text), message) << text;
}

// A policy may be a bare string or an object whose single key is the word and whose value is null;
// both give the same enum value.
TEST(ConflictPolicyCodec, AcceptsTheThreeWordsAsStringsOrSingleKeyMaps) {
  const std::pair<const char*, ConflictPolicy> cases[] = {
      {R"("skip")", ConflictPolicy::skip},
      {R"("rename")", ConflictPolicy::rename},
      {R"("overwrite")", ConflictPolicy::overwrite},
      {R"({"overwrite":null})", ConflictPolicy::overwrite},
      {R"({"skip":null})", ConflictPolicy::skip},
  };
  for (const auto& [text, expected] : cases) {
    auto policy = decode_conflict_policy(parsed(text));
    ASSERT_TRUE(policy) << text << ": " << policy.error();
    EXPECT_EQ(*policy, expected) << text;
  }
}

TEST(ConflictPolicyCodec, RejectsWithTheReadersMessages) {
  // Words are case sensitive, so "Skip" is unknown. In the map form the value must be null, and
  // the map must have exactly one key: both {} and a two-key map give the same message. Other JSON
  // kinds, arrays included, are refused by type.
  const std::pair<const char*, const char*> cases[] = {
      {R"("Skip")", "unknown variant `Skip`, expected one of `skip`, `rename`, `overwrite`"},
      {R"({"merge":null})", "unknown variant `merge`, expected one of `skip`, `rename`, `overwrite`"},
      {R"({"overwrite":1})", "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"skip":null,"rename":null})", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {R"(["skip"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(decode_error(decode_conflict_policy, text), message) << text;
}

// The first element has its keys in reverse and the second is positional, yet both are written as
// objects with name before text.
TEST(ImportFileCodec, DecodesListsAndWritesNameThenText) {
  auto files = decode_import_files(parsed(R"([{"text":"a\nb","name":"x.json"},["y.bru","meta {}"]])"));
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, (std::vector<ImportFile>{{"x.json", "a\nb"}, {"y.bru", "meta {}"}}));
  std::string text;
  // The writer appends to the string it was given, so text must outlive it and can be read once
  // the call returns.
  JsonWriter out(text);
  write_import_files(out, *files);
  EXPECT_EQ(text, R"([{"name":"x.json","text":"a\nb"},{"name":"y.bru","text":"meta {}"}])");

  // Neither field has a default, so a missing text fails in both forms. A single file object
  // without the enclosing list is refused too.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"name":"x"}])", "missing field `text`"},
      {R"([["x"]])", "invalid length 1, expected struct ImportFile with 2 elements"},
      {R"([{"name":"x","text":null}])", "invalid type: null, expected a string"},
      {R"({"name":"x","text":""})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [input, message] : cases) EXPECT_EQ(decode_error(decode_import_files, input), message) << input;
}

}  // namespace
}  // namespace halvero
