/*
 * Checks the parts of an OAuth 2 sign-in through the browser. authorization_url builds the page
 * address with the state and the optional PKCE challenge, and answer_redirect later reads the raw
 * HTTP request that comes back. Its answer holds the reply for the browser and an outcome; an
 * empty outcome means that the wait goes on. The outcome is a code, a state mismatch or an error.
 */
#include "core/auth/sign_in.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvero {
namespace {

// The mixed case lets the s7ate target below show that the state is compared exactly.
constexpr std::string_view kState = "S7aTe";

std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

TEST(Redirect, StrayRequestsGetNotFoundAndTheWaitGoesOn) {
  // A request with neither a code nor an error is stray, even under the right state. The codex
  // target shows that parameter names are compared whole, and the empty and cut-off requests have
  // no target to read.
  for (const std::string& request : {get("/favicon.ico"), get("/callback?state=S7aTe"), std::string(), std::string("GET"),
                                     get("/cb?codex=1")}) {
    const RedirectAnswer answer = answer_redirect(request, kState);
    EXPECT_EQ(answer.reply, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_FALSE(answer.outcome.has_value()) << request;
  }
}

TEST(Redirect, OnlyACodeUnderItsOwnStateSignsIn) {
  // The path isn't checked, only the query, and %2B in the code is decoded to a plus sign.
  const RedirectAnswer good = answer_redirect(get("/any/path?code=c%2B1&state=S7aTe"), kState);
  ASSERT_TRUE(good.outcome.has_value());
  EXPECT_EQ(std::get<RedirectCode>(*good.outcome).code, "c+1");
  const std::string html =
      "<!doctype html><meta charset=utf-8><title>Halvero</title><body style=\"font-family:system-ui;padding:40px\">"
      "<h2>Signed in.</h2><p>You can close this tab and go back to Halvero.</p></body>";
  // Content-Length counts the bytes of the page, so it follows the text above when that changes.
  EXPECT_EQ(good.reply, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html);

  // A missing state counts as a mismatch just like a wrong one. Unlike a stray request, it ends
  // the wait with an outcome.
  for (const char* target : {"/cb?code=c&state=other", "/cb?code=c", "/cb?code=c&state=s7ate"}) {
    const RedirectAnswer answer = answer_redirect(get(target), kState);
    ASSERT_TRUE(answer.outcome.has_value());
    EXPECT_TRUE(std::holds_alternative<StateMismatch>(*answer.outcome)) << target;
    EXPECT_NE(answer.reply.find("<h2>Sign-in failed.</h2><p>Go back to Halvero for details.</p>"), std::string::npos);
  }

  const RedirectAnswer denied = answer_redirect(get("/cb?error=access_denied"), kState);
  // The text is the error, a space and the description, so the space stays at the end when there
  // is no description.
  EXPECT_EQ(std::get<RedirectError>(*denied.outcome).text, "access_denied ");
  EXPECT_NE(denied.reply.find("Sign-in failed."), std::string::npos);
  // A code and an error together: the page says signed in, the sign-in fails with the error.
  const RedirectAnswer both = answer_redirect(get("/cb?code=c&state=S7aTe&error=e&error_description=d+x"), kState);
  EXPECT_EQ(std::get<RedirectError>(*both.outcome).text, "e d x");
  EXPECT_NE(both.reply.find("Signed in."), std::string::npos);
}

TEST(SignInSettings, RedirectPort) {
  // Zero is the result for a setting that isn't a port, and for no setting at all. 70000 is above
  // 65535 and gives 0; cut to 16 bits it would have become 4464.
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {
      {"8080", 8080}, {"+8080", 8080}, {" 9 ", 9}, {"70000", 0}, {"-1", 0}, {"word", 0}, {"+", 0}, {"", 0}};
  for (const auto& [setting, port] : cases) EXPECT_EQ(redirect_port({{"redirect_port", setting}}), port) << setting;
  EXPECT_EQ(redirect_port({}), 0);
}

TEST(SignInSettings, PkceChallengeOfTheKnownVerifier) {
  // This is the example pair of RFC 7636: the challenge is the SHA-256 of the verifier in URL-safe
  // base64 without padding, 43 characters for 32 bytes.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignInSettings, AuthorizationUrl) {
  // The address has a query and a fragment of its own. The query is kept in front and the new
  // parameters go before #top. The space already in the address becomes %20, while the one in the
  // added scope becomes a plus sign.
  const StringMap params{{"auth_url", "https://id.test/authorize?tenant=a b#top"}, {"scope", "read write"},
                         {"audience", "api"}};
  auto url = authorization_url(params, "app", "http://127.0.0.1:5/callback", "st", std::string("ch"));
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url,
            "https://id.test/authorize?tenant=a%20b&response_type=code&client_id=app&redirect_uri=http%3A%2F%2F127.0.0.1"
            "%3A5%2Fcallback&state=st&scope=read+write&audience=api&code_challenge=ch&code_challenge_method=S256#top");
  // Without a challenge both code_challenge parameters are left out, as are the unset scope and
  // audience.
  auto plain = authorization_url({{"auth_url", "http://id.test/auth"}}, "app", "u", "st", std::nullopt);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, "http://id.test/auth?response_type=code&client_id=app&redirect_uri=u&state=st");

  // The address is handed to the browser, so schemes other than http and https are refused by
  // name. A blank setting counts as missing, not as a bad URL.
  for (const auto& [setting, text] : std::vector<std::pair<std::string, std::string>>{
           {"file:///etc/passwd", "OAuth 2: bad auth_url: only http and https URLs are opened in the browser, not file:"},
           {"javascript:alert(1)",
            "OAuth 2: bad auth_url: only http and https URLs are opened in the browser, not javascript:"},
           {" ", "OAuth 2 authorization code auth needs auth_url"},
       }) {
    auto refused = authorization_url({{"auth_url", setting}}, "app", "u", "st", std::nullopt);
    ASSERT_FALSE(refused.ok()) << setting;
    EXPECT_EQ(refused.error().text(), text);
  }
  auto unparsable = authorization_url({{"auth_url", "not a url"}}, "app", "u", "st", std::nullopt);
  ASSERT_FALSE(unparsable.ok());
  // Only the start of the text is compared, which leaves the wording of the parse error free.
  EXPECT_EQ(unparsable.error().text().rfind("OAuth 2: bad auth_url: ", 0), 0u);
}

}  // namespace
}  // namespace halvero
