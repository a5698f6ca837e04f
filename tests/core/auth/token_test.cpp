/*
 * Checks what happens to an OAuth 2 token once it has been fetched: the cache key made from the
 * settings, its place on a request, its stored JSON text and the TokenCache. The cache looks in
 * memory first and then asks the store, which keeps the token as JSON text in a keychain.
 * FakeKeychain counts the reads, so the tests can tell which of the two answered, and it can be
 * made to fail to show what each cache call does then.
 */
#include "core/auth/token.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/auth/keychain_token_store.hpp"

namespace halvero {
namespace {

TEST(TokenCacheKey, SevenSettingsMakeTheKey) {
  const StringMap base{{"token_url", "https://auth.test/token"}, {"client_id", "app"}, {"scope", "read"}};
  const std::string key = token_cache_key(base);
  EXPECT_EQ(key.rfind("oauth2-", 0), 0u);
  // Seven characters of prefix and 24 lower-case hex digits, whatever the length of the settings.
  EXPECT_EQ(key.size(), 7u + 24u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 7), std::string::npos);

  // Changes one setting in a fresh copy of the base, so each comparison depends on that setting
  // alone.
  auto with = [&](const std::string& name, const std::string& value) {
    StringMap changed = base;
    changed[name] = value;
    return token_cache_key(changed);
  };
  // These settings are left out of the key, so a token that is already cached is still found after
  // one of them changes, a new client_secret for example.
  for (const char* name : {"client_secret", "password", "token_prefix", "client_auth", "redirect_port", "pkce",
                           "refresh_token", "token_in"}) {
    EXPECT_EQ(with(name, "anything"), key) << name;
  }
  // Values are trimmed before they go into the key, so stray white space doesn't lead to a second
  // token.
  EXPECT_EQ(with("scope", "  read \t"), key);
  EXPECT_NE(with("grant", "client_credentials"), key);
  EXPECT_NE(with("username", "bob"), key);
  EXPECT_NE(with("audience", "api"), key);
  // The separators keep fields apart: moving text from one field to the next changes the key.
  EXPECT_NE(token_cache_key({{"grant", "a|b"}}), token_cache_key({{"grant", "a"}, {"token_url", "b"}}));
}

TEST(ApplyToken, HeaderOrQuery) {
  const Token bearer{"tok", "BEARER", {}, {}, {}};
  struct Case {
    StringMap params;
    Token token;
    std::string url;
    std::vector<KeyValue> headers;
  };
  // In the header the token replaces an old authorization entry of any case. The type BEARER is
  // written as Bearer, other types stay as they came, and an empty type sends the token alone with
  // no space before it. A token_prefix wins over the type. Only the exact word query moves the
  // token into the URL, and then the headers stay untouched, the old authorization entry included.
  const std::vector<Case> cases = {
      {{}, bearer, "http://h/p", {{"X", "1"}, {"Authorization", "Bearer tok"}}},
      {{}, {"tok", "MAC", {}, {}, {}}, "http://h/p", {{"X", "1"}, {"Authorization", "MAC tok"}}},
      {{}, {"tok", "", {}, {}, {}}, "http://h/p", {{"X", "1"}, {"Authorization", "tok"}}},
      {{{"token_prefix", " Token "}}, bearer, "http://h/p", {{"X", "1"}, {"Authorization", "Token tok"}}},
      {{{"token_in", "Query"}}, bearer, "http://h/p", {{"X", "1"}, {"Authorization", "Bearer tok"}}},
      {{{"token_in", "query"}}, bearer, "http://h/p?a=1&access_token=tok#frag",
       {{"authorization", "old", false}, {"X", "1"}}},
      {{{"token_in", "query"}, {"token_param", "my key"}}, {"a/b", "Bearer", {}, {}, {}},
       "http://h/p?a=1&my%20key=a%2Fb#frag", {{"authorization", "old", false}, {"X", "1"}}},
  };
  for (const Case& c : cases) {
    RequestSpec request;
    // Only the query rows start with a query and a fragment, which show that the token goes
    // between them.
    request.url = c.params.contains("token_in") && c.params.at("token_in") == "query" ? "http://h/p?a=1#frag"
                                                                                      : "http://h/p";
    request.headers = {{"authorization", "old", false}, {"X", "1"}};
    apply_oauth2_token(request, c.params, c.token);
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.headers, c.headers) << c.url;
  }
}

TEST(StoredToken, WrittenWithNullsAndReadBack) {
  // The quote in the token has to be escaped in the text and come back unchanged.
  const Token bare{"a\"b", "Bearer", {}, {}, {}};
  // Unset members are written as null and not left out, and the order of members is fixed because
  // the text is compared whole.
  EXPECT_EQ(token_to_json(bare),
            R"({"accessToken":"a\"b","tokenType":"Bearer","expiresAt":null,"refreshToken":null,"scope":null})");
  EXPECT_EQ(token_from_json(token_to_json(bare)), bare);
  // The largest 64-bit expiry must come back exactly, which a floating-point number couldn't do.
  const Token full{"t", "mac", 18446744073709551615u, "r", "read write"};
  EXPECT_EQ(token_from_json(token_to_json(full)), full);
  // Another order, white space, a member of a newer version, and optional members left out.
  EXPECT_EQ(token_from_json(" {\"scope\":\"s\", \"extra\":[1],\n\"tokenType\":\"T\",\"accessToken\":\"x\"} "),
            (Token{"x", "T", {}, {}, "s"}));
}

TEST(StoredToken, RejectsWhatTheWriterCouldNotHaveWritten) {
  // Both accessToken and tokenType are required strings, and expiresAt must be a whole number from
  // 0 up that fits in 64 bits. A repeated member is refused even if the first one was null, and so
  // is text after the object. One bad member rejects the whole token; it isn't loaded in part.
  for (const char* text : {
           R"({"accessToken":"x"})",
           R"({"tokenType":"Bearer"})",
           R"({"accessToken":"x","tokenType":"B","expiresAt":-1})",
           R"({"accessToken":"x","tokenType":"B","expiresAt":1.5})",
           R"({"accessToken":"x","tokenType":"B","expiresAt":"60"})",
           R"({"accessToken":"x","tokenType":"B","expiresAt":18446744073709551616})",
           R"({"accessToken":1,"tokenType":"B"})",
           R"({"accessToken":"x","tokenType":"B","scope":5})",
           R"({"accessToken":"x","tokenType":"B","accessToken":"y"})",
           R"({"accessToken":"x","tokenType":"B","scope":null,"scope":"s"})",
           R"({"accessToken":"x","tokenType":"B"} x)",
           R"(["x"])",
           "",
       }) {
    EXPECT_EQ(token_from_json(text), std::nullopt) << text;
  }
}

// A keychain in memory that can be told to fail.
struct FakeKeychain {
  std::map<std::string, std::string> entries;
  // While this is set, each of the three calls returns it and leaves the entries alone.
  std::optional<KeychainError> failure;
  int reads = 0;

  // The functions capture this object's address, so it must outlive the cache built on them and
  // must not be moved. The tests declare the keychain before the cache for that reason.
  KeychainCalls calls() {
    return {[this](std::string_view account) -> Result<std::optional<std::string>, KeychainError> {
              // Counted before the failure check, so a failed read counts as well.
              ++reads;
              if (failure) return fail(*failure);
              auto found = entries.find(std::string(account));
              // An account that isn't there is a success with an empty value, not an error.
              if (found == entries.end()) return std::optional<std::string>();
              return std::optional(found->second);
            },
            [this](std::string_view account, std::string_view value) -> Status<KeychainError> {
              if (failure) return fail(*failure);
              entries[std::string(account)] = value;
              return ok_unit;
            },
            [this](std::string_view account) -> Status<KeychainError> {
              if (failure) return fail(*failure);
              // Erasing an absent account succeeds, which is why forgetting a key that was never
              // stored is fine.
              entries.erase(std::string(account));
              return ok_unit;
            }};
  }
};

TEST(TokenCache, WritesThroughAndAsksTheKeychainOncePerFoundKey) {
  FakeKeychain keychain;
  const Token token{"t", "Bearer", 100, "r", {}};
  // Put straight into the keychain, so the first get can't be answered from memory.
  keychain.entries["oauth2-k"] = token_to_json(token);
  TokenCache cache(keychain_token_store(keychain.calls()));

  EXPECT_EQ(token_cache_get(cache, "oauth2-k"), token);
  EXPECT_EQ(token_cache_get(cache, "oauth2-k"), token);
  // The second get was answered from memory.
  EXPECT_EQ(keychain.reads, 1);
  EXPECT_EQ(token_cache_get(cache, "oauth2-none"), std::nullopt);
  EXPECT_EQ(token_cache_get(cache, "oauth2-none"), std::nullopt);
  // A miss isn't remembered: both gets of the absent key asked the keychain, which makes 1 + 2 = 3
  // reads. A token stored there later by other means can therefore still be found.
  EXPECT_EQ(keychain.reads, 3);

  token_cache_put(cache, "oauth2-new", token);
  // A put reaches the keychain at once, not only memory.
  EXPECT_EQ(token_from_json(keychain.entries.at("oauth2-new")), token);

  EXPECT_TRUE(token_cache_forget(cache, "oauth2-k").ok());
  EXPECT_TRUE(token_cache_forget(cache, "oauth2-never").ok());
  // The token must be gone from both places, because a copy left in the keychain would be loaded
  // again by this get.
  EXPECT_EQ(token_cache_get(cache, "oauth2-k"), std::nullopt);
  EXPECT_FALSE(keychain.entries.contains("oauth2-k"));
}

TEST(TokenCache, KeychainFailuresLeaveMemoryWorkingAndOnlyTheDeleteReportsOne) {
  FakeKeychain keychain;
  // Set before the first call, so the keychain fails throughout this test.
  keychain.failure = KeychainError{KeychainError::Kind::locked, "The desktop keychain is locked"};
  TokenCache cache(keychain_token_store(keychain.calls()));
  const Token token{"t", "Bearer", {}, {}, {}};

  // A failed read looks the same as a miss to the caller.
  EXPECT_EQ(token_cache_get(cache, "oauth2-k"), std::nullopt);
  // The failed write isn't reported here, and the token is still kept in memory for the next get.
  token_cache_put(cache, "oauth2-k", token);
  EXPECT_EQ(token_cache_get(cache, "oauth2-k"), token);
  // The failed delete is reported because the entry may still be in the keychain, from where a
  // later get could bring the token back.
  auto forgotten = token_cache_forget(cache, "oauth2-k");
  ASSERT_FALSE(forgotten.ok());
  EXPECT_EQ(forgotten.error(), "The desktop keychain is locked");
  // The memory copy is gone all the same.
  EXPECT_EQ(token_cache_get(cache, "oauth2-k"), std::nullopt);
}

TEST(TokenCache, AStoredTextThatIsNotATokenLoadsAsNothing) {
  FakeKeychain keychain;
  // There is no tokenType, so token_from_json rejects this text and the get finds nothing.
  keychain.entries["oauth2-k"] = R"({"accessToken":"x"})";
  TokenCache cache(keychain_token_store(keychain.calls()));
  EXPECT_EQ(token_cache_get(cache, "oauth2-k"), std::nullopt);
  // The unreadable entry stays in the keychain as it was; a get neither deletes nor rewrites it.
  EXPECT_EQ(keychain.entries.at("oauth2-k"), R"({"accessToken":"x"})");
}

}  // namespace
}  // namespace halvero
