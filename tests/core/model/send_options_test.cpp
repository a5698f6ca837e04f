/*
 * Decodes send options, client certificate records and WsOptions from JSON, and pins both the
 * values and the exact error texts. Most tests parse a literal text with parsed() and hand the
 * document to a decoder, whose result holds either the value or an error string. Records are
 * accepted as objects keyed by name or as arrays read by position, so both forms appear
 * throughout. The error tests are tables of input and full message, which makes the wording part
 * of what the decoders must keep.
 */
#include "core/model/send_options.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/parsed_json.hpp"

namespace halvero {
namespace {

// The seven required members, followed by `extra` (which starts with a comma when not empty).
std::string options_json(const std::string& extra = "") {
  // Because `extra` lands after the seven members, it can repeat one of them. With
  // `,"timeoutMs":-1` the text holds timeoutMs twice, 5000 and then -1, and the error cases rely
  // on the later value being the one decoded.
  return R"({"timeoutMs":5000,"followRedirects":false,"maxRedirects":3,"verifyTls":false,"http2":false,)"
         R"("maxBodyBytes":1024,"userAgent":"ua")" +
         extra + "}";
}

// Both members own their text, since many rows build the JSON at run time with options_json and a
// pointer into that temporary would dangle.
struct ErrorCase {
  std::string json;
  std::string message;
};

TEST(DefaultSendOptions, HoldsTheDocumentedDefaults) {
  // The byte limits are whole mebibytes: 104857600 is 100 * 1024 * 1024 and 52428800 is 50 * 1024
  // * 1024. The decoding tests below expect the same upload limit when the member is left out.
  const SendOptions options = default_send_options();
  EXPECT_EQ(options.timeoutMs, 30000u);
  EXPECT_TRUE(options.followRedirects);
  EXPECT_EQ(options.maxRedirects, 10u);
  EXPECT_TRUE(options.verifyTls);
  EXPECT_TRUE(options.http2);
  EXPECT_EQ(options.maxBodyBytes, 104857600u);
  EXPECT_EQ(options.userAgent, "Halvero/1.0.1");
  EXPECT_FALSE(options.proxy);
  EXPECT_TRUE(options.noProxy.empty());
  EXPECT_FALSE(options.caCertPath);
  EXPECT_EQ(options.maxUploadBytes, 52428800u);
  EXPECT_TRUE(options.clientCerts.empty());
}

TEST(DecodeSendOptions, RequiredMembersAloneTakeDefaultsForTheRest) {
  // Each of the seven values differs from its default (5000 against 30000, false against true, and
  // so on), so a decoder that returned the defaults without reading the document would fail here.
  auto options = decode_send_options(parsed(options_json()));
  // ASSERT rather than EXPECT: the lines below reach into the value, which exists only when
  // decoding succeeded.
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->timeoutMs, 5000u);
  EXPECT_FALSE(options->followRedirects);
  EXPECT_EQ(options->maxRedirects, 3u);
  EXPECT_FALSE(options->verifyTls);
  EXPECT_FALSE(options->http2);
  EXPECT_EQ(options->maxBodyBytes, 1024u);
  EXPECT_EQ(options->userAgent, "ua");
  EXPECT_FALSE(options->proxy);
  EXPECT_TRUE(options->noProxy.empty());
  EXPECT_FALSE(options->caCertPath);
  EXPECT_EQ(options->maxUploadBytes, 52428800u);
  EXPECT_TRUE(options->clientCerts.empty());
}

TEST(DecodeSendOptions, ReadsEveryOptionalMember) {
  // The two certificates use different forms in one array, the first an object and the second a
  // positional array. The `unknown` member must be ignored, even with null as its value. An upload
  // limit of 0 must stay 0 and not be taken for a missing member.
  auto options = decode_send_options(parsed(options_json(
      R"(,"proxy":"system","noProxy":["localhost",".internal"],"caCertPath":"/ca.pem","maxUploadBytes":0,)"
      R"("clientCerts":[{"host":"*.x","cert":"c.pem","key":null},["h",null,null,"p.pfx","pw"]],"unknown":null)")));
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->proxy, "system");
  EXPECT_EQ(options->noProxy, (std::vector<std::string>{"localhost", ".internal"}));
  EXPECT_EQ(options->caCertPath, "/ca.pem");
  EXPECT_EQ(options->maxUploadBytes, 0u);
  // A null and a missing member both end as nullopt: the first record has `"key":null` and no pfx
  // at all, the second has nulls in its second and third positions.
  EXPECT_EQ(options->clientCerts,
            (std::vector<ClientCert>{{"*.x", "c.pem", std::nullopt, std::nullopt, std::nullopt},
                                     {"h", std::nullopt, std::nullopt, "p.pfx", "pw"}}));

  // Null is allowed for these two because they are optional values, where it means none. Members
  // that fall back to a default, such as maxUploadBytes and noProxy, refuse null in the error
  // table below.
  auto no_proxy = decode_send_options(parsed(options_json(R"(,"proxy":null,"caCertPath":null)")));
  ASSERT_TRUE(no_proxy.ok()) << no_proxy.error();
  EXPECT_FALSE(no_proxy->proxy);
  EXPECT_FALSE(no_proxy->caCertPath);
}

TEST(DecodeSendOptions, AcceptsTheWholeUnsignedRange) {
  // The two large numbers are 2^64 - 1 and 2^32 - 1, the last that fit u64 and u32; one more of
  // either is an error in the table below. A zero body limit and an empty user agent are accepted
  // too, so being required does not mean being non-empty.
  auto options = decode_send_options(parsed(
      R"({"timeoutMs":18446744073709551615,"followRedirects":true,"maxRedirects":4294967295,"verifyTls":true,)"
      R"("http2":true,"maxBodyBytes":0,"userAgent":""})"));
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->timeoutMs, 18446744073709551615u);
  EXPECT_EQ(options->maxRedirects, 4294967295u);
}

TEST(DecodeSendOptions, AcceptsDocumentsBuiltInCode) {
  // These numbers come from C++ int literals and not from parsed text, so the decoder must accept
  // a nonnegative number however the document came to hold it.
  const Json built = {{"timeoutMs", 7}, {"followRedirects", true}, {"maxRedirects", 2},   {"verifyTls", true},
                      {"http2", false}, {"maxBodyBytes", 9},       {"userAgent", "agent"}, {"maxUploadBytes", 1}};
  auto options = decode_send_options(built);
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->timeoutMs, 7u);
  EXPECT_EQ(options->maxUploadBytes, 1u);
  EXPECT_FALSE(decode_send_options(Json{{"timeoutMs", -7}}).ok());
}

TEST(DecodeSendOptions, RejectsWithTheReadersMessages) {
  // Only userAgent, the last of the seven, is left out. An empty object is reported by its first
  // missing member instead, so the two rows together fix the order in which members are checked.
  const std::string required_but_agent =
      R"({"timeoutMs":1,"followRedirects":true,"maxRedirects":1,"verifyTls":true,"http2":true,"maxBodyBytes":1})";
  // Names are case-sensitive, so `TimeoutMs` counts as unknown and timeoutMs as missing. The way a
  // number is written decides its type: 3e4 is whole but still floating point, shown as 30000.0.
  // One past the u64 maximum is also read as floating point and gives a type error, while
  // 4294967296 stays an integer and is merely too large for u32, a value error. In array form, 6
  // elements fall short of the seven required, and 13 are one more than the twelve positions.
  const ErrorCase cases[] = {
      {"{}", "missing field `timeoutMs`"},
      {R"({"userAgent":"ua"})", "missing field `timeoutMs`"},
      {required_but_agent, "missing field `userAgent`"},
      {R"({"TimeoutMs":1})", "missing field `timeoutMs`"},
      {options_json(R"(,"maxUploadBytes":null)"), "invalid type: null, expected u64"},
      {options_json(R"(,"timeoutMs":30000.5)"), "invalid type: floating point `30000.5`, expected u64"},
      {options_json(R"(,"timeoutMs":30000.0)"), "invalid type: floating point `30000.0`, expected u64"},
      {options_json(R"(,"timeoutMs":3e4)"), "invalid type: floating point `30000.0`, expected u64"},
      {options_json(R"(,"timeoutMs":-1)"), "invalid value: integer `-1`, expected u64"},
      {options_json(R"(,"timeoutMs":"5")"), R"(invalid type: string "5", expected u64)"},
      {options_json(R"(,"timeoutMs":18446744073709551616)"),
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {options_json(R"(,"maxBodyBytes":-1)"), "invalid value: integer `-1`, expected usize"},
      {options_json(R"(,"maxBodyBytes":1.5)"), "invalid type: floating point `1.5`, expected usize"},
      {options_json(R"(,"maxRedirects":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {options_json(R"(,"maxRedirects":-1)"), "invalid value: integer `-1`, expected u32"},
      {options_json(R"(,"maxRedirects":2.5)"), "invalid type: floating point `2.5`, expected u32"},
      {options_json(R"(,"followRedirects":null)"), "invalid type: null, expected a boolean"},
      {options_json(R"(,"http2":1)"), "invalid type: integer `1`, expected a boolean"},
      {options_json(R"(,"userAgent":null)"), "invalid type: null, expected a string"},
      {options_json(R"(,"proxy":false)"), "invalid type: boolean `false`, expected a string"},
      {options_json(R"(,"noProxy":null)"), "invalid type: null, expected a sequence"},
      {options_json(R"(,"noProxy":[null])"), "invalid type: null, expected a string"},
      {options_json(R"(,"clientCerts":null)"), "invalid type: null, expected a sequence"},
      {options_json(R"(,"clientCerts":["h"])"), R"(invalid type: string "h", expected struct ClientCert)"},
      {options_json(R"(,"clientCerts":[{"cert":"c"}])"), "missing field `host`"},
      {R"("fast")", R"(invalid type: string "fast", expected struct SendOptions)"},
      {R"([])", "invalid length 0, expected struct SendOptions with 12 elements"},
      {R"([1,true,1,true,true,1])", "invalid length 6, expected struct SendOptions with 12 elements"},
      {R"([1,true,1,true,true,1,"ua",null,[],null,1,[],"x"])", "invalid length 13, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto options = decode_send_options(parsed(c.json));
    // A row that is wrongly accepted ends the test, since there would be no error to compare. A
    // wrong message only fails its own row, and the JSON text printed with it tells which row that
    // was.
    ASSERT_FALSE(options.ok()) << c.json;
    EXPECT_EQ(options.error(), c.message) << c.json;
  }
}

TEST(DecodeSendOptions, ArrayFormNeedsOnlyTheFirstSevenPositions) {
  // The positions are timeoutMs, followRedirects, maxRedirects, verifyTls, http2, maxBodyBytes and
  // userAgent. The five after them may be left off the end and then take their defaults.
  auto options = decode_send_options(parsed(R"([1,false,2,true,false,3,"ua"])"));
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->userAgent, "ua");
  EXPECT_EQ(options->maxUploadBytes, 52428800u);

  // All twelve positions are filled. The inner `["h"]` is a certificate record in array form, cut
  // short after the host, the one position it needs.
  auto full = decode_send_options(parsed(R"([1,false,2,true,false,3,"ua","pac:http://p",["a"],"ca",4,[["h"]]])"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->proxy, "pac:http://p");
  EXPECT_EQ(full->maxUploadBytes, 4u);
  EXPECT_EQ(full->clientCerts.at(0).host, "h");
}

TEST(DecodeClientCerts, RecordsAndTheirErrors) {
  auto only_host = decode_client_certs(parsed(R"([{"host":"api.x"}])"));
  ASSERT_TRUE(only_host.ok()) << only_host.error();
  EXPECT_EQ(*only_host, (std::vector<ClientCert>{{"api.x", {}, {}, {}, {}}}));

  // The outer value must be an array, so a lone record is refused even though it would be valid
  // inside one. An empty inner array lacks the required host, and six elements are one more than a
  // record has, even when the extra one is null.
  const ErrorCase cases[] = {
      {R"({"host":"h"})", "invalid type: map, expected a sequence"},
      {R"([{"host":null}])", "invalid type: null, expected a string"},
      {R"([{"host":"h","pfx":1}])", "invalid type: integer `1`, expected a string"},
      {R"([[]])", "invalid length 0, expected struct ClientCert with 5 elements"},
      {R"([["h",null,null,null,null,null]])", "invalid length 6, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected struct ClientCert"},
  };
  for (const auto& c : cases) {
    auto certs = decode_client_certs(parsed(c.json));
    ASSERT_FALSE(certs.ok()) << c.json;
    EXPECT_EQ(certs.error(), c.message) << c.json;
  }
}

TEST(DecodeWsOptions, EmptyObjectAndShortArrayTakeDefaults) {
  // The order is pingIntervalMs, autoReconnect, maxReconnects, maxMessageBytes, which is also the
  // order of the array form. None of them is required; 67108864 is 64 * 1024 * 1024.
  const WsOptions defaults{0, false, 5, 67108864};
  // The last two rows describe the same options, once as an object with its members out of order
  // and once as an array, and must decode alike. In them 0 reconnects is kept and not replaced by
  // the default of 5.
  const struct {
    const char* json;
    WsOptions expected;
  } cases[] = {
      {"{}", defaults},
      {"[]", defaults},
      {"[1000]", {1000, false, 5, 67108864}},
      {R"({"maxMessageBytes":1,"autoReconnect":true,"pingIntervalMs":2,"maxReconnects":0})", {2, true, 0, 1}},
      {"[2,true,0,1]", {2, true, 0, 1}},
  };
  for (const auto& c : cases) {
    auto options = decode_ws_options(parsed(c.json));
    ASSERT_TRUE(options.ok()) << c.json << ": " << options.error();
    EXPECT_EQ(*options, c.expected) << c.json;
  }
}

TEST(DecodeWsOptions, RejectsWithTheReadersMessages) {
  // Leaving a member out gives its default, but writing null for it is an error. A null fifth
  // element still counts towards the length, so that array is too long.
  const ErrorCase cases[] = {
      {R"({"autoReconnect":null})", "invalid type: null, expected a boolean"},
      {R"({"pingIntervalMs":null})", "invalid type: null, expected u64"},
      {R"({"maxMessageBytes":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"maxReconnects":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"[0,false,5,1,null]", "invalid length 5, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct WsOptions"},
  };
  for (const auto& c : cases) {
    auto options = decode_ws_options(parsed(c.json));
    ASSERT_FALSE(options.ok()) << c.json;
    EXPECT_EQ(options.error(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace halvero
