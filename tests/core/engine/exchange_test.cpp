#include "core/engine/exchange.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/python_peer.hpp"

namespace halvero {
namespace {

using test::url_of;

struct Built {
  explicit Built(std::string_view text) : url(url_of(text)) {}

  Url url;
  std::string method = "GET";
  std::vector<KeyValue> user;
  std::string body;
  std::optional<std::string_view> proxy_authorization;
  bool http2 = false;

  HeaderList headers() const {
    return request_headers(RequestFacts{.url = url,
                                        .method = method,
                                        .user_headers = user,
                                        .body_length = body.size(),
                                        .user_agent = "Halvero/1.0.1",
                                        .proxy_authorization = proxy_authorization,
                                        .http2 = http2});
  }
};

TEST(RequestHeaders, DefaultsInOrderAndHostWithNonDefaultPort) {
  Built get("http://example.com:8080/a");
  get.user = {{"X-Id", "7", true}, {"X-Off", "no", false}, {"   ", "blank name", true}};
  EXPECT_EQ(get.headers(), (HeaderList{{"Host", "example.com:8080"},
                                       {"X-Id", "7"},
                                       {"User-Agent", "Halvero/1.0.1"},
                                       {"Accept", "*/*"}}));

  Built v6("https://[::1]:443/");
  EXPECT_EQ(v6.headers().front(), (HeaderPair{"Host", "[::1]"}));
}

TEST(RequestHeaders, UserHeadersSuppressDefaults) {
  Built b("http://example.com/");
  b.user = {{" hOsT ", "other", true}, {"ACCEPT", "text/plain", true}, {"user-agent", "", true}};
  EXPECT_EQ(b.headers(),
            (HeaderList{{"hOsT", "other"}, {"ACCEPT", "text/plain"}, {"user-agent", ""}}));

  Built disabled_host("http://example.com/");
  disabled_host.user = {{"Host", "other", false}};
  EXPECT_EQ(disabled_host.headers().front(), (HeaderPair{"Host", "example.com"}));
  EXPECT_EQ(disabled_host.headers().size(), 3u);
}

TEST(RequestHeaders, ContentLengthByMethodAndBody) {
  struct Case {
    std::string method;
    std::string body;
    std::optional<std::string> length;
  };
  const std::vector<Case> cases = {
      {"POST", "", "0"}, {"PUT", "", "0"}, {"PATCH", "", "0"}, {"GET", "", std::nullopt},
      {"DELETE", "", std::nullopt}, {"GET", "abc", "3"}, {"POST", "hello", "5"},
  };
  for (const Case& c : cases) {
    Built b("http://example.com/");
    b.method = c.method;
    b.body = c.body;
    const HeaderList list = b.headers();
    std::optional<std::string> length;
    for (const HeaderPair& pair : list) {
      if (pair.name == "Content-Length") length = pair.value;
    }
    EXPECT_EQ(length, c.length) << c.method << " with " << c.body.size() << " bytes";
  }

  Built user_length("http://example.com/");
  user_length.method = "POST";
  user_length.body = "abc";
  user_length.user = {{"content-length", "3", true}};
  EXPECT_EQ(user_length.headers().back(), (HeaderPair{"Accept", "*/*"}));
}

TEST(RequestHeaders, ProxyAuthorizationComesAfterUserHeadersAndSuppressesNothingElse) {
  Built b("http://example.com/");
  b.user = {{"X-A", "1", true}};
  b.proxy_authorization = "Basic dTpw";
  const HeaderList list = b.headers();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[2], (HeaderPair{"Proxy-Authorization", "Basic dTpw"}));
}

TEST(RequestHeaders, Http2DropsConnectionHeadersAndHost) {
  Built b("https://example.com/");
  b.http2 = true;
  b.user = {{"Host", "x", true},          {"Connection", "close", true}, {"Keep-Alive", "1", true},
            {"Proxy-Connection", "a", true}, {"Transfer-Encoding", "chunked", true}, {"Upgrade", "h2c", true},
            {"X-Id", "1", true}};
  EXPECT_EQ(b.headers(), (HeaderList{{"X-Id", "1"}, {"User-Agent", "Halvero/1.0.1"}, {"Accept", "*/*"}}));
}

TEST(StripConnectionHeaders, OnlyTheForbiddenNamesInAnyCase) {
  HeaderList list;
  push_header(list, "Connection", "close");
  push_header(list, "HOST", "a");
  push_header(list, "X-Id", "1");
  push_header(list, "Hosts", "b");
  strip_connection_headers(list);
  EXPECT_EQ(list, (HeaderList{{"X-Id", "1"}, {"Hosts", "b"}}));
}

TEST(CheckRequestHeaders, FirstFailingPairDecides) {
  struct Case {
    HeaderList list;
    std::size_t body_length;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {{{"X-A", "tab\there and \xc3\xa9 \xff"}}, 0, std::nullopt},
      {{{"!#$%&'*+-.^_`|~09azAZ", "v"}}, 0, std::nullopt},
      {{{"X A", "v"}}, 0, "Header name \"X A\" is not valid"},
      {{{"X:A", "v"}}, 0, "Header name \"X:A\" is not valid"},
      {{{"X-\xc3\xa9", "v"}}, 0, "Header name \"X-\xc3\xa9\" is not valid"},
      {{{"X-Line", "a\nb"}}, 0, "Header \"X-Line\" has characters that are not allowed"},
      {{{"X-Del", "a\x7f"}}, 0, "Header \"X-Del\" has characters that are not allowed"},
      {{{"X-Nul", std::string("a\0b", 3)}}, 0, "Header \"X-Nul\" has characters that are not allowed"},
      {{{"X A", "a\nb"}, {"Y", "\r"}}, 0, "Header name \"X A\" is not valid"},
      {{{"Ok", "1"}, {"Y", "\r"}, {"Z Z", ""}}, 0, "Header \"Y\" has characters that are not allowed"},
      {{{"Content-Length", "3"}}, 3, std::nullopt},
      {{{"content-length", " 003\t"}}, 3, std::nullopt},
      {{{"Content-Length", "0"}}, 0, std::nullopt},
      {{{"Content-Length", "5"}}, 3, "Header \"Content-Length\" is \"5\" but the body is 3 bytes long"},
      {{{"CONTENT-LENGTH", "1"}}, 0, "Header \"CONTENT-LENGTH\" is \"1\" but the body is 0 bytes long"},
      {{{"Content-Length", ""}}, 0, "Header \"Content-Length\" is \"\" but the body is 0 bytes long"},
      {{{"Content-Length", "3, 3"}}, 3, "Header \"Content-Length\" is \"3, 3\" but the body is 3 bytes long"},
      {{{"Content-Length", "-3"}}, 3, "Header \"Content-Length\" is \"-3\" but the body is 3 bytes long"},
      {{{"Content-Length", "99999999999999999999999"}}, 3,
       "Header \"Content-Length\" is \"99999999999999999999999\" but the body is 3 bytes long"},
      {{{"Content-Length", "3"}, {"Content-Length", "4"}}, 3,
       "Header \"Content-Length\" is \"4\" but the body is 3 bytes long"},
  };
  for (const Case& c : cases) {
    const Status<> checked = check_request_headers(c.list, c.body_length);
    if (c.error) {
      ASSERT_FALSE(checked.ok()) << *c.error;
      EXPECT_EQ(checked.error(), *c.error);
    } else {
      EXPECT_TRUE(checked.ok()) << checked.error();
    }
  }
}

TEST(RequestTarget, OriginOrAbsoluteForm) {
  const Url plain = url_of("http://u:p@example.com:81/a/b?x=1#frag");
  EXPECT_EQ(request_target(plain, false, false), "/a/b?x=1");
  EXPECT_EQ(request_target(plain, false, true), "http://example.com:81/a/b?x=1");
  EXPECT_EQ(request_target(url_of("https://example.com/a?"), false, true), "/a?");
  EXPECT_EQ(request_target(url_of("https://example.com"), true, false), "https://example.com/");
}

TEST(CharBoundaryPrefix, CountsDownToABoundary) {
  const std::string text = "a\xe2\x82\xac" "b";  // a, the euro sign (3 bytes), b
  struct Case {
    std::size_t limit;
    std::size_t length;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 4}, Case{5, 5}, Case{99, 5}}) {
    EXPECT_EQ(char_boundary_prefix(text, c.limit), text.substr(0, c.length)) << c.limit;
  }
}

TEST(BodyPreview, WholeCutOrBinary) {
  const std::string exact(kBodyPreviewBytes, 'x');
  EXPECT_EQ(body_preview(exact), exact);

  const std::string longer(kBodyPreviewBytes + 1, 'x');
  EXPECT_EQ(body_preview(longer), exact + "\n\xe2\x80\xa6 (65537 bytes in all)");

  // A three-byte character starting at byte 65,535 spans the cut: it is left out whole.
  std::string split(kBodyPreviewBytes - 1, 'y');
  split += "\xe2\x82\xac";
  split.resize(70000, 'z');
  EXPECT_EQ(body_preview(split),
            std::string(kBodyPreviewBytes - 1, 'y') + "\n\xe2\x80\xa6 (70000 bytes in all)");

  EXPECT_EQ(body_preview("\xff\xfe"), "[2 bytes of binary data]");
  EXPECT_EQ(body_preview(""), "");
}

TEST(RawRequest, Http1ShowsHeadersAsWritten) {
  Built b("http://example.com/p?q#f");
  b.user = {{"X-Id", "1", true}};
  EXPECT_EQ(raw_request("GET", b.url, false, b.headers(), ""),
            "GET /p?q HTTP/1.1\n"
            "Host: example.com\n"
            "X-Id: 1\n"
            "User-Agent: Halvero/1.0.1\n"
            "Accept: */*\n");

  b.method = "POST";
  b.body = "{\"a\":1}";
  EXPECT_EQ(raw_request("POST", b.url, false, b.headers(), b.body),
            "POST /p?q HTTP/1.1\n"
            "Host: example.com\n"
            "X-Id: 1\n"
            "User-Agent: Halvero/1.0.1\n"
            "Accept: */*\n"
            "Content-Length: 7\n"
            "\n"
            "{\"a\":1}");
}

TEST(RawRequest, Http2AddsHostLineAndLowersNames) {
  Built b("https://example.com:8443/");
  b.http2 = true;
  b.user = {{"Host", "ignored", true}, {"X-Id", "1", true}};
  EXPECT_EQ(raw_request("GET", b.url, true, b.headers(), ""),
            "GET / HTTP/2\n"
            "host: example.com:8443\n"
            "x-id: 1\n"
            "user-agent: Halvero/1.0.1\n"
            "accept: */*\n");
}

TEST(RawRequest, ProxyShowsOriginFormAndProxyAuthorization) {
  Built b("http://example.com/a");
  b.proxy_authorization = "Basic dTpw";
  EXPECT_EQ(raw_request("GET", b.url, false, b.headers(), ""),
            "GET /a HTTP/1.1\n"
            "Host: example.com\n"
            "Proxy-Authorization: Basic dTpw\n"
            "User-Agent: Halvero/1.0.1\n"
            "Accept: */*\n");
}

TEST(StatusText, StandardPhrasesOlderWordingAndGaps) {
  struct Case {
    std::uint16_t status;
    std::string_view text;
  };
  for (const Case c : {Case{200, "OK"}, Case{203, "Non Authoritative Information"}, Case{404, "Not Found"},
                       Case{413, "Payload Too Large"}, Case{418, "I'm a teapot"}, Case{422, "Unprocessable Entity"},
                       Case{429, "Too Many Requests"}, Case{511, "Network Authentication Required"},
                       Case{299, ""}, Case{306, ""}, Case{420, ""}, Case{509, ""}, Case{999, ""}, Case{0, ""}}) {
    EXPECT_EQ(status_text(c.status), c.text) << c.status;
  }
  int with_phrase = 0;
  for (int code = 0; code <= 65535; ++code) {
    if (!status_text(static_cast<std::uint16_t>(code)).empty()) ++with_phrase;
  }
  EXPECT_EQ(with_phrase, 62);
}

TEST(ResponseHeaders, GroupedByFirstAppearanceLowerCasedAndLossy) {
  const std::vector<KeyValue> headers =
      response_headers({{"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}, {"set-cookie", "b=2"},
                        {"X-Raw", "caf\xe9"}});
  EXPECT_EQ(headers, (std::vector<KeyValue>{{"set-cookie", "a=1", true},
                                            {"set-cookie", "b=2", true},
                                            {"content-type", "text/plain", true},
                                            {"x-raw", "caf\xef\xbf\xbd", true}}));
  EXPECT_EQ(first_header_value(headers, "set-cookie"), "a=1");
  EXPECT_EQ(first_header_value(headers, "content-encoding"), std::nullopt);
}

TEST(RawResponseHead, StatusLineAndHeadersWithoutBlankLine) {
  const std::vector<KeyValue> headers = {{"content-type", "text/plain", true}, {"x-a", "1", true}};
  EXPECT_EQ(raw_response_head("HTTP/1.1", 200, status_text(200), headers),
            "HTTP/1.1 200 OK\ncontent-type: text/plain\nx-a: 1\n");
  EXPECT_EQ(raw_response_head(http_version_name(true), 299, status_text(299), {}), "HTTP/2 299 \n");
}

TEST(BodyCollector, CutsAtTheLimitButCountsTheWholeChunk) {
  BodyCollector ten(10);
  EXPECT_TRUE(ten.take("12345678"));
  EXPECT_FALSE(ten.take("abcdefgh"));
  EXPECT_EQ(ten.kept(), "12345678ab");
  EXPECT_EQ(ten.received(), 16u);
  EXPECT_TRUE(ten.truncated());

  BodyCollector exact(4);
  EXPECT_TRUE(exact.take("12"));
  EXPECT_TRUE(exact.take("34"));
  EXPECT_TRUE(exact.take(""));
  EXPECT_FALSE(exact.truncated());
  EXPECT_EQ(exact.release(), "1234");

  BodyCollector none(0);
  EXPECT_TRUE(none.take(""));
  EXPECT_FALSE(none.take("x"));
  EXPECT_EQ(none.kept(), "");
  EXPECT_TRUE(none.truncated());
}

TEST(WriteClock, RecordsOnlyNonEmptyWritesAfterStart) {
  const Instant t0 = MonotonicClock::now();
  WriteClock clock;
  clock.record_write(10, t0);
  EXPECT_EQ(clock.last_write(), std::nullopt);

  clock.start(t0);
  EXPECT_EQ(clock.started(), t0);
  clock.record_write(5, t0 + std::chrono::milliseconds(1));
  clock.record_write(0, t0 + std::chrono::milliseconds(2));
  EXPECT_EQ(clock.last_write(), t0 + std::chrono::milliseconds(1));
}

TEST(RequestLooksSent, StrictlyMoreThanTheQuietPeriod) {
  const Instant t0 = MonotonicClock::now();
  EXPECT_FALSE(request_looks_sent(std::nullopt, t0 + std::chrono::seconds(1)));
  EXPECT_FALSE(request_looks_sent(t0, t0 + kSendQuietPeriod));
  EXPECT_TRUE(request_looks_sent(t0, t0 + kSendQuietPeriod + std::chrono::microseconds(1)));
}

}  // namespace
}  // namespace halvero
