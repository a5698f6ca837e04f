/*
 * Checks both ends of an OAuth 2 token exchange without a network. token_request_spec builds the
 * POST from a form and the settings, and read_token_answer turns a status, a body and the current
 * time into a Token or an error text. Bodies and headers are compared in order, so the order of
 * fields is part of what is tested. The lifetime is read by expires_in_seconds and added to the
 * time passed in, which makes the expiry absolute.
 */
#include "core/auth/token_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/base64.hpp"

namespace halvero {
namespace {

// A request carries these two first; an Authorization header comes after them.
const std::vector<KeyValue> kFormHeaders = {{"Content-Type", "application/x-www-form-urlencoded", true},
                                            {"Accept", "application/json", true}};

TEST(TokenRequestSpec, ClientCredentialsInTheBodyOrInBasic) {
  // The scope shows the form encoding: a space becomes a plus sign, the star stays and the tilde
  // becomes %7E.
  const TokenForm form = {{"grant_type", "client_credentials"}, {"scope", "a b*~"}};
  struct Case {
    StringMap params;
    std::string body;
    std::optional<std::string> basic;  // the decoded credentials
  };
  // Credentials go into the body unless client_auth is exactly basic after trimming; Basic with a
  // capital still means the body. For the header each part is percent-encoded before the colon
  // joins them, so the secret s:/ e becomes s%3A%2F%20e and its own colon can't be taken for the
  // separator. With no id and secret only the colon is left. In the body a blank client_id drops
  // the secret too.
  const std::vector<Case> cases = {
      {{{"client_id", "my id"}, {"client_secret", "s:/ e"}, {"audience", "api"}},
       "grant_type=client_credentials&scope=a+b*%7E&client_id=my+id&client_secret=s%3A%2F+e&audience=api",
       std::nullopt},
      {{{"client_id", "id"}, {"client_secret", "s:/ e"}, {"client_auth", "Basic"}},
       "grant_type=client_credentials&scope=a+b*%7E&client_id=id&client_secret=s%3A%2F+e", std::nullopt},
      {{{"client_id", "id"}, {"client_secret", "s:/ e"}, {"client_auth", "basic"}},
       "grant_type=client_credentials&scope=a+b*%7E", "id:s%3A%2F%20e"},
      {{{"client_auth", " basic "}}, "grant_type=client_credentials&scope=a+b*%7E", ":"},
      {{{"client_id", "  "}, {"client_secret", "s"}}, "grant_type=client_credentials&scope=a+b*%7E", std::nullopt},
  };
  for (const Case& c : cases) {
    StringMap params = c.params;
    // The spaces around the address must be gone from the request's URL.
    params["token_url"] = " https://auth.test/token ";
    auto request = token_request_spec(form, params);
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url, "https://auth.test/token");
    EXPECT_EQ(request->body, c.body);
    std::vector<KeyValue> headers = kFormHeaders;
    if (c.basic) headers.push_back({"Authorization", "Basic " + encode_base64(*c.basic), true});
    EXPECT_EQ(request->headers, headers) << c.body;
  }
  auto missing = token_request_spec(form, {{"token_url", " "}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "OAuth 2 auth needs token_url");
}

TEST(TokenAnswer, Failures) {
  // A body that isn't JSON is read as a form, and this page then counts as one name without a
  // value. There is no error field in it, so the text falls back to the plain word error.
  const std::string html = "<html>" + std::string(300, 'x');
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string text;
  };
  // An error field fails the request even under status 200 with a token beside it. An empty
  // description leaves out the brackets, and an error that isn't a string is reported as the word
  // error. An access_token that is a number counts as missing.
  const std::vector<Case> cases = {
      {200, R"({"error":"authorization_pending","access_token":"t"})",
       "The token request failed: HTTP 200: authorization_pending"},
      {400, R"({"error":"invalid_client","error_description":"Bad secret"})",
       "The token request failed: HTTP 400: invalid_client (Bad secret)"},
      {400, R"({"error":"invalid_grant","error_description":""})", "The token request failed: HTTP 400: invalid_grant"},
      {401, R"({"error":5})", "The token request failed: HTTP 401: error"},
      {400, html, "The token request failed: HTTP 400: error"},
      {500, "[1,2]", "The token request failed: HTTP 500: error"},
      {204, "", "The token request failed: HTTP 204 with a body that isn't JSON: "},
      {200, R"({"token_type":"bearer"})", "The token request failed: The response has no access_token"},
      {200, R"({"access_token":5})", "The token request failed: The response has no access_token"},
      {200, "\"text\"", "The token request failed: The response has no access_token"},
  };
  for (const Case& c : cases) {
    auto token = read_token_answer(c.status, c.body, 1000);
    ASSERT_FALSE(token.ok()) << c.body;
    EXPECT_EQ(token.error().text(), c.text);
  }
  // Separators alone give no form fields either, so the body is unreadable both ways and is quoted
  // in the text.
  auto unreadable = read_token_answer(502, "&&&", 0);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().text(), "The token request failed: HTTP 502 with a body that isn't JSON: &&&");
}

TEST(TokenAnswer, JsonAndFormAnswers) {
  struct Case {
    std::string body;
    Token token;
  };
  // The time passed in is 1000, so a lifetime of 3600 expires at 4600. A missing token_type
  // becomes Bearer, but an empty one stays empty. Optional members of the wrong type are dropped
  // without failing the answer, an empty access_token is accepted, and in a form the last of two
  // equal names wins.
  const std::vector<Case> cases = {
      {R"({"access_token":"a","token_type":"mac","expires_in":3600,"refresh_token":"r","scope":"s","x":1})",
       {"a", "mac", 4600, "r", "s"}},
      {R"({"access_token":"","expires_in":"+60","refresh_token":7,"scope":null})", {"", "Bearer", 1060, {}, {}}},
      {R"({"access_token":"a","token_type":"","expires_in":3600.0})", {"a", "", {}, {}, {}}},
      {"access_token=a%2Fb&token_type=bearer&expires_in=3600&scope=x+y&access_token=c", {"c", "bearer", 4600, {}, "x y"}},
  };
  for (const Case& c : cases) {
    auto token = read_token_answer(200, c.body, 1000);
    ASSERT_TRUE(token.ok()) << c.body;
    EXPECT_EQ(*token, c.token) << c.body;
  }
  // Adding 1000 to the largest 64-bit value would wrap round to 999, long past. The sum stops at
  // the largest value instead.
  auto huge = read_token_answer(200, R"({"access_token":"a","expires_in":18446744073709551615})", 1000);
  ASSERT_TRUE(huge.ok());
  EXPECT_EQ(huge->expires_at, 18446744073709551615u);
}

TEST(TokenAnswer, ExpiresIn) {
  // A number must be a whole one that isn't negative, so 3600.0 gives nothing. A string may have
  // one plus sign and leading zeros but no spaces, minus or unit, and 18446744073709551616 is one
  // more than 64 bits hold.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"3600", 3600},   {"0", 0},          {"\"+60\"", 60},  {"\"0060\"", 60},  {"3600.0", std::nullopt},
      {"-5", std::nullopt}, {"\"-5\"", std::nullopt}, {"\" 60\"", std::nullopt}, {"\"3600s\"", std::nullopt},
      {"\"+\"", std::nullopt}, {"\"\"", std::nullopt}, {"\"18446744073709551616\"", std::nullopt},
      {"true", std::nullopt},  {"null", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    const Json value = Json::parse(text);
    EXPECT_EQ(expires_in_seconds(&value), seconds) << text;
  }
  // A null pointer is accepted and gives no lifetime.
  EXPECT_EQ(expires_in_seconds(nullptr), std::nullopt);
}

}  // namespace
}  // namespace halvero
