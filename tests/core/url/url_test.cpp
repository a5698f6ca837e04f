#include "core/url/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/json/json.hpp"

namespace halvero {
namespace {

struct Case {
  const char* input;
  const char* expected;  // href, or the failure reason
};

std::string parse_outcome(const Result<Url>& url) { return url ? url->href() : "failed: " + url.error(); }

TEST(UrlParse, SerialisesAsBrowsersDo) {
  const Case cases[] = {
      // Special schemes: lower case, default port dropped, "/" for an empty path, "\" as "/".
      {"HTTP://EXAMPLE.com:80/", "http://example.com/"},
      {"https://a:443/x", "https://a/x"},
      {"ws://a:80", "ws://a/"},
      {"wss://a:443/", "wss://a/"},
      {"http://a:00080/", "http://a/"},
      {"http://a:8080", "http://a:8080/"},
      {"http://a:0/", "http://a:0/"},
      {"http://a:/", "http://a/"},
      {"http:\\\\a\\b\\c", "http://a/b/c"},
      {"http:a/b", "http://a/b"},
      {"https:///a/b", "https://a/b"},
      // Controls and spaces trimmed at both ends, tabs and line breaks removed everywhere.
      {" \x01\t http://a/\tb\nc\r \x1f", "http://a/bc"},
      {"http://a/ b  ", "http://a/%20b"},
      // Credentials: only the last "@" ends them, the first ":" splits them.
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
      {"http://us@er:p:w@host/", "http://us%40er:p%3Aw@host/"},
      {"http://:@host/", "http://host/"},
      // International and percent-encoded names.
      {"http://BÜCHER.example/", "http://xn--bcher-kva.example/"},
      {"http://faß.de/", "http://xn--fa-hia.de/"},
      {"http://u\u0308.com/", "http://xn--tda.com/"},
      {"http://%C3%BC.com/", "http://xn--tda.com/"},
      {"http://ü\u3002com/", "http://xn--tda.com/"},
      {"http://XN--BCHER-KVA.example/", "http://xn--bcher-kva.example/"},
      {"http://ü.ab--c.com/", "http://xn--tda.ab--c.com/"},
      {"http://a%41b/", "http://aab/"},
      // An all-ASCII name is only lower-cased, even with a label that is not valid Punycode.
      {"http://XN--A.com/", "http://xn--a.com/"},
      {"http://a../", "http://a../"},
      // IPv4: a last label that is a number makes the whole host an address.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://1.2.65535/", "http://1.2.255.255/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      // IPv6: lower case, the first longest run of zeros compressed, single zeros kept.
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[1:0:1:0:1:0:1:0]/", "http://[1:0:1:0:1:0:1:0]/"},
      {"http://[0:0::0:0:8]/", "http://[::8]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://[ABCD::]:8080/", "http://[abcd::]:8080/"},
      // Percent-encoding per part; "'" in the query only for special schemes.
      {"http://a/{p}^`?'x'`#`f`", "http://a/%7Bp%7D%5E%60?%27x%27`#%60f%60"},
      {"foo://a/{p}?'x'#`", "foo://a/%7Bp%7D?'x'#%60"},
      {"http://a/é?é#é", "http://a/%C3%A9?%C3%A9#%C3%A9"},
      {"http://a/%41%zz?%zz", "http://a/%41%zz?%zz"},
      {"http://a/p\xff", "http://a/p%EF%BF%BD"},
      // Dot segments, also percent-encoded ones.
      {"http://a/a/./b/../c", "http://a/a/c"},
      {"http://a/%2e/b/%2E%2e/c", "http://a/c"},
      {"http://a/b/..", "http://a/"},
      {"http://a/../../x", "http://a/x"},
      // Other schemes: host kept as written, no default port, opaque paths.
      {"foo://Host/path", "foo://Host/path"},
      {"foo://HOST:80/p", "foo://HOST:80/p"},
      {"foo:\\\\a\\b", "foo:\\\\a\\b"},
      {"foo:///p", "foo:///p"},
      {"foo://", "foo://"},
      {"foo:/a/..//p", "foo:/.//p"},
      {"foo:bar baz", "foo:bar baz"},
      {"foo:bar ?x", "foo:bar%20?x"},
      {"mailto:User@Example.COM", "mailto:User@Example.COM"},
      {"socks5://user:pw@Proxy.Example:1080", "socks5://user:pw@Proxy.Example:1080"},
      {"socks5h://[::1]:1080", "socks5h://[::1]:1080"},
      {"socks://a%01\x7f", "socks://a%01%7F"},
      // file: no credentials or port, "localhost" is no host, drive letters survive "..".
      {"file:///C:/x", "file:///C:/x"},
      {"file://localhost/etc", "file:///etc"},
      {"file://LOCALHOST/etc", "file:///etc"},
      {"file:/x", "file:///x"},
      {"file:", "file:///"},
      {"file:c:\\foo", "file:///c:/foo"},
      {"file://host/a", "file://host/a"},
      {"file://C|/x", "file:///C:/x"},
      {"file:///C|/a/../..", "file:///C:/"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_outcome(Url::parse(c.input)), c.expected) << c.input;
}

TEST(UrlParse, FailsWithTheReason) {
  const Case cases[] = {
      {"example.com/path", "relative URL without a base"},
      {"//example.com/", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"http://a:65536/", "invalid port number"},
      {"http://a:99999999999999999999/", "invalid port number"},
      {"http://a:8a/", "invalid port number"},
      {"http://a:-1/", "invalid port number"},
      {"http://user@/", "empty host"},
      {"http:///", "empty host"},
      {"http://:80/", "empty host"},
      {"http://\u00AD/", "empty host"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://256.0.0.1/", "invalid IPv4 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://09.1/", "invalid IPv4 address"},
      {"http://foo.0x/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7]/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[::ffff:1.2.3]/", "invalid IPv6 address"},
      {"http://[::127.0.0.01]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"http://a%2Fb/", "invalid domain character"},
      {"http://%00/", "invalid domain character"},
      {"http://ü<x/", "invalid domain character"},
      {"socks5://a<b/", "invalid domain character"},
      {"http://xn--a.ü/", "invalid international domain name"},
      {"http://ü＜x/", "invalid domain character"},  // the full-width "<" maps to "<"
      {"http://%FF.com/", "invalid international domain name"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_outcome(Url::parse(c.input)), std::string("failed: ") + c.expected) << c.input;
}

// The origin as browsers serialise it: scheme, host and port for the schemes with a network
// origin, the origin of the inner URL for blob:, "null" for every other (opaque) origin.
std::string serialized_origin(const Url& url) {
  if (url.scheme() == "blob") {
    const Result<Url> inner = Url::parse(url.path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return serialized_origin(*inner);
    return "null";
  }
  for (std::string_view scheme : {"ftp", "http", "https", "ws", "wss"}) {
    if (url.scheme() == scheme) return std::string(scheme) + "://" + url.host_and_port();
  }
  return "null";
}

// The URL as the web platform's URL object shows it, keyed as in the test data.
std::map<std::string, std::string> web_components(const Url& url) {
  const auto prefixed = [](const char* mark, std::optional<std::string_view> part) {
    return part && !part->empty() ? mark + std::string(*part) : std::string();
  };
  return {
      {"href", url.href()},
      {"origin", serialized_origin(url)},
      {"protocol", std::string(url.scheme()) + ":"},
      {"username", std::string(url.username())},
      {"password", std::string(url.password())},
      {"host", url.host_and_port()},
      {"hostname", std::string(url.host())},
      {"port", url.port() ? std::to_string(*url.port()) : ""},
      {"pathname", url.path()},
      {"search", prefixed("?", url.query())},
      {"hash", prefixed("#", url.fragment())},
      {"searchParams", form_urlencoded_serialize(form_urlencoded_parse(url.query().value_or("")))},
  };
}

// The web-platform-tests URL test data in tests/fixtures/url, from the copy kept in the public
// ada-url/ada repository, synced 2026-07-11.
Result<Json> web_platform_tests(const char* name) {
  std::ifstream in(std::string(HALVERO_SOURCE_DIR) + "/tests/fixtures/url/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return parse_json(text.str());
}

// urltestdata.json: what the browsers agree each input parses to, alone or against a base, or
// that it fails.
TEST(UrlParse, AgreesWithTheWebPlatformTests) {
  const Result<Json> data = web_platform_tests("urltestdata.json");
  ASSERT_TRUE(data) << data.error();

  int cases = 0;
  for (const Json& entry : *data) {
    if (!entry.is_object()) continue;  // comments between the groups of cases
    ++cases;
    const std::string input = entry.at("input").get<std::string>();
    const Json& base_text = entry.at("base");
    const std::string label = input + (base_text.is_null() ? "" : " against " + base_text.get<std::string>());
    const Result<Url> url = [&]() -> Result<Url> {
      if (base_text.is_null()) return Url::parse(input);
      const Result<Url> base = Url::parse(base_text.get<std::string>());
      if (!base) return fail("the base does not parse: " + base.error());
      return join(*base, input);
    }();

    if (entry.value("failure", false)) {
      EXPECT_FALSE(url) << label << " parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << label << " failed: " << url.error();
      continue;
    }
    for (const auto& [component, value] : web_components(*url)) {
      if (!entry.contains(component)) continue;
      EXPECT_EQ(value, entry.at(component).get<std::string>()) << label << ": " << component;
    }
  }
  EXPECT_EQ(cases, 891);
}

// toascii.json: hosts through the URL parser's domain-to-ASCII step (UTS #46 as browsers
// configure it), or that it refuses them.
TEST(UrlParse, DomainsToAsciiAsTheWebPlatformTests) {
  const Result<Json> data = web_platform_tests("toascii.json");
  ASSERT_TRUE(data) << data.error();
  // Debian bookworm's ICU 72 holds the UTS #46 table of Unicode 15.0, in which these characters
  // were still disallowed; later tables ignore them (U+180E, U+206B) or map them (U+04C0,
  // U+2183, U+2F868). They fail until ICU catches up.
  const std::set<std::string> kOlderTables = {"look\u180Eout.net", "look\u206Bout.net", "\u04C0.com", "\u2183.com",
                                              "\U0002F868.com"};

  int cases = 0;
  for (const Json& entry : *data) {
    if (!entry.is_object()) continue;
    ++cases;
    const std::string input = entry.at("input").get<std::string>();
    const Result<Url> url = Url::parse("https://" + input + "/x");
    if (entry.at("output").is_null()) {
      EXPECT_FALSE(url) << input << " parsed as " << url->href();
      continue;
    }
    const std::string output = entry.at("output").get<std::string>();
    if (kOlderTables.contains(input)) {
      EXPECT_EQ(parse_outcome(url), "failed: invalid international domain name") << input;
      continue;
    }
    if (!url) {
      ADD_FAILURE() << input << " failed: " << url.error();
      continue;
    }
    EXPECT_EQ(url->host(), output) << input;
    EXPECT_EQ(url->href(), "https://" + output + "/x") << input;
  }
  EXPECT_EQ(cases, 87);
}

TEST(UrlJoin, ResolvesReferencesAgainstTheBase) {
  struct JoinCase {
    const char* base;
    const char* relative;
    const char* expected;
  };
  const char* rfc = "http://a/b/c/d;p?q";
  const JoinCase cases[] = {
      {rfc, "g:h", "g:h"},
      {rfc, "g", "http://a/b/c/g"},
      {rfc, "./g", "http://a/b/c/g"},
      {rfc, "g/", "http://a/b/c/g/"},
      {rfc, "/g", "http://a/g"},
      {rfc, "//g", "http://g/"},
      {rfc, "?y", "http://a/b/c/d;p?y"},
      {rfc, "g?y", "http://a/b/c/g?y"},
      {rfc, "#s", "http://a/b/c/d;p?q#s"},
      {rfc, "g?y#s", "http://a/b/c/g?y#s"},
      {rfc, ";x", "http://a/b/c/;x"},
      {rfc, "", "http://a/b/c/d;p?q"},
      {rfc, ".", "http://a/b/c/"},
      {rfc, "..", "http://a/b/"},
      {rfc, "../g", "http://a/b/g"},
      {rfc, "../..", "http://a/"},
      {rfc, "../../../../g", "http://a/g"},
      {rfc, "/./g", "http://a/g"},
      {rfc, "/../g", "http://a/g"},
      {rfc, "g.", "http://a/b/c/g."},
      {rfc, "..g", "http://a/b/c/..g"},
      {rfc, "./g/.", "http://a/b/c/g/"},
      {rfc, "g/../h", "http://a/b/c/h"},
      {rfc, "g;x=1/../y", "http://a/b/c/y"},
      {rfc, "g?y/../x", "http://a/b/c/g?y/../x"},
      {rfc, "g#s/../x", "http://a/b/c/g#s/../x"},
      // Same special scheme without slashes is relative; another scheme is absolute.
      {rfc, "http:g", "http://a/b/c/g"},
      {rfc, "https:g", "https://g/"},
      {rfc, "\\\\g\\h", "http://g/h"},
      {rfc, "///g", "http://g/"},
      {rfc, "//g:80/x", "http://g/x"},
      {rfc, "  /g \n", "http://a/g"},
      {"mailto:a?q", "#f", "mailto:a?q#f"},
      {"foo://h/a/b", "g", "foo://h/a/g"},
      {"socks5://h/p", "?q", "socks5://h/p?q"},
      {"file:///C:/a/b", "/foo", "file:///C:/foo"},
      {"file:///C:/a/b", "D|/x", "file:///D:/x"},
      {"file:///C:/", "..", "file:///C:/"},
      {"file:///a/b", "file:x", "file:///a/x"},
      {"file:///a/b", "//h/p", "file://h/p"},
  };
  for (const JoinCase& c : cases) {
    const Result<Url> base = Url::parse(c.base);
    ASSERT_TRUE(base) << c.base;
    EXPECT_EQ(parse_outcome(join(*base, c.relative)), c.expected) << c.base << " + " << c.relative;
  }
}

TEST(UrlJoin, FailsWithTheReason) {
  const Result<Url> opaque = Url::parse("mailto:a");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(parse_outcome(join(*opaque, "x")), "failed: relative URL with a cannot-be-a-base base");
  EXPECT_EQ(parse_outcome(join(*opaque, "?x")), "failed: relative URL with a cannot-be-a-base base");
  const Result<Url> base = Url::parse("http://a/b");
  ASSERT_TRUE(base);
  EXPECT_EQ(parse_outcome(join(*base, "//:1/")), "failed: empty host");
  EXPECT_EQ(parse_outcome(join(*base, "http://[::1/")), "failed: invalid IPv6 address");
}

TEST(UrlParts, GettersGiveTheSerialisedParts) {
  const Result<Url> full = Url::parse("HTTPS://us%20er:p%40ss@EXAMPLE.com:8443/a/b?x=1&y#frag");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scheme(), "https");
  EXPECT_TRUE(full->is_special());
  EXPECT_EQ(full->username(), "us%20er");
  EXPECT_EQ(full->password(), "p%40ss");
  EXPECT_EQ(full->host(), "example.com");
  EXPECT_EQ(full->host_kind(), HostKind::domain);
  EXPECT_EQ(full->port(), 8443);
  EXPECT_EQ(full->port_or_known_default(), 8443);
  EXPECT_EQ(full->host_and_port(), "example.com:8443");
  EXPECT_EQ(full->path(), "/a/b");
  EXPECT_EQ(full->query(), "x=1&y");
  EXPECT_EQ(full->fragment(), "frag");
  EXPECT_EQ(full->path_and_query(), "/a/b?x=1&y");

  const Result<Url> v6 = Url::parse("http://[::1]:80");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "[::1]");
  EXPECT_EQ(v6->host_kind(), HostKind::ipv6);
  EXPECT_EQ(v6->port(), std::nullopt);
  EXPECT_EQ(v6->port_or_known_default(), 80);
  EXPECT_EQ(v6->host_and_port(), "[::1]");
  EXPECT_EQ(v6->path_and_query(), "/");
  EXPECT_EQ(v6->query(), std::nullopt);
  EXPECT_EQ(v6->fragment(), std::nullopt);

  const Result<Url> empty_query = Url::parse("http://1.2.3.4/?");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->host_kind(), HostKind::ipv4);
  EXPECT_EQ(empty_query->query(), "");
  EXPECT_EQ(empty_query->path_and_query(), "/?");

  const Result<Url> mail = Url::parse("mailto:x?y");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->host_kind(), HostKind::none);
  EXPECT_EQ(mail->host(), "");
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->path(), "x");
  EXPECT_EQ(mail->query(), "y");
  EXPECT_EQ(mail->port_or_known_default(), std::nullopt);

  const Result<Url> file = Url::parse("file:///tmp");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host_kind(), HostKind::empty);
  EXPECT_EQ(file->host(), "");

  const Result<Url> socks = Url::parse("socks5://Proxy:1080");
  const Result<Url> socks_no_port = Url::parse("socks5://Proxy");
  ASSERT_TRUE(socks && socks_no_port);
  EXPECT_EQ(socks->host_kind(), HostKind::opaque);
  EXPECT_EQ(socks->host(), "Proxy");
  EXPECT_EQ(socks->port(), 1080);
  EXPECT_FALSE(socks->is_special());
  EXPECT_EQ(socks_no_port->port_or_known_default(), std::nullopt);
}

TEST(UrlParts, DomainHostsCompareWithoutRegardToCase) {
  const Result<Url> a = Url::parse("http://Example.COM:8080/x");
  const Result<Url> b = Url::parse("https://EXAMPLE.com/y");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->host(), b->host());
  EXPECT_EQ(*Url::parse("http://example.com/"), *Url::parse("HTTP://EXAMPLE.COM:80"));
}

TEST(UrlSetters, CredentialsAreEncodedAndRefusedWithoutHost) {
  Result<Url> url = Url::parse("http://h/p");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->set_username("a b@c"));
  EXPECT_EQ(url->href(), "http://a%20b%40c@h/p");
  EXPECT_TRUE(url->set_password("p:w/é"));
  EXPECT_EQ(url->href(), "http://a%20b%40c:p%3Aw%2F%C3%A9@h/p");
  EXPECT_TRUE(url->set_username(""));
  EXPECT_TRUE(url->set_password(""));
  EXPECT_EQ(url->href(), "http://h/p");

  for (const char* no_credentials : {"file://host/p", "file:///p", "foo:/p", "mailto:x"}) {
    Result<Url> other = Url::parse(no_credentials);
    ASSERT_TRUE(other);
    const std::string before = other->href();
    EXPECT_FALSE(other->set_username("u")) << no_credentials;
    EXPECT_FALSE(other->set_password("p")) << no_credentials;
    EXPECT_EQ(other->href(), before);
  }
}

TEST(UrlSetters, HostIsParsedLikeTheParserDoes) {
  Result<Url> url = Url::parse("http://old:8080/p?q");
  ASSERT_TRUE(url);
  ASSERT_TRUE(url->set_host("BÜCHER.example"));
  EXPECT_EQ(url->href(), "http://xn--bcher-kva.example:8080/p?q");
  ASSERT_TRUE(url->set_host("0x7f.1"));
  EXPECT_EQ(url->host_kind(), HostKind::ipv4);
  EXPECT_EQ(url->host(), "127.0.0.1");
  EXPECT_EQ(url->set_host("").error(), "empty host");
  EXPECT_EQ(url->set_host("a:1").error(), "invalid domain character");
  EXPECT_EQ(url->set_host("[::1").error(), "invalid IPv6 address");
  EXPECT_EQ(url->host(), "127.0.0.1");

  Result<Url> opaque = Url::parse("mailto:x");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->set_host("h").error(), "a cannot-be-a-base URL doesn't have a host to set");

  Result<Url> file = Url::parse("file://host/p");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->set_host("localhost"));
  EXPECT_EQ(file->href(), "file:///p");

  Result<Url> other = Url::parse("foo:/p");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->set_host("Host"));
  EXPECT_EQ(other->href(), "foo://Host/p");
  ASSERT_TRUE(other->set_host(""));
  EXPECT_EQ(other->href(), "foo:///p");
}

TEST(UrlSetters, QueryFromTextOrPairs) {
  Result<Url> special = Url::parse("http://h/p?old#f");
  Result<Url> other = Url::parse("foo://h/p?old#f");
  ASSERT_TRUE(special && other);
  special->set_query("a b'#é");
  other->set_query("a b'#é");
  EXPECT_EQ(special->href(), "http://h/p?a%20b%27%23%C3%A9#f");
  EXPECT_EQ(other->href(), "foo://h/p?a%20b'%23%C3%A9#f");
  special->set_query("");
  EXPECT_EQ(special->href(), "http://h/p?#f");
  special->set_query(std::nullopt);
  EXPECT_EQ(special->href(), "http://h/p#f");

  special->set_query_pairs({{"a b", "x&y=z"}, {"é", ""}});
  EXPECT_EQ(special->href(), "http://h/p?a+b=x%26y%3Dz&%C3%A9=#f");
  special->set_query_pairs({});
  EXPECT_EQ(special->href(), "http://h/p#f");
}

TEST(PercentEncoding, EachSetEncodesItsOwnCharacters) {
  const std::string text = " \"#$%&'()*+,/:;<=>?@[\\]^`{|}~!-._aZ9\x01\x7f\xc3\xa9";
  const Case cases[] = {
      {"c0_control", " \"#$%&'()*+,/:;<=>?@[\\]^`{|}~!-._aZ9%01%7F%C3%A9"},
      {"fragment", "%20%22#$%&'()*+,/:;%3C=%3E?@[\\]^%60{|}~!-._aZ9%01%7F%C3%A9"},
      {"query", "%20%22%23$%&'()*+,/:;%3C=%3E?@[\\]^`{|}~!-._aZ9%01%7F%C3%A9"},
      {"special_query", "%20%22%23$%&%27()*+,/:;%3C=%3E?@[\\]^`{|}~!-._aZ9%01%7F%C3%A9"},
      {"path", "%20%22%23$%&'()*+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~!-._aZ9%01%7F%C3%A9"},
      {"userinfo", "%20%22%23$%&'()*+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!-._aZ9%01%7F%C3%A9"},
      {"component", "%20%22%23%24%25%26'()*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!-._aZ9%01%7F%C3%A9"},
      {"form_urlencoded",
       "%20%22%23%24%25%26%27%28%29*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E%21-._aZ9%01%7F%C3%A9"},
  };
  const EncodeSet sets[] = {EncodeSet::c0_control, EncodeSet::fragment,  EncodeSet::query,
                            EncodeSet::special_query, EncodeSet::path, EncodeSet::userinfo,
                            EncodeSet::component,  EncodeSet::form_urlencoded};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(percent_encode(text, sets[i]), cases[i].expected) << cases[i].input;
  }
}

TEST(PercentEncoding, DecodeKeepsInvalidSequences) {
  EXPECT_EQ(percent_decode("%41%7a%C3%A9"), "Az\xc3\xa9");
  EXPECT_EQ(percent_decode("%zz%4%%41%"), "%zz%4%A%");
  EXPECT_EQ(percent_decode("%FF%00+"), std::string("\xff\0+", 3));
}

TEST(FormUrlencoded, SerialisesWithPlusForSpace) {
  EXPECT_EQ(form_urlencoded_serialize({{"a b", "*-._"}, {"é", "+&=~"}, {"", ""}}),
            "a+b=*-._&%C3%A9=%2B%26%3D%7E&=");
  EXPECT_EQ(form_urlencoded_serialize({}), "");
}

TEST(FormUrlencoded, ParsesPairs) {
  const FormPairs expected = {{"a b", "c d"}, {"e", ""},    {"", "f"},         {"g", "h=i"},
                              {"%zz", "\xef\xbf\xbd"}, {"x", "+"}, {"\xc3\xa9", "1"}};
  EXPECT_EQ(form_urlencoded_parse("a+b=c%20d&&e&=f&g=h=i&%zz=%FF&x=%2B&%C3%A9=1&"), expected);
  EXPECT_TRUE(form_urlencoded_parse("").empty());

  const FormPairs pairs = {{"a b&c", "=+%é"}, {"~!", ""}};
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

}  // namespace
}  // namespace halvero
