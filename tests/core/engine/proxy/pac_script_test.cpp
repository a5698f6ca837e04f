#include "core/engine/proxy/pac_script.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvero {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHost = "www.example.com";
constexpr const char* kUrl = "https://www.example.com/";
constexpr const char* kIp = "93.184.216.34";
constexpr const char* kMyIp = "10.1.2.3";

// run_pac_script for kUrl on a thread of its own, waited for ten times the interpreter's 2 s
// limit: none when it was still running then. A script that escapes its limit fails the test
// instead of hanging it (the thread is left to the end of the test binary).
std::optional<Result<std::string>> run_within_ten_limits(std::string script) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = promise->get_future();
  std::thread([promise, script = std::move(script)] {
    promise->set_value(run_pac_script(script, kUrl, kHost, kIp, kMyIp));
  }).detach();
  if (answer.wait_for(20s) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

constexpr const char* kStillRunning = "the script was still running 20 s after it started; its limit is 2 s";

// The value of one JavaScript expression, evaluated inside FindProxyForURL for kHost, whose
// lookup gave `ip`.
Result<std::string> value_of(const std::string& expression, std::optional<std::string> ip = kIp) {
  const std::string script = "function FindProxyForURL(url, host) { return String(" + expression + "); }";
  return run_pac_script(script, kUrl, kHost, ip, kMyIp);
}

struct ExpressionCase {
  const char* expression;
  const char* value;
};

TEST(PacScript, HelperFunctionsAnswerFromTheFactsGiven) {
  const std::vector<ExpressionCase> cases = {
      {"url + ' ' + host", "https://www.example.com/ www.example.com"},
      {"isPlainHostName('www')", "true"},
      {"isPlainHostName(host)", "false"},
      {"dnsDomainIs(host, '.example.com')", "true"},
      {"dnsDomainIs('example.com', '.example.com')", "false"},
      {"dnsDomainIs(host, '.EXAMPLE.com')", "false"},
      {"localHostOrDomainIs('www', 'www.example.com')", "true"},
      {"localHostOrDomainIs(host, 'www.example.com')", "true"},
      {"localHostOrDomainIs('ww', 'www.example.com')", "false"},
      {"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
      {"dnsResolve(host)", kIp},
      {"dnsResolve('10.0.0.7')", "10.0.0.7"},
      {"dnsResolve('10.0.7')", "null"},
      {"dnsResolve('10.0.0.x')", "null"},
      {"dnsResolve('other.example.com')", "null"},
      {"isResolvable(host)", "true"},
      {"isResolvable('other.example.com')", "false"},
      {"myIpAddress()", kMyIp},
      {"dnsDomainLevels(host)", "2"},
      {"dnsDomainLevels('www')", "0"},
      {"isInNet(host, '93.184.0.0', '255.255.0.0')", "true"},
      {"isInNet(host, '93.185.0.0', '255.255.0.0')", "false"},
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
      {"__ip2n('200.1.2.3')", "3355509251"},  // unsigned, also with the top bit set
      {"isInNet('200.1.2.3', '200.1.0.0', '255.255.0.0')", "true"},
      {"isInNet('200.1.2.3', '72.1.0.0', '127.255.0.0')", "true"},
      {"isInNet('other.example.com', '0.0.0.0', '0.0.0.0')", "false"},
      {"weekdayRange('MON', 'FRI')", "true"},
      {"dateRange(1, 'JAN', 2000)", "true"},
      {"timeRange(0, 1)", "true"},
      {"alert('x')", "undefined"},
      // The standard built-in objects stay available.
      {"JSON.stringify([typeof Date, typeof RegExp])", R"(["function","function"])"},
  };
  for (const ExpressionCase& c : cases) {
    auto value = value_of(c.expression);
    ASSERT_TRUE(value.ok()) << c.expression << ": " << value.error();
    EXPECT_EQ(*value, c.value) << c.expression;
  }
}

TEST(PacScript, TargetAddressFactsReachTheHelpers) {
  // A failed lookup: the target does not resolve and is in no network.
  EXPECT_EQ(*value_of("dnsResolve(host)", std::nullopt), "null");
  EXPECT_EQ(*value_of("isResolvable(host)", std::nullopt), "false");
  EXPECT_EQ(*value_of("isInNet(host, '0.0.0.0', '0.0.0.0')", std::nullopt), "false");
  // An IPv6 address is no dotted quad: under any mask it counts as 0.
  EXPECT_EQ(*value_of("dnsResolve(host)", "2001:db8::1"), "2001:db8::1");
  EXPECT_EQ(*value_of("isInNet(host, '0.0.0.0', '255.255.255.255')", "2001:db8::1"), "true");
  EXPECT_EQ(*value_of("isInNet(host, '10.0.0.0', '255.0.0.0')", "2001:db8::1"), "false");
}

TEST(PacScript, TextsWithQuotesAndControlCharactersReachTheScriptIntact) {
  const std::string host = "a\"b\\c\n\u2028d/\xC3\xA9";
  const std::string url = "http://" + host + "/";
  auto answer = run_pac_script("function FindProxyForURL(u, h) { return u + '|' + h + '|' + dnsResolve(h); }", url,
                               host, std::string("1.2.3.4'\""), "x\ty");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, url + "|" + host + "|1.2.3.4'\"");
}

TEST(PacScript, AnswerIsTheReturnValueConvertedToText) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"function FindProxyForURL() {}", "undefined"},
      {"function FindProxyForURL() { return null; }", "null"},
      {"function FindProxyForURL() { return 42; }", "42"},
      {"function FindProxyForURL() { return ' HTTPS a:1; PROXY b:2;  DIRECT '; }", " HTTPS a:1; PROXY b:2;  DIRECT "},
      // A script ending in a line comment still gets called.
      {"function FindProxyForURL() { return 'DIRECT'; } // the end", "DIRECT"},
      // Editors on some systems start the file with a byte order mark.
      {"\xEF\xBB\xBF" "function FindProxyForURL() { return 'DIRECT'; }", "DIRECT"},
  };
  for (const auto& [script, expected] : cases) {
    auto answer = run_pac_script(script, kUrl, kHost, kIp, kMyIp);
    ASSERT_TRUE(answer.ok()) << script << ": " << answer.error();
    EXPECT_EQ(*answer, expected) << script;
  }
}

TEST(PacScript, FailuresCarryTheInterpretersMessage) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"function FindProxyForURL() { throw new Error('no route'); }", "The PAC script failed: no route"},
      {"function FindProxyForURL() { throw new TypeError('bad'); }", "The PAC script failed: bad"},
      // Neither a plain value nor an object without an error's class has a message to show.
      {"function FindProxyForURL() { throw 'plain text'; }", "The PAC script failed: "},
      {"function FindProxyForURL() { throw {message: 'not an error'}; }", "The PAC script failed: "},
      {"function FindProxyForURL() { throw new Error(); }", "The PAC script failed: "},
      {"var proxy = 'DIRECT';", "The PAC script failed: 'FindProxyForURL' is not defined"},
      // Runaway recursion ends in an error, not in a crashed thread.
      {"function FindProxyForURL() { function f(n) { return f(n + 1) + 1; } return f(0); }",
       "The PAC script failed: stack overflow"},
      // Strict mode: assigning an undeclared variable is an error.
      {"function FindProxyForURL() { undeclared = 1; return 'DIRECT'; }",
       "The PAC script failed: 'undeclared' is not defined"},
  };
  for (const auto& [script, expected] : cases) {
    auto answer = run_pac_script(script, kUrl, kHost, kIp, kMyIp);
    ASSERT_FALSE(answer.ok()) << script << " gave " << *answer;
    EXPECT_EQ(answer.error(), expected) << script;
  }

  auto syntax = run_pac_script("function FindProxyForURL( { return 'DIRECT'; }", kUrl, kHost, kIp, kMyIp);
  ASSERT_FALSE(syntax.ok());
  EXPECT_TRUE(syntax.error().starts_with("The PAC script failed: ")) << syntax.error();
  EXPECT_GT(syntax.error().size(), std::string("The PAC script failed: ").size()) << syntax.error();
}

TEST(PacScript, EachEvaluationStartsFromAFreshInterpreter) {
  auto first = run_pac_script("globalThis.leak = 'x'; function FindProxyForURL() { return typeof leak; }", kUrl,
                              kHost, kIp, kMyIp);
  auto second = run_pac_script("function FindProxyForURL() { return typeof leak; }", kUrl, kHost, kIp, kMyIp);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, "string");
  EXPECT_EQ(*second, "undefined");
}

TEST(PacScript, EndlessScriptIsInterruptedAfterTwoSeconds) {
  // The limit counts from inside the call, so however slow the machine it cannot have passed
  // before 2 s measured from here: an earlier interrupt is a limit that fires too soon.
  const auto started = std::chrono::steady_clock::now();
  auto answer = run_within_ten_limits("function FindProxyForURL() { for (;;) {} }");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer) << kStillRunning;
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "The PAC script failed: interrupted");
  EXPECT_GE(elapsed, 2s) << "the interrupt came before the limit";

  // try/catch cannot keep an interrupted script going.
  auto caught = run_within_ten_limits("function FindProxyForURL() { for (;;) { try { for (;;) {} } catch (e) {} } }");
  ASSERT_TRUE(caught) << kStillRunning;
  ASSERT_FALSE(caught->ok());
  EXPECT_EQ(caught->error(), "The PAC script failed: interrupted");

  // A regular expression that backtracks for an exponential time (hours) is stopped by the
  // limit too, and the script cannot catch that either.
  auto backtracking = run_within_ten_limits(
      "function FindProxyForURL() { try { return String(/^(a+)+$/.test('a'.repeat(40) + '!')); } catch (e) {} "
      "return 'DIRECT'; }");
  ASSERT_TRUE(backtracking) << kStillRunning;
  ASSERT_FALSE(backtracking->ok());
  EXPECT_EQ(backtracking->error(), "The PAC script failed: interrupted");
}

TEST(PacScript, ScriptNeedingMoreThan32MiBFails) {
  // One-byte strings bracket the limit: 20 MiB fit, 40 MiB do not.
  auto fits = run_pac_script(
      "function FindProxyForURL() { return 'n=' + 'x'.repeat(20 * 1024 * 1024).length; }", kUrl, kHost, kIp, kMyIp);
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(*fits, "n=20971520");

  auto too_big = run_pac_script(
      "function FindProxyForURL() { return 'n=' + 'x'.repeat(40 * 1024 * 1024).length; }", kUrl, kHost, kIp, kMyIp);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "The PAC script failed: out of memory");

  auto growing = run_pac_script(
      "function FindProxyForURL() { var kept = []; for (;;) kept.push(new Array(65536).fill(1.5)); }", kUrl, kHost,
      kIp, kMyIp);
  ASSERT_FALSE(growing.ok());
  EXPECT_EQ(growing.error(), "The PAC script failed: out of memory");
}

struct GlobCase {
  const char* text;
  const char* pattern;
  bool matches;
};

TEST(PacScript, ShExpMatchIsAShellGlob) {
  const std::vector<GlobCase> cases = {
      {"www.example.com", "*.example.com", true},
      {"a.b.example.com", "*.example.com", true},
      {"example.com", "*.example.com", false},
      {"www.example.com.evil", "*.example.com", false},
      {"wwwxexample.com", "*.example.com", false},  // "." is a dot, not any character
      {"www.example.com", "www.*", true},
      {"WWW.example.com", "www.*", false},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"abc", "a?", false},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"abcXdefYghi", "abc*def*ghi", true},
      {"abcdef", "*c*f", true},
      {"abcdeg", "*c*f", false},
      {"aXbXb", "*b", true},
      {"a+b(c)[d]{2}$^|\\", "a+b(c)[d]{2}$^|\\", true},  // other regular-expression characters are literal
      {"aab", "a+b", false},
      {"http://x.example/a?b", "http://*.example/*", true},
  };
  // The text comes in as the url, the pattern as the host.
  const char* script = "function FindProxyForURL(url, host) { return String(shExpMatch(url, host)); }";
  for (const GlobCase& c : cases) {
    auto answer = run_pac_script(script, c.text, c.pattern, std::nullopt, kMyIp);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, c.matches ? "true" : "false") << c.text << " ~ " << c.pattern;
  }
}

TEST(PacScript, ShExpMatchEndsOnPatternsThatBacktrackBadly) {
  // As a regular expression (^.*a.*a...b$), or as a glob that tries every split, this pattern
  // takes some 10^26 steps on a run of 2000 a's, and the script's 2 s limit would
  // interrupt it; the glob loop takes a few thousand.
  auto answer = run_within_ten_limits(
      "function FindProxyForURL() { return String(shExpMatch('a'.repeat(2000), '*a*a*a*a*a*a*a*a*a*a*b')); }");
  ASSERT_TRUE(answer) << kStillRunning;
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(**answer, "false");
}

TEST(PacScript, LocalIpAddressIsAnIpv4Address) {
  const std::string address = local_ip_address();
  in_addr parsed{};
  EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
}

struct AnswerCase {
  const char* answer;
  std::optional<ProxyAddress> proxy;
};

ProxyAddress http_proxy(const char* host, std::uint16_t port) { return ProxyAddress{host, std::nullopt, port, false}; }
ProxyAddress socks_proxy(const char* host, std::uint16_t port) { return ProxyAddress{host, std::nullopt, port, true}; }

TEST(PacAnswer, FirstUsableEntryDecides) {
  const std::vector<AnswerCase> cases = {
      {"PROXY proxy.example:8080; DIRECT", http_proxy("proxy.example", 8080)},
      {"HTTPS secure.example:443; SOCKS socks.example:1081", socks_proxy("socks.example", 1081)},
      {"SOCKS5 socks.example", socks_proxy("socks.example", 1080)},
      {"PROXY proxy.example", http_proxy("proxy.example", 8080)},
      {"HTTP proxy.example:81", http_proxy("proxy.example", 81)},
      {"proxy proxy.example:3128", http_proxy("proxy.example", 3128)},
      {"  ;; PROXY\tproxy.example:1 ;", http_proxy("proxy.example", 1)},
      {"PROXY\xC2\xA0proxy.example:2", http_proxy("proxy.example", 2)},  // no-break space separates too
      {"SOCKS4 old.example:1080; PROXY proxy.example:3", http_proxy("proxy.example", 3)},
      {"HTTPS secure.example:443; DIRECT", std::nullopt},
      {"DIRECT; PROXY proxy.example:4", std::nullopt},
      {"direct", std::nullopt},
      {"", std::nullopt},
      {"undefined", std::nullopt},
      {"null", std::nullopt},
  };
  for (const AnswerCase& c : cases) {
    auto proxy = normalize_proxy_url(c.answer);
    ASSERT_TRUE(proxy.ok()) << c.answer << ": " << proxy.error();
    EXPECT_EQ(*proxy, c.proxy) << c.answer;
  }
}

TEST(PacAnswer, BadAddressOfTheDecidingEntryFails) {
  auto expected = parse_proxy_url("http://");
  ASSERT_FALSE(expected.ok());
  for (const char* answer : {"PROXY", "PROXY ; DIRECT", "proxy   "}) {
    auto proxy = normalize_proxy_url(answer);
    ASSERT_FALSE(proxy.ok()) << answer;
    EXPECT_EQ(proxy.error(), expected.error()) << answer;
    EXPECT_TRUE(proxy.error().starts_with("The proxy address \"http://\"")) << proxy.error();
  }
}

}  // namespace
}  // namespace halvero
