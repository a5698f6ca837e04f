#include "core/engine/proxy/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/run_task.hpp"

namespace halvero {
namespace {

using test::run_task;

// "http host:port", then " auth=..." when the address has credentials; or the error text.
std::string describe(const Result<std::optional<ProxyAddress>>& choice) {
  if (!choice) return "error: " + choice.error();
  if (!*choice) return "direct";
  const ProxyAddress& proxy = **choice;
  std::string text = (proxy.is_socks ? "socks " : "http ") + proxy.host + ":" + std::to_string(proxy.port);
  if (proxy.authorization) text += " auth=" + *proxy.authorization;
  return text;
}

std::string describe(const Result<ProxyAddress>& parsed) {
  if (!parsed) return describe(Result<std::optional<ProxyAddress>>(fail(parsed.error())));
  return describe(Result<std::optional<ProxyAddress>>(std::optional<ProxyAddress>(*parsed)));
}

TEST(ParseProxyUrl, ReadsKindHostPortAndCredentials) {
  const std::pair<std::string, std::string> cases[] = {
      {"proxy.example:3128", "http proxy.example:3128"},
      {"proxy.example", "http proxy.example:8080"},
      {"http://proxy.example", "http proxy.example:8080"},
      {"http://proxy.example:80", "http proxy.example:80"},  // the default port written out is kept
      {"HTTP://Proxy.Example:0080/", "http proxy.example:80"},
      {"socks5://s.example", "socks s.example:1080"},
      {"socks://s.example:9050", "socks s.example:9050"},
      {"SOCKS5H://s.example", "socks s.example:1080"},
      {"http://[::1]:3128", "http ::1:3128"},
      {"socks5://[::1]", "socks ::1:1080"},
      {"http://p.example:3128/path?query#fragment", "http p.example:3128"},
      // base64 of "us@er:p:ss", "user:", "\xEF\xBF\xBD:x" (an undecodable byte becomes U+FFFD)
      {"http://us%40er:p%3Ass@p.example", "http p.example:8080 auth=Basic dXNAZXI6cDpzcw=="},
      {"user@p.example:3128", "http p.example:3128 auth=Basic dXNlcjo="},
      {"http://%FF:x@p.example", "http p.example:8080 auth=Basic 77+9Ong="},
      {"http://:password@p.example", "http p.example:8080"},
      {"socks5h://us%40er:p%3Ass@s.example:1081", "socks s.example:1081 auth=us@er:p:ss"},
      {"https://p.example", "error: Proxies can be http:// or socks5://, not https://"},
      {"socks4://s.example", "error: Proxies can be http:// or socks5://, not socks4://"},
      {"p.example:99999", "error: The proxy address \"p.example:99999\" is not valid: invalid port number"},
      {"http://", "error: The proxy address \"http://\" is not valid: empty host"},
      {"socks5://", "error: The proxy address \"socks5://\" has no host"},
      {"socks5:///path", "error: The proxy address \"socks5:///path\" has no host"},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(describe(parse_proxy_url(address)), expected) << address;
  }
}

TEST(BypassProxy, MatchesDomainsAndTheirSubdomainsAsText) {
  struct Case {
    std::string host;
    std::vector<std::string> entries;
    bool direct;
  };
  const Case cases[] = {
      {"corp.example", {"corp.example"}, true},
      {"api.corp.example", {"corp.example"}, true},
      {"a.b.corp.example", {"*.corp.example"}, true},
      {"corp.example", {"*.corp.example"}, true},
      {"mycorp.example", {"corp.example"}, false},  // the same letters without a dot before them
      {"API.Corp.Example", {"  .CORP.example "}, true},
      {"intranet", {"<local>"}, true},
      {"::1", {"<local>"}, true},  // no dot at all
      {"intranet.example", {"<local>"}, false},
      {"anything.example", {"", " ", "*"}, true},
      {"10.0.0.5", {"10.0.0.0/8", "10.0.0.5:80"}, false},  // masks and ports are not read
      {"10.0.0.5", {"other.example", "10.0.0.5"}, true},
      {"example.com", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bypass_proxy(c.host, c.entries), c.direct) << c.host;
  }
}

TEST(ReadProxyEnvVar, PrefersTheUpperCaseNameUnlessItIsUnsetOrNotUtf8) {
  struct Case {
    std::optional<std::string> upper, lower, expected;
  };
  const Case cases[] = {
      {"http://upper:1", "http://lower:1", "http://upper:1"},
      {std::nullopt, "http://lower:1", "http://lower:1"},
      {"", "http://lower:1", std::nullopt},  // an empty upper-case value hides the lower-case one
      {"\xFF", "http://lower:1", "http://lower:1"},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "\xFF", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] :
         {std::pair{"HALVERO_TEST_PROXY", c.upper}, std::pair{"halvero_test_proxy", c.lower}}) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    EXPECT_EQ(read_proxy_env_var("HALVERO_TEST_PROXY"), c.expected)
        << c.upper.value_or("(unset)") << " / " << c.lower.value_or("(unset)");
  }
  ::unsetenv("HALVERO_TEST_PROXY");
  ::unsetenv("halvero_test_proxy");
}

SendOptions with_proxy(std::optional<std::string> proxy, std::vector<std::string> no_proxy = {}) {
  SendOptions options = default_send_options();
  options.proxy = std::move(proxy);
  options.noProxy = std::move(no_proxy);
  return options;
}

Result<std::optional<ProxyAddress>> choose(Runtime& runtime, const std::string& scheme, const std::string& host,
                                           const SendOptions& options) {
  return run_task(runtime, [&]() { return choose_proxy(scheme, host, 443, options); });
}

TEST(ChooseProxy, ReadsTheSettingAfterTheNoProxyList) {
  struct Case {
    std::optional<std::string> proxy;
    std::vector<std::string> no_proxy;
    std::string host, expected;
  };
  const Case cases[] = {
      {std::nullopt, {}, "api.example", "direct"},
      {"  \t", {}, "api.example", "direct"},
      {" proxy.example:3128 ", {}, "api.example", "http proxy.example:3128"},
      {"socks5h://s.example", {}, "api.example", "socks s.example:1080"},
      {"https://p.example", {}, "api.example", "error: Proxies can be http:// or socks5://, not https://"},
      // Only the lower-case prefix is the PAC form; this is an address with the scheme pac.
      {"PAC:http://pac.example/proxy.pac", {}, "api.example",
       "error: Proxies can be http:// or socks5://, not pac://"},
      {"proxy.example:3128", {"internal.example"}, "db.internal.example", "direct"},
      {"proxy.example:3128", {"internal.example"}, "api.example", "http proxy.example:3128"},
      // The no-proxy list comes first: neither a bad address nor a PAC location is looked at.
      {"https://p.example", {"*"}, "api.example", "direct"},
      {"pac:/nonexistent/proxy.pac", {"api.example"}, "api.example", "direct"},
  };
  Runtime runtime(2, 2);
  for (const Case& c : cases) {
    EXPECT_EQ(describe(choose(runtime, "https", c.host, with_proxy(c.proxy, c.no_proxy))), c.expected)
        << c.proxy.value_or("(none)");
  }
}

TEST(ChooseProxy, HandsThePacFormToThePacResolver) {
  Runtime runtime(2, 2);
  const auto choice = choose(runtime, "https", "api.example", with_proxy(" pac: /nonexistent/proxy.pac "));
  ASSERT_FALSE(choice.ok()) << describe(choice);
  EXPECT_NE(choice.error().find("/nonexistent/proxy.pac"), std::string::npos)
      << "the trimmed location reaches the resolver: " << choice.error();
}

// ---- "system": the process environment, read once in 30 seconds ----------------------------
//
// The snapshot is process-wide, so each environment is checked in a fresh process of its own.

constexpr const char* kProxyVariables[] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "ALL_PROXY",   "all_proxy",  "NO_PROXY",    "no_proxy"};

struct SystemChoice {
  std::string scheme, host, expected;
};

struct EnvironmentCase {
  std::vector<std::pair<std::string, std::string>> variables;  // every other proxy variable unset
  std::vector<SystemChoice> choices;
};

// Runs in the child process: sets the environment, compares every choice, exits 0 when all
// matched, otherwise 1 with the mismatches on standard error.
[[noreturn]] void check_choices(const EnvironmentCase& c) {
  for (const char* name : kProxyVariables) ::unsetenv(name);
  for (const auto& [name, value] : c.variables) ::setenv(name.c_str(), value.c_str(), 1);
  int wrong = 0;
  {
    Runtime runtime(1, 1);
    for (const SystemChoice& choice : c.choices) {
      const std::string got = describe(choose(runtime, choice.scheme, choice.host, with_proxy("System")));
      if (got != choice.expected) {
        std::cerr << choice.scheme << "://" << choice.host << ": got " << got << ", expected " << choice.expected
                  << "\n";
        ++wrong;
      }
    }
  }
  std::exit(wrong == 0 ? 0 : 1);
}

TEST(ChooseProxy, SystemPicksTheEnvironmentsProxyForTheScheme) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no snapshot taken yet
  const EnvironmentCase cases[] = {
      {{{"HTTP_PROXY", "http://plain.example:3128"},
        {"ALL_PROXY", "socks5://all.example"},
        {"NO_PROXY", "localhost, .corp.example"}},
       {{"https", "api.example", "http plain.example:3128"},  // no HTTPS_PROXY: the http one
        {"http", "api.example", "http plain.example:3128"},
        {"https", "localhost", "direct"},
        {"http", "db.corp.example", "direct"},
        {"http", "corp.example", "direct"}}},
      {{{"HTTPS_PROXY", "http://secure.example:3128"}, {"http_proxy", "http://lower.example:3128"}},
       {{"https", "api.example", "http secure.example:3128"}, {"http", "api.example", "http lower.example:3128"}}},
      {{{"ALL_PROXY", "socks5h://u:p@all.example"}}, {{"https", "api.example", "socks all.example:1080 auth=u:p"}}},
      {{{"ALL_PROXY", "http://all.example:3128"}, {"all_proxy", "socks5://lower.example"}},
       {{"https", "api.example", "direct"}}},  // only a socks ALL_PROXY counts, and it hides all_proxy
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://lower.example:3128"}}, {{"http", "api.example", "direct"}}},
      {{{"HTTPS_PROXY", "ftp://p.example"}},
       {{"https", "api.example", "error: Proxies can be http:// or socks5://, not ftp://"}}},
  };
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(c.variables.front().first + "=" + c.variables.front().second);
    EXPECT_EXIT(check_choices(c), ::testing::ExitedWithCode(0), "");
  }
}

[[noreturn]] void check_snapshot() {
  for (const char* name : kProxyVariables) ::unsetenv(name);
  ::setenv("HTTPS_PROXY", "http://first.example:3128", 1);
  ::setenv("ALL_PROXY", "socks5://all.example", 1);
  ::setenv("no_proxy", " localhost ,, .corp.example", 1);
  const EnvProxies expected{{"localhost", "", ".corp.example"}, std::nullopt, "http://first.example:3128",
                            "socks5://all.example"};
  const EnvProxies first = env_proxies();
  ::setenv("HTTPS_PROXY", "http://second.example:3128", 1);
  const EnvProxies second = env_proxies();
  if (first != expected) std::cerr << "the first snapshot is not the environment\n";
  if (second != first) std::cerr << "a change within 30 seconds was seen\n";
  std::exit(first == expected && second == first ? 0 : 1);
}

TEST(ProxyEnvironment, KeepsOneSnapshotForThirtySeconds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_snapshot(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace halvero
