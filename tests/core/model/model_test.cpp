/*
 * Checks the request record and the records nested in it: key/value entries, auth, assertions and
 * snippets. Most tests parse a JSON text, decode it and compare either the record or the exact
 * error message; others start from a record, write it and compare the text. Round-trip tests join
 * the two directions, so reader and writer must agree on defaults, absent values and order. The
 * last test calls the member writers directly inside an object that the caller opens and closes.
 */
#include "core/model/model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/parsed_json.hpp"

namespace halvero {
namespace {

// Collects the output of the list writer in a string so that tests can compare it with a literal.
// The writer holds on to text, so both live in this scope until the value is returned.
std::string written(const std::vector<KeyValue>& list) {
  std::string text;
  JsonWriter out(text);
  write_key_values(out, list);
  return text;
}

// One rejected input and the exact message it must give. Both pointers refer to string literals,
// so nothing here owns memory.
struct ErrorCase {
  const char* json;
  const char* message;
};

// Only method and url are required. The twelve written members include the empty lists headers,
// refs and forceRefs and the absent texts as null, while snippets, proto, importPaths, auth and
// asserts do not appear at all.
TEST(DecodeRequestSpec, MethodAndUrlAloneWriteBackTheTwelveAlwaysPresentMembers) {
  auto spec = decode_request_spec(parsed(R"({"method":"GET","url":"http://x"})"));
  ASSERT_TRUE(spec.ok()) << spec.error();
  RequestSpec expected;
  expected.method = "GET";
  expected.url = "http://x";
  EXPECT_EQ(*spec, expected);
  EXPECT_EQ(to_json(*spec),
            R"({"name":"","method":"GET","url":"http://x","headers":[],"body":null,"refName":null,"refs":[],)"
            R"("forceRefs":[],"preScript":null,"postScript":null,"description":null,"operationName":null})");
}

TEST(DecodeRequestSpec, RejectsWithTheReadersMessages) {
  // A missing field differs from a null one: headers may be left out, but null is not a sequence.
  // For arrays, the reported length is the position of the first required element that is absent.
  // Both [] and ["n"] give length 1, because name at position 0 has a default and method at
  // position 1 has none. With ["n","GET"] the missing element is url, so the length is 2.
  const ErrorCase cases[] = {
      {R"({})", "missing field `method`"},
      {R"({"name":"n"})", "missing field `method`"},
      {R"({"url":"u"})", "missing field `method`"},
      {R"({"method":"GET"})", "missing field `url`"},
      {R"({"Method":"GET","url":"u"})", "missing field `method`"},
      {R"({"method":"GET","url":"u","name":null})", "invalid type: null, expected a string"},
      {R"({"method":5,"url":"u"})", "invalid type: integer `5`, expected a string"},
      {R"({"method":"GET","url":"u","headers":null})", "invalid type: null, expected a sequence"},
      {R"({"method":"GET","url":"u","refs":null})", "invalid type: null, expected a sequence"},
      {R"({"method":"GET","url":"u","asserts":null})", "invalid type: null, expected a sequence"},
      {R"({"method":"GET","url":"u","snippets":{}})", "invalid type: map, expected a sequence"},
      {R"({"method":"GET","url":"u","refs":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"method":"GET","url":"u","body":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"method":"GET","url":"u","headers":[{"name":"a"}]})", "missing field `value`"},
      {R"({"method":"GET","url":"u","headers":["x"]})", R"(invalid type: string "x", expected struct KeyValue)"},
      {R"({"method":"GET","url":"u","headers":[{"name":"a","value":"b","enabled":null}]})",
       "invalid type: null, expected a boolean"},
      {R"({"method":"GET","url":"u","auth":{}})", "missing field `kind`"},
      {R"({"method":"GET","url":"u","auth":"basic"})", R"(invalid type: string "basic", expected struct Auth)"},
      {R"({"method":"GET","url":"u","auth":{"kind":"x","params":null}})", "invalid type: null, expected a map"},
      {R"({"method":"GET","url":"u","auth":{"kind":"x","params":{"a":1}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"method":"GET","url":"u","asserts":[{"target":"status"}]})", "missing field `op`"},
      {R"({"method":"GET","url":"u","asserts":[["status"]]})",
       "invalid length 1, expected struct Assertion with 4 elements"},
      {R"({"method":"GET","url":"u","snippets":[{"name":"s"}]})", "missing field `text`"},
      {R"({"method":"GET","url":"u","snippets":[["s"]]})", "invalid length 1, expected struct Snippet with 2 elements"},
      // The first faulty member in text order decides, before the missing fields are settled.
      {R"({"url":7,"method":null})", "invalid type: integer `7`, expected a string"},
      {R"({"refs":null,"url":"u"})", "invalid type: null, expected a sequence"},
      {R"("GET")", R"(invalid type: string "GET", expected struct RequestSpec)"},
      {R"(null)", "invalid type: null, expected struct RequestSpec"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct RequestSpec"},
      {R"([])", "invalid length 1, expected struct RequestSpec with 17 elements"},
      {R"(["n"])", "invalid length 1, expected struct RequestSpec with 17 elements"},
      {R"(["n","GET"])", "invalid length 2, expected struct RequestSpec with 17 elements"},
      {R"(["n","GET","u",[],null,null,[],[],null,null,null,null,[],null,[],null,[],"extra"])",
       "invalid length 18, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto spec = decode_request_spec(parsed(c.json));
    // ASSERT leaves the test at the first input that is wrongly accepted, because the next line
    // may read error() only from a failed result.
    ASSERT_FALSE(spec.ok()) << c.json;
    EXPECT_EQ(spec.error(), c.message) << c.json;
  }
}

// Null is allowed for the optional members and means the same as leaving them out. "URL":5 is
// skipped as an unknown key, since names are case sensitive; were it taken for url, its number
// would be rejected.
TEST(DecodeRequestSpec, AcceptsNullForOptionalsAndSkipsUnknownKeys) {
  auto spec = decode_request_spec(parsed(
      R"({"extra":{"deep":[1]},"method":"POST","url":"u","body":null,"refName":null,"proto":null,"auth":null,)"
      R"("preScript":null,"postScript":null,"description":null,"operationName":null,"URL":5})"));
  ASSERT_TRUE(spec.ok()) << spec.error();
  EXPECT_EQ(spec->method, "POST");
  EXPECT_FALSE(spec->body);
  EXPECT_FALSE(spec->proto);
  EXPECT_FALSE(spec->auth);
}

TEST(DecodeRequestSpec, ArrayFormTakesFieldsByPosition) {
  // Five elements reach as far as body; the remaining twelve take their defaults. The header is
  // positional as well, and with two elements its enabled flag becomes true.
  auto short_form = decode_request_spec(parsed(R"(["n","GET","u",[["h","v"]],"b"])"));
  ASSERT_TRUE(short_form.ok()) << short_form.error();
  EXPECT_EQ(short_form->name, "n");
  EXPECT_EQ(short_form->headers, (std::vector<KeyValue>{{"h", "v", true}}));
  EXPECT_EQ(short_form->body, "b");
  EXPECT_TRUE(short_form->refs.empty());

  // All 17 positions are filled, with distinct values in the text fields, so an exchange of
  // neighbours such as refName and the lists after it would be noticed. Auth and the assertion are
  // given as arrays too, which shows that the positional form works at each level.
  auto full = decode_request_spec(parsed(
      R"(["n","GET","u",[],null,"r",["a"],["b"],"pre","post","d","op",[["s","t"]],"p.proto",["inc"],)"
      R"(["apikey",{"key":"k"}],[["status","eq","200",false]]])"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->refName, "r");
  EXPECT_EQ(full->operationName, "op");
  EXPECT_EQ(full->snippets, (std::vector<Snippet>{{"s", "t"}}));
  EXPECT_EQ(full->importPaths, std::vector<std::string>{"inc"});
  EXPECT_EQ(full->auth, (Auth{"apikey", {{"key", "k"}}}));
  EXPECT_EQ(full->asserts, (std::vector<Assertion>{{"status", "eq", "200", false}}));
}

// A duplicate key is not an error: the first method, GET, is replaced by PUT, and the url between
// them is kept.
TEST(DecodeRequestSpec, RepeatedKeyTakesTheLastValue) {
  auto spec = decode_request_spec(parsed(R"({"method":"GET","url":"a","method":"PUT"})"));
  ASSERT_TRUE(spec.ok()) << spec.error();
  EXPECT_EQ(spec->method, "PUT");
}

TEST(DecodeKeyValue, EnabledDefaultsToTrueInBothForms) {
  // The flag is true when absent, in the object form as well as in a two-element array. In the
  // last row "Enabled":false is spelled with a capital, so it is ignored and the entry stays
  // enabled.
  const struct {
    const char* json;
    KeyValue expected;
  } cases[] = {
      {R"({"name":"a","value":"b"})", {"a", "b", true}},
      {R"({"value":"b","name":"a","enabled":false})", {"a", "b", false}},
      {R"(["a","b"])", {"a", "b", true}},
      {R"(["a","b",false])", {"a", "b", false}},
      {R"({"name":"","value":"","Enabled":false})", {"", "", true}},
  };
  for (const auto& c : cases) {
    auto entry = decode_key_value(parsed(c.json));
    ASSERT_TRUE(entry.ok()) << c.json << ": " << entry.error();
    EXPECT_EQ(*entry, c.expected) << c.json;
  }
  auto list = decode_key_values(parsed(R"([{"name":"a","value":"b"}])"));
  ASSERT_TRUE(list.ok());
  // The default is written out explicitly, so the text gains an enabled member that the input did
  // not have.
  EXPECT_EQ(written(*list), R"([{"name":"a","value":"b","enabled":true}])");
}

TEST(DecodeKeyValue, RejectsWithTheReadersMessages) {
  // Name and value are required at positions 0 and 1, so [] reports length 0 and ["a"] length 1,
  // while the count of three in the message includes the optional flag. Four elements are too
  // many, even when the first three are valid.
  const ErrorCase cases[] = {
      {R"({"name":"a"})", "missing field `value`"},
      {R"({})", "missing field `name`"},
      {R"([])", "invalid length 0, expected struct KeyValue with 3 elements"},
      {R"(["a"])", "invalid length 1, expected struct KeyValue with 3 elements"},
      {R"(["a","b",true,"x"])", "invalid length 4, expected fewer elements in array"},
      // An element that does not decode is reported before the length.
      {R"([1,"b",true,"x"])", "invalid type: integer `1`, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct KeyValue"},
  };
  for (const auto& c : cases) {
    auto entry = decode_key_value(parsed(c.json));
    ASSERT_FALSE(entry.ok()) << c.json;
    EXPECT_EQ(entry.error(), c.message) << c.json;
  }
  // The list decoder does not wrap a single entry into a list of one; an object in place of the
  // list is an error.
  auto not_a_list = decode_key_values(parsed(R"({"name":"a","value":"b"})"));
  ASSERT_FALSE(not_a_list.ok());
  EXPECT_EQ(not_a_list.error(), "invalid type: map, expected a sequence");
}

TEST(DecodeAuth, NullIsNoneAndParamsComeBackSorted) {
  // The result holds an optional, so there are two levels to check: ok() says whether decoding
  // succeeded, and the inner value says whether there is any auth. Null succeeds with an empty
  // inner value.
  auto none = decode_auth(Json(nullptr));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  auto kind_only = decode_auth(parsed(R"({"kind":"inherit"})"));
  // Both levels are tested before the double dereference below, as a successful result may still
  // hold no auth.
  ASSERT_TRUE(kind_only.ok() && *kind_only);
  EXPECT_TRUE((*kind_only)->params.empty());

  // Params arrive as b,a,B and are written as B,a,b, in byte order with uppercase first. Kind
  // comes before params whatever the input order was.
  auto sorted = decode_auth(parsed(R"({"params":{"b":"2","a":"1","B":"3"},"kind":"digest"})"));
  ASSERT_TRUE(sorted.ok() && *sorted) << sorted.error();
  std::string text;
  JsonWriter out(text);
  write_auth(out, **sorted);
  EXPECT_EQ(text, R"({"kind":"digest","params":{"B":"3","a":"1","b":"2"}})");

  // An empty array is not the same as null: it is read as an auth record whose first element, the
  // required kind, is missing.
  auto empty_array = decode_auth(parsed("[]"));
  ASSERT_FALSE(empty_array.ok());
  EXPECT_EQ(empty_array.error(), "invalid length 0, expected struct Auth with 2 elements");
}

// Target and op are given by name; value falls back to an empty text and enabled to true.
TEST(DecodeAssertion, ValueAndEnabledHaveDefaults) {
  auto spec = decode_request_spec(parsed(R"({"method":"GET","url":"u","asserts":[{"target":"status","op":"eq"}]})"));
  ASSERT_TRUE(spec.ok()) << spec.error();
  EXPECT_EQ(spec->asserts, (std::vector<Assertion>{{"status", "eq", "", true}}));
}

// Presence decides, not content: proto is set to an empty text and is still written as "", and an
// auth without params is written with an empty object. The empty lists snippets, importPaths and
// asserts leave no key behind, unlike headers, refs and forceRefs, which are written as [].
TEST(WriteRequestSpec, LeavesOutEmptyListsAndAbsentProtoAndAuth) {
  RequestSpec spec;
  spec.method = "GRPC";
  spec.url = "u";
  spec.proto = "";
  spec.auth = Auth{"none", {}};
  EXPECT_EQ(to_json(spec),
            R"({"name":"","method":"GRPC","url":"u","headers":[],"body":null,"refName":null,"refs":[],)"
            R"("forceRefs":[],"preScript":null,"postScript":null,"description":null,"operationName":null,)"
            R"("proto":"","auth":{"kind":"none","params":{}}})");
}

// All 17 members are set, so the text fixes the complete order, including where the five members
// that may be left out go when they are present.
TEST(WriteRequestSpec, WritesEveryMemberInDeclarationOrder) {
  RequestSpec spec;
  spec.name = "Get \"users\"";
  spec.method = "POST";
  spec.url = "https://x/{{id}}";
  spec.headers = {{"A", "1", true}, {"B", "2", false}};
  spec.body = "line1\nline2\t\x01";
  spec.refName = "users";
  spec.refs = {"a", "b"};
  spec.forceRefs = {"c"};
  spec.preScript = "pre.js";
  spec.postScript = "client.test()";
  spec.description = "d\\e";
  spec.operationName = "Op";
  spec.snippets = {{"s1", "{}"}};
  spec.proto = "svc.proto";
  spec.importPaths = {"protos"};
  // Given as z,a but written as a,z, since params are kept in a sorted map.
  spec.auth = Auth{"apikey", {{"z", "1"}, {"a", "2"}}};
  spec.asserts = {{"status", "eq", "200", true}, {"body", "exists", "", false}};
  EXPECT_EQ(to_json(spec),
            R"({"name":"Get \"users\"","method":"POST","url":"https://x/{{id}}",)"
            R"("headers":[{"name":"A","value":"1","enabled":true},{"name":"B","value":"2","enabled":false}],)"
            R"("body":"line1\nline2\t\u0001","refName":"users","refs":["a","b"],"forceRefs":["c"],)"
            R"js("preScript":"pre.js","postScript":"client.test()","description":"d\\e","operationName":"Op",)js"
            R"("snippets":[{"name":"s1","text":"{}"}],"proto":"svc.proto","importPaths":["protos"],)"
            R"("auth":{"kind":"apikey","params":{"a":"2","z":"1"}},)"
            R"("asserts":[{"target":"status","op":"eq","value":"200","enabled":true},)"
            R"({"target":"body","op":"exists","value":"","enabled":false}]})");
}

// Sets all the members for the round trip and mixes in values that are easy to lose: empty texts
// in optionals, empty strings inside lists, an entry with empty name and value, a two-byte UTF-8
// character and a control byte.
RequestSpec full_spec() {
  RequestSpec spec;
  spec.name = "n\xC3\xA9";
  spec.method = "GET";
  spec.url = "u";
  spec.headers = {{"h", "v", false}, {"", "", true}};
  spec.body = "";
  spec.refName = "r";
  spec.refs = {"x", ""};
  spec.forceRefs = {"y"};
  spec.preScript = "p";
  spec.postScript = "q";
  spec.description = "line\r\n\"quoted\"\x1f";
  spec.operationName = "";
  spec.snippets = {{"a", "b"}, {"", ""}};
  spec.proto = "f.proto";
  spec.importPaths = {"i", "j"};
  spec.auth = Auth{"oauth2", {{"grant", "client_credentials"}, {"scope", ""}}};
  spec.asserts = {{"t", "o", "v", false}};
  return spec;
}

// Three of the records are close to each other on purpose. The minimal one has its optionals
// absent, the next has the same optionals present but empty, and the last is the full one without
// auth and proto. If the writer or the reader mixed up absent with empty, one of them would come
// back different.
TEST(WriteRequestSpec, WrittenRecordsDecodeBackEqual) {
  std::vector<RequestSpec> cases;
  cases.push_back(full_spec());
  RequestSpec minimal;
  minimal.method = "M";
  minimal.url = "";
  cases.push_back(minimal);
  RequestSpec empty_optionals = minimal;
  empty_optionals.body = "";
  empty_optionals.refName = "";
  empty_optionals.preScript = "";
  empty_optionals.postScript = "";
  empty_optionals.description = "";
  empty_optionals.operationName = "";
  empty_optionals.proto = "";
  empty_optionals.auth = Auth{"", {}};
  cases.push_back(empty_optionals);
  RequestSpec no_auth = full_spec();
  no_auth.auth.reset();
  no_auth.proto.reset();
  cases.push_back(no_auth);

  for (const RequestSpec& spec : cases) {
    const std::string text = to_json(spec);
    auto back = decode_request_spec(parsed(text));
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, spec) << text;
    // Writing the decoded record again must give the same bytes, which also covers the order and
    // presence of keys that record equality cannot see.
    EXPECT_EQ(to_json(*back), text);
  }
}

TEST(WriteRequestSpec, DecodingThenWritingIsStable) {
  // These inputs are not in the written form, so they are not compared with the output themselves.
  // The first has empty lists and nulls that vanish on writing, the second is a 16-element array
  // that becomes an object with sorted params, and the third has reordered header keys and an
  // escaped character. After one pass the text must no longer change.
  const char* inputs[] = {
      R"({"url":"u","method":"GET","snippets":[],"importPaths":[],"asserts":[],"auth":null,"proto":null})",
      R"(["n","GET","u",[["a","b"]],null,null,[],[],null,null,null,null,[],"",[],["k",{"b":"1","a":"2"}]])",
      R"({"method":"GET","url":"u","headers":[{"enabled":false,"value":"v","name":"n"}],"body":"\u00e9\n"})",
  };
  for (const char* input : inputs) {
    auto first = decode_request_spec(parsed(input));
    ASSERT_TRUE(first.ok()) << input << ": " << first.error();
    const std::string once = to_json(*first);
    auto second = decode_request_spec(parsed(once));
    ASSERT_TRUE(second.ok()) << once;
    EXPECT_EQ(to_json(*second), once);
  }
}

// Byte 0xFF cannot occur in UTF-8, and E2 82 is a three-byte sequence cut short after two. Each is
// written as one replacement character, EF BF BD, so the output can still be parsed. The repair
// loses the original bytes, which is why the record read back is checked field by field and not
// against spec.
TEST(WriteRequestSpec, InvalidUtf8IsRepairedNotThrown) {
  RequestSpec spec;
  spec.method = "GET";
  spec.url = "u\xFF";
  spec.headers = {{"n\xE2\x82", "v", true}};
  const std::string text = to_json(spec);
  auto back = decode_request_spec(parsed(text));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->url, "u\xEF\xBF\xBD");
  EXPECT_EQ(back->headers.at(0).name, "n\xEF\xBF\xBD");
}

TEST(MemberWriters, SeparateFromTheMembersBeforeThem) {
  std::string text;
  JsonWriter out(text);
  // The member writers add a key and a value to an object that is already open, so the caller must
  // begin and end it.
  out.begin_object();
  // As a member writer this gives "auth":null for an absent value, whereas to_json on a request
  // leaves the key out. It is called first and again last, to show that a comma is placed only
  // where a member came before; the repeated key is written as asked.
  serialize_auth(out, std::nullopt);
  serialize_key_values(out, "shared", {});
  serialize_key_values(out, "public", {{"k", "v", false}});
  serialize_auth(out, Auth{"wsse", {{"user", "u"}}});
  out.end_object();
  EXPECT_EQ(text, R"({"auth":null,"shared":[],"public":[{"name":"k","value":"v","enabled":false}],)"
                  R"("auth":{"kind":"wsse","params":{"user":"u"}}})");
}

}  // namespace
}  // namespace halvero
