/*
 * Drives placeholder expansion from the bottom up: text is cut into segments, segments are
 * resolved into text plus a list of missing names, and auth params and whole requests go through
 * the same substitution. Most checks are tables run in a loop that prints the row's input on
 * failure. Generated values differ from run to run, so they are matched by shape or held between
 * two clock readings. The tests share no mutable state and can run in any order.
 */
#include "core/prepare/vars.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/base/base64.hpp"

namespace halvero {
namespace {

using Names = std::vector<std::string>;
using ::testing::MatchesRegex;

// The shape of a version 4 UUID in lower case: the third group starts with 4 and the fourth with
// 8, 9, a or b. MatchesRegex has to match the whole string, so the pattern needs no anchors.
constexpr const char* kUuidPattern = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(VarsScan, CutsTextIntoLiteralsAndPlaceholders) {
  using K = SegmentKind;
  // The empty name and "$env" are real keys here, so the rows below show that `{{}}` is looked up
  // like another name while `{{$env}}` stays unknown despite its entry.
  const Variables variables{{"a", "1"}, {"a.b", "2"}, {"", "empty"}, {"$env", "x"}};
  struct Case {
    const char* text;
    std::vector<TemplateSegment> segments;
  };
  // Names lose the white space around them, the no-break space U+00A0 included, but inner braces
  // stay. In "{{{a}}}" the first two braces open, the name is "{a", and the third closing brace is
  // left over as a literal.
  const Case cases[] = {
      {"", {}},
      {"plain", {{"plain", K::literal}}},
      {"Hello {{name", {{"Hello {{name", K::literal}}},
      {"x{{a}}y", {{"x", K::literal}, {"a", K::variable}, {"y", K::literal}}},
      // The first "}}" closes, whatever braces come before or after it.
      {"{{a}}}", {{"a", K::variable}, {"}", K::literal}}},
      {"{{{a}}}", {{"{a", K::unknown}, {"}", K::literal}}},
      {"{{a{{b}}", {{"a{{b", K::unknown}}},
      {"{{a.b}}", {{"a.b", K::variable}}},
      {"{{}}", {{"", K::variable}}},
      {"{{ \t$uuid\u00A0}}", {{"$uuid", K::dynamic}}},
      {"{{$UUID}}{{$RandomInt}}", {{"$UUID", K::unknown}, {"$RandomInt", K::unknown}}},
      // A `$` name is never looked up, even when the variables hold it.
      {"{{$env}}", {{"$env", K::unknown}}},
      {"{{b}} and {{a", {{"b", K::unknown}, {" and {{a", K::literal}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_template(c.text, &variables), c.segments) << c.text;
  }
  // The table may be left out; a plain name then comes out as unknown instead of as a variable.
  EXPECT_EQ(scan_template("{{a}}"), (std::vector<TemplateSegment>{{"a", K::unknown}}));
}

TEST(VarsResolveText, ReplacesAndReportsMissingNames) {
  struct Case {
    const char* text;
    Variables variables;
    const char* expected;
    Names missing;
  };
  // A missing name is written back trimmed, so "{{ user }}" becomes "{{user}}", and it is listed
  // once, at its first appearance: b, a, b, c reports b, a, c.
  const Case cases[] = {
      {"no placeholders here", {}, "no placeholders here", {}},
      {"", {}, "", {}},
      {"Hello {{name", {{"name", "ann"}}, "Hello {{name", {}},
      {"{{ user }}", {{"user", "ann"}}, "ann", {}},
      {"{{ user }}/{{user}}/{{user }}", {}, "{{user}}/{{user}}/{{user}}", {"user"}},
      {"{{b}}{{a}}{{b}}{{c}}", {}, "{{b}}{{a}}{{b}}{{c}}", {"b", "a", "c"}},
      {"[{{}}]", {}, "[{{}}]", {""}},
      {"{{$UUID}} {{$RandomInt}}", {}, "{{$UUID}} {{$RandomInt}}", {"$UUID", "$RandomInt"}},
      {"{{$env}}", {{"$env", "prod"}}, "{{$env}}", {"$env"}},
      {"{{a}}", {{"a", "{{b}}"}, {"b", "x"}}, "x", {}},
      // Unknown names inside values stay as written and are not reported.
      {"{{a}}", {{"a", "{{ b }}"}}, "{{b}}", {}},
      // A value that refers to itself is expanded nine times, then inserted as written.
      {"{{a}}", {{"a", "x{{a}}"}}, "xxxxxxxxxx{{a}}", {}},
      {"{{a}}}", {{"a", "v"}}, "v}", {}},
      {"{{a.b}}", {{"a.b", "dotted"}}, "dotted", {}},
  };
  for (const Case& c : cases) {
    const ResolvedText resolved = resolve_text(c.text, c.variables);
    EXPECT_EQ(resolved.text, c.expected) << c.text;
    EXPECT_EQ(resolved.missing, c.missing) << c.text;
  }
}

TEST(VarsDynamic, EachPlaceholderGetsAFreshValueOfItsShape) {
  // Both spellings sit in one text to show that two placeholders of one call do not share a value.
  // The '|' cannot occur in a UUID, so it splits the result cleanly.
  const std::string two = resolve_text("{{$uuid}}|{{ $random.uuid }}", {}).text;
  const std::string first = two.substr(0, two.find('|'));
  const std::string second = two.substr(two.find('|') + 1);
  EXPECT_THAT(first, MatchesRegex(kUuidPattern));
  EXPECT_THAT(second, MatchesRegex(kUuidPattern));
  EXPECT_NE(first, second);

  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string value = *dynamic_value("$randomInt");
    ASSERT_THAT(value, MatchesRegex("0|[1-9][0-9]{0,2}"));
    seen.insert(value);
  }
  // Uniform draws from 0 to 999 would give about 865 different values in 2000 tries, so 500 leaves
  // ample room for chance.
  EXPECT_GT(seen.size(), 500u);  // spread over the range, not one repeated number

  // Reading the clock on both sides keeps the check valid when a second boundary falls in between.
  const std::uint64_t before = unix_now_secs();
  const std::uint64_t stamp = std::stoull(*dynamic_value("$timestamp"));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, unix_now_secs());
  EXPECT_THAT(*dynamic_value("$isoTimestamp"), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  EXPECT_FALSE(dynamic_value("$UUID"));
  EXPECT_FALSE(dynamic_value("uuid"));
}

TEST(VarsDynamic, ValuesAreEvaluatedWhenExpandedAndNotPastTheDepthLimit) {
  const Variables variables{{"stamp", "t={{$timestamp}}"}};
  EXPECT_THAT(resolve_text("{{stamp}}", variables).text, MatchesRegex("t=[0-9]+"));
  EXPECT_THAT(resolve_value("{{$timestamp}}", variables, 8), MatchesRegex("[0-9]+"));
  // Depth 8 is the last that expands. This fits the self-referring value above: depths 0 to 8 give
  // nine expansions, and the value inserted as written at depth 9 adds the tenth x.
  EXPECT_EQ(resolve_value("{{$timestamp}}", variables, 9), "{{$timestamp}}");
}

TEST(VarsClock, CivilTimeAndInstantsBeforeTheEpoch) {
  // The rows sit on the edges of the leap rule: 2000 divides by 400 and has a 29 February, 2100
  // divides by 100 alone and has none. The last row is the final second that fits a four-digit
  // year.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951955199, "2000-03-01T23:59:59Z"},
      {1709164799, "2024-02-28T23:59:59Z"},
      {1709208000, "2024-02-29T12:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is not a leap year
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(iso_timestamp(seconds), expected) << seconds;

  using std::chrono::system_clock;
  // An instant before the epoch gives 0 instead of wrapping round to a huge unsigned number, and
  // part of a second is cut off, not rounded: 1999 ms is 1.
  EXPECT_EQ(seconds_since_epoch(system_clock::time_point{} - std::chrono::hours(24)), 0u);
  EXPECT_EQ(seconds_since_epoch(system_clock::time_point{} + std::chrono::milliseconds(1999)), 1u);
}

TEST(VarsBounded, ValuesThatMultiplyStopAtTheSubstitutionLimit) {
  // Ten values that each use the next ten times would need about a billion substitutions.
  Variables variables;
  for (int i = 0; i < 9; ++i) variables["v" + std::to_string(i)] = repeat("{{v" + std::to_string(i + 1) + "}}", 10);
  variables["v9"] = "x";
  const ResolvedText resolved = resolve_text("{{v0}} then {{nope}}", variables);
  const std::string& text = resolved.text;
  ASSERT_LT(text.size(), 2u * 1024 * 1024);
  const auto expanded = static_cast<std::size_t>(std::count(text.begin(), text.end(), 'x'));
  // Reaching an x takes a substitution of v9 and a share of those above it, so the count of x
  // stays under the limit. The lower bound shows that expansion did run on until the limit was
  // near.
  EXPECT_GT(expanded, 50'000u);
  EXPECT_LT(expanded, kMaxSubstitutions);
  // Each level leaves the rest of its value as written: the text's own value ends with the nine
  // uses of v1 that were never reached. Unknown names of the text itself are still reported.
  EXPECT_TRUE(text.ends_with(repeat("{{v1}}", 9) + " then {{nope}}")) << text.substr(text.size() - 200);
  EXPECT_EQ(resolved.missing, Names{"nope"});
}

TEST(VarsBounded, OutputStopsGrowingPastTheByteLimit) {
  const Variables variables{{"big", std::string(1024 * 1024, 'y')}, {"a", repeat("{{big}}", 100)}};
  // Eight copies make 8 MiB, still five bytes (the length of "{{a}}") short of the limit, so a
  // ninth goes in whole and 91 of the 100 uses remain. The comparison below is a plain == so that
  // a failure does not print megabytes.
  const ResolvedText resolved = resolve_text("{{a}}", variables);
  // Nine copies reach the limit (8 MiB past the text's own length); the tenth and later stay.
  EXPECT_TRUE(resolved.text == std::string(9 * 1024 * 1024, 'y') + repeat("{{big}}", 91))
      << resolved.text.size() << " bytes ending in " << resolved.text.substr(resolved.text.size() - 100);
}

TEST(VarsResolveParams, KeepsKindAndNames) {
  // "k" has a value, yet the param name "{{k}}" must stay: substitution touches param values, not
  // their names. The unknown password placeholder is kept as written.
  const Auth auth{"basic", {{"{{k}}", "{{user}}"}, {"password", "{{nope}}"}}};
  const Auth resolved = resolve_params(auth, {{"user", "ann"}, {"k", "key"}});
  EXPECT_EQ(resolved, (Auth{"basic", {{"{{k}}", "ann"}, {"password", "{{nope}}"}}}));
}

RequestSpec request_with(std::string url, std::vector<KeyValue> headers, std::optional<std::string> body = {}) {
  RequestSpec request;
  request.name = "r";
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

TEST(VarsResolveRequest, WithoutPlaceholdersOnlyUnusedHeadersGo) {
  RequestSpec request = request_with("http://h/x", {{"A", "1", true}, {"Off", "2", false}, {" \t", "3", true},
                                                    {"", "4", true}, {"B", "5", true}},
                                     "body");
  request.auth = Auth{"bearer", {{"token", "t"}}};
  const ResolvedRequest resolved = resolve_request(request, {});
  // Starting from a copy of the input makes the comparison cover the fields that must come through
  // unchanged, not just the headers.
  RequestSpec expected = request;
  expected.headers = {{"A", "1", true}, {"B", "5", true}};
  EXPECT_EQ(resolved.request, expected);
  EXPECT_TRUE(resolved.missing.empty());
  EXPECT_TRUE(resolved.encoded_credentials.empty());
}

TEST(VarsResolveRequest, ReportsEachMissingNameOnceInFieldOrder) {
  RequestSpec request = request_with("http://{{host}}/{{a}}", {{"X-{{h}}", "{{a}}{{v}}", true}, {"Off", "{{off}}", false}},
                                     "{{b}}{{host}}");
  request.method = "{{m}}";
  request.operationName = "{{op}}";
  request.preScript = "{{pre}}";
  request.auth = Auth{"basic", {{"username", "{{u}}"}, {"password", "{{p}}"}}};
  // The url gives host and a, the header name h, the body b; repeats of a and host add nothing.
  // The disabled header, method, operation name and script contribute no names.
  const ResolvedRequest resolved = resolve_request(request, {{"v", "ok"}});
  // Params go in ascending key order: password before username.
  EXPECT_EQ(resolved.missing, (Names{"host", "a", "h", "b", "p", "u"}));
  EXPECT_EQ(resolved.request.method, "{{m}}");
  EXPECT_EQ(resolved.request.operationName, "{{op}}");
  EXPECT_EQ(resolved.request.preScript, "{{pre}}");
  EXPECT_EQ(resolved.request.headers, (std::vector<KeyValue>{{"X-{{h}}", "{{a}}ok", true}}));
}

TEST(VarsResolveRequest, BasicCredentialsAreEncodedAfterResolution) {
  const Variables variables{{"user", "ann"}, {"pass", "s3cret"}};
  struct Case {
    const char* name;
    const char* value;
    std::string sent;
  };
  // Encoding needs a user and a password, split by a colon or by white space. A single word
  // without a colon is left alone, which also keeps base64 text from being encoded twice, since
  // its alphabet has no colon. The header name matches in any case but not with a leading space;
  // the scheme matches as "Basic" or "basic", not "BASIC".
  const Case cases[] = {
      {"Authorization", "Basic ann:s3cret", "Basic " + encode_base64("ann:s3cret")},
      {"authorization", "basic ann:s3cret", "Basic " + encode_base64("ann:s3cret")},
      {"AUTHORIZATION", "Basic {{user}}:{{pass}}", "Basic " + encode_base64("ann:s3cret")},
      {"Authorization", "Basic  ann   s3cret ", "Basic " + encode_base64("ann:s3cret")},
      {"Authorization", "Basic ann:", "Basic " + encode_base64("ann:")},
      {"Authorization", "Basic YW5uOnMzY3JldA==", "Basic YW5uOnMzY3JldA=="},
      {"Authorization", "Basic    ", "Basic    "},
      {"Authorization", "Basic ann ", "Basic ann "},
      {"Authorization", "BASIC ann:s3cret", "BASIC ann:s3cret"},
      {"Authorization", "Bearer a:b", "Bearer a:b"},
      {"Proxy-Authorization", "Basic ann:s3cret", "Basic ann:s3cret"},
      {" Authorization", "Basic ann:s3cret", "Basic ann:s3cret"},
  };
  for (const Case& c : cases) {
    const ResolvedRequest resolved = resolve_request(request_with("http://h/", {{c.name, c.value, true}}), variables);
    ASSERT_EQ(resolved.request.headers.size(), 1u);
    EXPECT_EQ(resolved.request.headers[0].value, c.sent) << c.name << ": " << c.value;
    const bool encoded = c.sent != c.value;
    EXPECT_EQ(resolved.encoded_credentials.size(), encoded ? 1u : 0u) << c.value;
  }
  const ResolvedRequest resolved =
      resolve_request(request_with("http://h/", {{"Authorization", "Basic {{user}} {{pass}}", true}}), variables);
  // The pair holds the plain text first and its encoded form second; the plain text has the colon
  // although the header was written with a space.
  EXPECT_EQ(resolved.encoded_credentials,
            (std::vector<EncodedCredential>{{"ann:s3cret", encode_base64("ann:s3cret")}}));
}

TEST(VarsResolveRequest, MissingNamesMessage) {
  EXPECT_EQ(missing_variables_message({"a", "b"}), "No value for {{a}}, {{b}} in this environment");
  EXPECT_EQ(missing_variables_message({""}), "No value for {{}} in this environment");
}

}  // namespace
}  // namespace halvero
