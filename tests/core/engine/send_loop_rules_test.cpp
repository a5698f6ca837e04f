/*
 * Checks the rules a send applies around its network work: completing the URL, normalising the
 * method, computing the deadline, and deciding on and applying redirects. Most tests walk a table
 * of inputs and expected results. For redirects, location_to_follow says whether there is a hop to
 * take, and follow_redirect then rewrites the HopTarget in place, appends to the hop list and
 * returns what happens to the body. The FollowRedirect fixture holds the starting headers and the
 * recorder, and its run method performs one hop per table row.
 */
#include "core/engine/send_loop_rules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "tests/core/python_peer.hpp"

namespace halvero {
namespace {

using test::url_of;

TEST(DefaultUrlScheme, PicksTheSchemeByTheStartOfTheText) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"localhost:3000/users", "http://localhost:3000/users"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"LOCALHOST:3000", "https://LOCALHOST:3000"},
      {"example.com/a", "https://example.com/a"},
      {"  \t example.com \n", "https://example.com"},
      {"\u00a0localhost\u3000", "http://localhost"},
      {"ftp://files.example", "ftp://files.example"},
      {" http://a/?next=x://y ", "http://a/?next=x://y"},
      {"example.com/?to=ftp://x", "example.com/?to=ftp://x"},
      {"", "https://"},
      {"   ", "https://"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_url_scheme(c.in), c.out) << c.in;
}

TEST(ParseRequestUrl, CompletesTheSchemeThenParses) {
  auto url = parse_request_url(" localhost:3000/users ");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "http://localhost:3000/users");
  // The scheme is the hop's business, not the parser's.
  auto other = parse_request_url("ftp://files.example/x");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->scheme(), "ftp");
}

TEST(ParseRequestUrl, BlankOrBrokenUrlIsAnInvalidErrorWithoutConnectionFacts) {
  for (std::string_view text : {"", "  ", "http://[::1"}) {
    auto url = parse_request_url(text);
    ASSERT_FALSE(url.ok()) << text;
    const EngineError& error = url.error();
    EXPECT_EQ(error.phase, "invalid");
    EXPECT_EQ(error.code, "EINVAL");
    // Rebuilds the reason through the same two steps, so the parser's wording can change without
    // breaking this line; the check after the loop fixes one message literally.
    EXPECT_EQ(error.message, "The URL is not valid: " + Url::parse(default_url_scheme(text)).error()) << text;
    EXPECT_EQ(error.host, std::nullopt);
    EXPECT_EQ(error.port, std::nullopt);
    EXPECT_EQ(error.timing, Timings{});
  }
  EXPECT_EQ(parse_request_url("").error().message, "The URL is not valid: empty host");
}

// The method is not looked up in a fixed list: "purge-Cache" passes as a token and is only
// upper-cased.
TEST(ParseHttpMethod, TrimsAndUpperCasesAnyToken) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"get", "GET"}, {"  post\t", "POST"}, {"PATCH", "PATCH"}, {"purge-Cache", "PURGE-CACHE"},
  };
  for (const auto& c : cases) {
    auto method = parse_http_method(c.in);
    ASSERT_TRUE(method.ok()) << c.in;
    EXPECT_EQ(*method, c.out);
  }
}

// The message quotes the input before trimming or upper-casing, so " Bad(Method) " keeps its outer
// spaces. Inner spaces, parentheses and non-ASCII letters are not token characters, and blank text
// leaves no token at all.
TEST(ParseHttpMethod, RejectsWithTheTextAsWritten) {
  for (std::string_view text : {"ge t", "", "  ", " Bad(Method) ", "caf\u00e9"}) {
    auto method = parse_http_method(text);
    ASSERT_FALSE(method.ok()) << text;
    EXPECT_EQ(method.error().phase, "invalid");
    EXPECT_EQ(method.error().code, "EINVAL");
    EXPECT_EQ(method.error().message, "\"" + std::string(text) + "\" is not a valid HTTP method");
    EXPECT_EQ(method.error().timing, Timings{});
  }
}

// A limit of 0 gives the same deadline as 1, so it means neither "no limit" nor a deadline equal
// to the start.
TEST(SendDeadline, ZeroMeansOneMillisecond) {
  const Instant start = MonotonicClock::now();
  EXPECT_EQ(send_deadline(start, 0), start + std::chrono::milliseconds(1));
  EXPECT_EQ(send_deadline(start, 1), start + std::chrono::milliseconds(1));
  EXPECT_EQ(send_deadline(start, 30000), start + std::chrono::seconds(30));
}

TEST(SendDeadline, HugeLimitsSaturateInsteadOfWrapping) {
  const Instant start = MonotonicClock::now();
  // The values fail at different points: max_ms / 2 + 1 is 2^63, one past a signed 64-bit count,
  // while 2^62 still fits as milliseconds but not as nanoseconds. 10^13 ms is 10^19 ns, just above
  // the limit of about 9.22 * 10^18.
  const std::uint64_t max_ms = std::numeric_limits<std::uint64_t>::max();
  // Each of these overflows a signed millisecond or nanosecond count.
  for (std::uint64_t ms : {max_ms, max_ms / 2 + 1, std::uint64_t{1} << 62, std::uint64_t{10'000'000'000'000}}) {
    EXPECT_EQ(send_deadline(start, ms), Instant::max()) << ms;
  }
  // Here the limits themselves are small and only the addition can overflow: one second is left,
  // so 2000 ms saturates and 500 ms must still be exact.
  const Instant late = Instant::max() - std::chrono::seconds(1);
  EXPECT_EQ(send_deadline(late, 2000), Instant::max());
  EXPECT_EQ(send_deadline(late, 500), late + std::chrono::milliseconds(500));
}

TEST(RedirectHop, WritesStatusThenUrl) {
  EXPECT_EQ(to_json(RedirectHop{302, "https://a.example/b?c=\"d\""}),
            R"({"status":302,"url":"https://a.example/b?c=\"d\""})");
  std::string text;
  JsonWriter out(text);
  write_redirect_hops(out, {{301, "http://a/"}, {308, "http://b/"}});
  EXPECT_EQ(text, R"([{"status":301,"url":"http://a/"},{"status":308,"url":"http://b/"}])");
  std::string empty;
  JsonWriter none(empty);
  write_redirect_hops(none, {});
  EXPECT_EQ(empty, "[]");
}

// True means the header stays. The two filters cover separate names: content headers go on a
// method change, credentials on a host change. Longer and shorter lookalikes such as
// "Content-Type-Options" and "content-typ" stay, so neither a prefix nor a substring match would
// do.
TEST(HeaderFilters, WholeNamesInAnyCase) {
  for (std::string_view name : {"content-length", "Content-Type", "CONTENT-LENGTH"}) {
    EXPECT_FALSE(keep_on_method_change(name)) << name;
    EXPECT_TRUE(keep_on_host_change(name)) << name;
  }
  for (std::string_view name : {"cookie", "Authorization", "COOKIE"}) {
    EXPECT_FALSE(keep_on_host_change(name)) << name;
    EXPECT_TRUE(keep_on_method_change(name)) << name;
  }
  for (std::string_view name : {"Content-Type-Options", "content-typ", "Set-Cookie", "Proxy-Authorization", ""}) {
    EXPECT_TRUE(keep_on_method_change(name)) << name;
    EXPECT_TRUE(keep_on_host_change(name)) << name;
  }
}

SendOptions follow(std::uint32_t max_redirects, bool on = true) {
  SendOptions options = default_send_options();
  options.followRedirects = on;
  options.maxRedirects = max_redirects;
  return options;
}

// The first Location entry wins, whatever its case, and "x-location" does not count. followed is
// the number of hops already taken, and it must be below the limit: with a limit of 10, 9 still
// follows and 10 stops, and a limit of 0 follows nothing.
TEST(LocationToFollow, OnlyRedirectStatusesWithALocationUnderTheLimit) {
  const std::vector<KeyValue> located = {{"x-a", "1"}, {"Location", "/first"}, {"location", "/second"}};
  const std::vector<KeyValue> unlocated = {{"x-location", "/no"}};
  const struct {
    std::uint16_t status;
    const std::vector<KeyValue>* headers;
    SendOptions options;
    std::size_t followed;
    std::optional<std::string_view> expected;
  } cases[] = {
      {301, &located, follow(10), 0, "/first"},
      {302, &located, follow(10), 9, "/first"},
      {303, &located, follow(1), 0, "/first"},
      {307, &located, follow(10), 0, "/first"},
      {308, &located, follow(10), 0, "/first"},
      {300, &located, follow(10), 0, std::nullopt},
      {304, &located, follow(10), 0, std::nullopt},
      {305, &located, follow(10), 0, std::nullopt},
      {306, &located, follow(10), 0, std::nullopt},
      {200, &located, follow(10), 0, std::nullopt},
      {301, &located, follow(10, false), 0, std::nullopt},
      {301, &located, follow(0), 0, std::nullopt},
      {301, &located, follow(10), 10, std::nullopt},
      {302, &unlocated, follow(10), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(location_to_follow(c.status, *c.headers, c.options, c.followed), c.expected)
        << c.status << " after " << c.followed;
  }
}

// What one hop left in its target, with headers reduced to their names so that tests can compare
// them as a list, order included.
struct Redirected {
  BodyChange body;
  std::string method;
  std::vector<std::string> header_names;
  std::string url;
};

class FollowRedirect : public ::testing::Test {
 protected:
  // Performs one hop from the fixture's headers and checks the hop list itself, leaving the rest
  // to the caller. The checks are EXPECT because ASSERT cannot be used in a function that returns
  // a value; hence the explicit return before body is dereferenced. The tables call this
  // repeatedly, so the fixture's headers must stay complete between calls.
  Redirected run(std::string_view from, std::string_view method, std::uint16_t status, std::string_view location) {
    HopTarget target{url_of(from), std::string(method), headers};
    // Starts with an earlier hop, so that the size of 2 below proves the new one is appended
    // rather than replacing the list.
    std::vector<RedirectHop> redirects = {{301, "http://earlier/"}};
    auto body = follow_redirect(target, status, location, redirects, recorder);
    EXPECT_TRUE(body.ok()) << location;
    if (!body.ok()) return {};
    EXPECT_EQ(redirects.size(), 2u);
    EXPECT_EQ(redirects.back(), (RedirectHop{status, target.url.href()}));
    std::vector<std::string> names;
    for (const KeyValue& entry : target.headers) names.push_back(entry.name);
    return {*body, target.method, names, target.url.href()};
  }

  // Names come in mixed case to exercise the matching, and the authorization entry is disabled: it
  // is expected to be filtered like an enabled one.
  std::vector<KeyValue> headers = {{"Content-Type", "text/plain"},
                                   {"authorization", "Bearer t", false},
                                   {"X-Keep", "1"},
                                   {"Cookie", "a=b"},
                                   {"content-length", "4"}};
  PhaseRecorder recorder{ignore_progress()};
};

using Names = std::vector<std::string>;
// Expected names after a hop, spelled and ordered as in the fixture's headers, since filtering
// must neither rename nor reorder what it keeps.
const Names kAll = {"Content-Type", "authorization", "X-Keep", "Cookie", "content-length"};
const Names kNoContent = {"authorization", "X-Keep", "Cookie"};
const Names kNoCredentials = {"Content-Type", "X-Keep", "content-length"};

// 301 and 302 turn POST into GET but leave PUT alone, 303 turns everything here except HEAD into
// GET, and 307 and 308 change nothing. The content headers go with the body, not with the method:
// GET after 303 is still GET, yet loses them. The host stays the same, so credentials remain
// throughout.
TEST_F(FollowRedirect, MethodAndBodyByStatus) {
  const struct {
    std::string_view method;
    std::uint16_t status;
    std::string_view next_method;
    BodyChange body;
    const Names* names;
  } cases[] = {
      {"POST", 302, "GET", BodyChange::empty, &kNoContent},  {"POST", 301, "GET", BodyChange::empty, &kNoContent},
      {"PUT", 302, "PUT", BodyChange::keep, &kAll},          {"GET", 301, "GET", BodyChange::keep, &kAll},
      {"HEAD", 303, "HEAD", BodyChange::empty, &kNoContent}, {"DELETE", 303, "GET", BodyChange::empty, &kNoContent},
      {"GET", 303, "GET", BodyChange::empty, &kNoContent},   {"POST", 307, "POST", BodyChange::keep, &kAll},
      {"PATCH", 308, "PATCH", BodyChange::keep, &kAll},
  };
  for (const auto& c : cases) {
    const Redirected out = run("http://h.example/x", c.method, c.status, "/y");
    EXPECT_EQ(out.method, c.next_method) << c.method << " " << c.status;
    EXPECT_EQ(out.body, c.body) << c.method << " " << c.status;
    EXPECT_EQ(out.header_names, *c.names) << c.method << " " << c.status;
  }
}

// Covers the relative forms: "z" replaces the last path segment, "?q=1" keeps the path, and
// "//other.example/p" takes over the https scheme. The last row shows normalising: lower-case
// scheme and host, default port 443 dropped, space written as %20.
TEST_F(FollowRedirect, ResolvesLocationAgainstTheCurrentUrl) {
  const struct {
    std::string_view from;
    std::string_view location;
    std::string_view url;
  } cases[] = {
      {"http://h.example:8080/x/y", "/next", "http://h.example:8080/next"},
      {"http://h.example:8080/x/y", "z", "http://h.example:8080/x/z"},
      {"http://h.example:8080/x/y", "?q=1", "http://h.example:8080/x/y?q=1"},
      {"https://h.example:8443/x/y", "//other.example/p", "https://other.example/p"},
      {"http://h.example/x", "HTTPS://Other.Example:443/a b", "https://other.example/a%20b"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.from, "GET", 307, c.location).url, c.url) << c.location;
}

// Credentials stay when host and effective port match and https is not left for http; host case
// and a written default port make no difference. The exception is http on 80 to https on 443,
// where the port changes but they stay. Status 307 keeps the content headers, so only the
// credential filter can alter the list.
TEST_F(FollowRedirect, CredentialsStayOnlyWithinHostPortAndHttps) {
  const struct {
    std::string_view from;
    std::string_view location;
    bool keeps;
  } cases[] = {
      {"http://h.example/a", "/b", true},
      {"http://h.example/a", "http://H.EXAMPLE:80/b", true},
      {"https://h.example/a", "https://h.example:443/b", true},
      {"http://h.example:8443/a", "https://h.example:8443/b", true},
      {"http://h.example/a", "http://other.example/b", false},
      {"http://h.example/a", "http://h.example:8080/b", false},
      {"https://h.example:8443/a", "http://h.example:8443/b", false},
      {"https://h.example/a", "http://h.example/b", false},
      {"http://h.example/a", "https://h.example/b", true},  // an upgrade on the default ports
      {"http://h.example/a", "https://h.example:8443/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.from, "GET", 307, c.location).header_names, c.keeps ? kAll : kNoCredentials)
        << c.from << " -> " << c.location;
  }
}

// The first hop removes both groups at once: 302 turns POST into GET and drops the content
// headers, and the new host drops the credentials. The second starts from that reduced target, so
// returning to a.example restores nothing.
TEST_F(FollowRedirect, RemovedEntriesStayRemovedBackOnTheFirstHost) {
  HopTarget target{url_of("https://a.example/"), "POST", headers};
  std::vector<RedirectHop> redirects;
  ASSERT_TRUE(follow_redirect(target, 302, "https://b.example/", redirects, recorder).ok());
  ASSERT_TRUE(follow_redirect(target, 307, "https://a.example/back", redirects, recorder).ok());
  std::vector<std::string> names;
  for (const KeyValue& entry : target.headers) names.push_back(entry.name);
  EXPECT_EQ(names, Names{"X-Keep"});
  EXPECT_EQ(target.method, "GET");
  EXPECT_EQ(redirects, (std::vector<RedirectHop>{{302, "https://b.example/"}, {307, "https://a.example/back"}}));
}

// A 302 on a POST would normally change method, body and headers, so finding them untouched shows
// that the location must be resolved before anything is modified. The error's host, port and
// remote address are the ones given to the recorder here, the current hop's and not the bad
// location's.
TEST_F(FollowRedirect, BadLocationFailsWithTheHopsFactsAndChangesNothing) {
  recorder.set_target("h.example", 8080);
  recorder.set_remote_addr("127.0.0.1:8080");
  HopTarget target{url_of("http://h.example:8080/x"), "POST", headers};
  std::vector<RedirectHop> redirects;
  auto body = follow_redirect(target, 302, "http://[::1", redirects, recorder);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().phase, "invalid");
  EXPECT_EQ(body.error().code, "EINVAL");
  EXPECT_EQ(body.error().message, "Bad redirect location \"http://[::1\": invalid IPv6 address");
  EXPECT_EQ(body.error().host, "h.example");
  EXPECT_EQ(body.error().port, 8080);
  EXPECT_EQ(body.error().remote_addr, "127.0.0.1:8080");
  EXPECT_TRUE(redirects.empty());
  EXPECT_EQ(target.url.href(), "http://h.example:8080/x");
  EXPECT_EQ(target.method, "POST");
  EXPECT_EQ(target.headers, headers);
}

}  // namespace
}  // namespace halvero
