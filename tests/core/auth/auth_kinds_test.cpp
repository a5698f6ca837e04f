/*
 * Checks that apply_auth turns an Auth, a kind name with string settings, into headers or query
 * parameters on a RequestSpec, or refuses it with a text. Each test builds its request with
 * request_with, passes the body separately and fixes the clock at kNow, so dates can be compared
 * as text. Refused auths go through failure, which also checks that the request was left as it
 * was. Nonces are random, so the WSSE and OAuth 1 tests match a shape, and the WSSE test
 * recomputes the digest from the nonce it reads back.
 */
#include "core/auth/auth_kinds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/prepare/hashes.hpp"

namespace halvero {
namespace {

using namespace std::chrono;

// The tests below spell this moment out as 2024-03-05T07:08:09Z and as 1709622489 Unix seconds, so
// all three must change together.
const system_clock::time_point kNow = sys_days{2024y / March / 5} + 7h + 8min + 9s;

RequestSpec request_with(std::vector<KeyValue> headers = {}, std::string url = "https://api.example/items") {
  RequestSpec request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

// Returns the refusal text. A refusal must leave the request equal to its copy, so a kind has to
// check its settings before it edits anything; X-Kept gives the comparison a header to lose.
std::string failure(const Auth& auth) {
  RequestSpec request = request_with({{"X-Kept", "1"}});
  const RequestSpec before = request;
  auto applied = apply_auth(request, "", auth, kNow);
  EXPECT_EQ(request, before) << auth.kind;
  return applied ? "<applied>" : applied.error().text();
}

TEST(AuthKinds, Refusals) {
  // The order of the kinds is part of the message. ntlm is not in the list because it gets a text
  // of its own.
  const std::string known = "(use apikey, digest, oauth2, aws, oauth1, wsse, inherit, none)";
  // Kind names are matched exactly, so capitals or a leading space make a kind unknown. When
  // several settings are missing the first one in a fixed order is named: AWS with only access_key
  // and region lacks secret_key and service, and the text names secret_key.
  const std::pair<Auth, std::string> cases[] = {
      {{"APIKEY", {}}, "Unknown auth type \"APIKEY\" " + known},
      {{" apikey", {}}, "Unknown auth type \" apikey\" " + known},
      {{"basic", {}}, "Unknown auth type \"basic\" " + known},
      {{"NTLM", {}}, "Unknown auth type \"NTLM\" " + known},
      {{"ntlm", {}},
       "NTLM isn't supported: it needs one connection kept open across three requests, which Halvero's engine "
       "doesn't do yet"},
      {{"apikey", {{"key", "  "}}}, "API key auth needs key"},
      {{"apikey", {{"key", "k"}, {"in", "Header"}}}, "API key auth: in= must be header or query, not Header"},
      {{"aws", {{"secret_key", "s"}}}, "AWS auth needs access_key"},
      {{"aws", {{"access_key", "a"}, {"region", "r"}}}, "AWS auth needs secret_key"},
      {{"aws", {{"access_key", "a"}, {"secret_key", "s"}}}, "AWS auth needs service"},
      {{"aws", {{"access_key", "a"}, {"secret_key", "s"}, {"service", "x"}}}, "<applied>"},
      {{"oauth1", {{"consumer_secret", "s"}}}, "OAuth 1 auth needs consumer_key"},
      {{"oauth1", {{"consumer_key", "k"}, {"signature_method", "RSA-SHA1"}}},
       "OAuth 1: signature method RSA-SHA1 isn't supported (HMAC-SHA1, HMAC-SHA256, PLAINTEXT)"},
      {{"wsse", {{"password", "p"}}}, "WSSE auth needs username"},
  };
  for (const auto& [auth, text] : cases) {
    // failure expects an unchanged request, so the auth that does apply needs its own branch. It
    // also shows that AWS auth can do without a region.
    if (text == "<applied>") {
      RequestSpec request = request_with();
      EXPECT_TRUE(apply_auth(request, "", auth, kNow));
    } else {
      EXPECT_EQ(failure(auth), text) << auth.kind;
    }
  }
}

TEST(AuthKinds, KindsWithoutAnEffectChangeNothing) {
  for (const char* kind : {"digest", "oauth2", "inherit", "none"}) {
    // These kinds succeed instead of refusing, and an Authorization header that is already there
    // stays.
    RequestSpec request = request_with({{"Authorization", "kept"}});
    const RequestSpec before = request;
    EXPECT_TRUE(apply_auth(request, "", Auth{kind, {{"username", "u"}}}, kNow));
    EXPECT_EQ(request, before) << kind;
  }
}

TEST(AuthKinds, ApiKeyInHeaderOrQuery) {
  RequestSpec header = request_with({{"x-api-key", "old", false}, {"Accept", "*/*"}});
  // The name is trimmed and then replaces x-api-key whatever its case, with the new header at the
  // end. A blank value is sent as an empty one, while a blank key is refused.
  ASSERT_TRUE(apply_auth(header, "", Auth{"apikey", {{"key", " X-Api-Key "}, {"value", "   "}}}, kNow));
  EXPECT_EQ(header.headers, (std::vector<KeyValue>{{"Accept", "*/*"}, {"X-Api-Key", ""}}));

  RequestSpec query = request_with({}, "https://api.example/items?page=2#top");
  ASSERT_TRUE(apply_auth(query, "", Auth{"apikey", {{"key", "api key"}, {"value", "s e"}, {"in", "query"}}}, kNow));
  // The parameter goes after page=2 and before #top, and its spaces become %20, not a plus sign.
  EXPECT_EQ(query.url, "https://api.example/items?page=2&api%20key=s%20e#top");
  EXPECT_TRUE(query.headers.empty());
}

TEST(AuthKinds, WsseDigestOverNonceCreatedAndPassword) {
  RequestSpec request = request_with({{"authorization", "old", false}});
  // No password is given, which is not an error: the digest is then taken over the nonce and the
  // date alone.
  ASSERT_TRUE(apply_auth(request, "", Auth{"wsse", {{"username", "bob"}}}, kNow));
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[1], (KeyValue{"Authorization", "WSSE profile=\"UsernameToken\""}));
  const std::regex shape(
      R"re(UsernameToken Username="bob", PasswordDigest="([^"]+)", Nonce="([^"]+)", Created="2024-03-05T07:08:09Z")re");
  std::smatch parts;
  ASSERT_EQ(request.headers[0].name, "X-WSSE");
  ASSERT_TRUE(std::regex_match(request.headers[0].value, parts, shape)) << request.headers[0].value;
  // The header carries the nonce in base64, but the digest is taken over the 16 decoded
  // characters.
  auto nonce = decode_base64(parts[2].str());
  ASSERT_TRUE(nonce);
  EXPECT_TRUE(std::regex_match(*nonce, std::regex("[A-Za-z0-9]{16}")));
  // The raw SHA-1 bytes are encoded, not their hex text.
  EXPECT_EQ(parts[1].str(), encode_base64(sha1_digest(*nonce + "2024-03-05T07:08:09Z")));
}

TEST(AuthKinds, OAuth1HeaderOrderAndPlaintext) {
  // Reads the last header, which relies on the Authorization header being appended after those
  // passed in.
  auto header_of = [](std::vector<KeyValue> headers, const StringMap& params, std::string_view body) {
    RequestSpec request = request_with(std::move(headers));
    EXPECT_TRUE(apply_auth(request, body, Auth{"oauth1", params}, kNow));
    return request.headers.back().value;
  };
  // The realm comes first and loses its quotes, R "x" becoming R x, and keeps its space, while the
  // consumer key is percent-encoded to c%20k. The signature comes last, and HMAC-SHA1 is used when
  // no method is set.
  const std::string plain = header_of({}, {{"consumer_key", "c k"}, {"token", "t"}, {"realm", "R \"x\""}}, "");
  EXPECT_TRUE(std::regex_match(
      plain, std::regex(R"re(OAuth realm="R x", oauth_consumer_key="c%20k", oauth_nonce="[A-Za-z0-9]{16}", )re"
                        R"re(oauth_signature_method="HMAC-SHA1", oauth_timestamp="1709622489", oauth_version="1.0", )re"
                        R"re(oauth_token="t", oauth_signature="[A-Za-z0-9%]+")re")))
      << plain;

  // PLAINTEXT carries the key itself: no nonce or body changes it.
  const StringMap plaintext{{"consumer_key", "k"}, {"consumer_secret", "s&"}, {"signature_method", "PLAINTEXT"}};
  // The secret s& is encoded to s%26 and joined by & to an empty token secret, giving s%26&. The
  // header encodes that once more, which makes s%2526%26.
  EXPECT_NE(header_of({}, plaintext, "").find(R"(oauth_signature="s%2526%26")"), std::string::npos);
}

}  // namespace
}  // namespace halvero
