/*
 * Checks how a response record is written as JSON and how raw body bytes end up as either text or
 * base64. The JSON tests compare whole strings, so a renamed, moved or missing key fails them. The
 * send answer test builds its expectation with to_json and so leaves the inner records mostly to
 * the other tests. The body tests run present_body on a ResponseData and read back both optional
 * forms with decodedBytes.
 */
#include "core/engine/response.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace halvero {
namespace {

using namespace std::string_view_literals;

ResponseData full_response() {
  ResponseData r;
  r.status = 404;
  r.statusText = "Not Found";
  r.httpVersion = "HTTP/2";
  r.headers = {{"content-type", "text/plain; charset=\"utf-8\"", true}, {"set-cookie", "a=1", true}};
  r.bodyText = "caf\u00e9\n";
  r.sizeBytes = 29;
  // The UTF-8 length of bodyText: three ASCII letters, two bytes for the accented letter and one
  // newline make 6. It differs from sizeBytes, so swapping the two keys would show.
  r.decodedBytes = 6;
  r.truncated = true;
  r.contentType = "text/plain; charset=\"utf-8\"";
  // Positional values: 1 to 6 fill dnsUs through downloadUs, and 21, their sum, is totalUs.
  r.timing = Timings{1, 2, 3, 4, 5, 6, 21};
  r.remoteAddr = "[::1]:8443";
  r.tlsVersion = "TLSv1.3";
  r.alpn = "h2";
  r.finalUrl = "https://example.com/b#top";
  r.redirects = {{302, "https://example.com/a"}, {307, "https://example.com/b"}};
  r.rawRequest = "GET /a HTTP/2\nhost: example.com\n";
  r.rawResponseHead = "HTTP/2 404 Not Found\ncontent-type: text/plain\n";
  return r;
}

TEST(ResponseJson, FullRecordKeepsKeyOrderAndTypes) {
  EXPECT_EQ(to_json(full_response()),
            "{\"status\":404,\"statusText\":\"Not Found\",\"httpVersion\":\"HTTP/2\","
            "\"headers\":[{\"name\":\"content-type\",\"value\":\"text/plain; charset=\\\"utf-8\\\"\",\"enabled\":true},"
            "{\"name\":\"set-cookie\",\"value\":\"a=1\",\"enabled\":true}],"
            "\"bodyText\":\"caf\u00e9\\n\",\"bodyBase64\":null,\"sizeBytes\":29,\"decodedBytes\":6,\"truncated\":true,"
            "\"contentType\":\"text/plain; charset=\\\"utf-8\\\"\","
            "\"timing\":{\"dnsUs\":1,\"connectUs\":2,\"tlsUs\":3,\"sendUs\":4,\"ttfbUs\":5,\"downloadUs\":6,\"totalUs\":21},"
            "\"remoteAddr\":\"[::1]:8443\",\"tlsVersion\":\"TLSv1.3\",\"alpn\":\"h2\","
            "\"finalUrl\":\"https://example.com/b#top\","
            "\"redirects\":[{\"status\":302,\"url\":\"https://example.com/a\"},{\"status\":307,\"url\":\"https://example.com/b\"}],"
            "\"rawRequest\":\"GET /a HTTP/2\\nhost: example.com\\n\","
            "\"rawResponseHead\":\"HTTP/2 404 Not Found\\ncontent-type: text/plain\\n\"}");
}

// An unset optional keeps its key and is written as null, while an unset plain string becomes ""
// and an empty list []. Within timing only totalUs is a plain number, so it reads 0 where the
// phases read null.
TEST(ResponseJson, AbsentOptionalsAreNullAndEmptyListsStay) {
  ResponseData r;
  r.status = 204;
  r.httpVersion = "HTTP/1.1";
  r.finalUrl = "http://localhost/";
  EXPECT_EQ(to_json(r),
            "{\"status\":204,\"statusText\":\"\",\"httpVersion\":\"HTTP/1.1\",\"headers\":[],"
            "\"bodyText\":null,\"bodyBase64\":null,\"sizeBytes\":0,\"decodedBytes\":0,\"truncated\":false,"
            "\"contentType\":null,"
            "\"timing\":{\"dnsUs\":null,\"connectUs\":null,\"tlsUs\":null,\"sendUs\":null,\"ttfbUs\":null,"
            "\"downloadUs\":null,\"totalUs\":0},"
            "\"remoteAddr\":null,\"tlsVersion\":null,\"alpn\":null,\"finalUrl\":\"http://localhost/\","
            "\"redirects\":[],\"rawRequest\":\"\",\"rawResponseHead\":\"\"}");
}

TEST(SendAnswer, WrapsTheResponseAndTheResolvedRequestInThatOrder) {
  ResponseData response;
  response.status = 200;
  response.statusText = "OK";
  response.httpVersion = "HTTP/1.1";
  response.bodyBase64 = "AAE=";
  RequestSpec resolved;
  resolved.name = "get one";
  resolved.method = "GET";
  resolved.url = "http://127.0.0.1:9/x";

  std::string text;
  JsonWriter out(text);
  write_send_answer(out, response, resolved);
  EXPECT_EQ(text, "{\"response\":" + to_json(response) + ",\"resolved\":" + to_json(resolved) + "}");
  // The comparison above would also hold if to_json wrote the request wrongly, so this pins its
  // first keys as literal text.
  EXPECT_NE(text.find("\"resolved\":{\"name\":\"get one\",\"method\":\"GET\",\"url\":\"http://127.0.0.1:9/x\""),
            std::string::npos)
      << text;
}

// The lengths 0 to 6 go through each padding case twice: one leftover byte gives "==", two give
// "=", none gives no padding. The last two rows need the sv suffix, since a plain literal would
// end at its zero byte. Bytes fb ff bf encode to "+/+/", which tells the standard alphabet from
// the URL-safe one.
TEST(PresentBody, BinaryBodiesAreStandardBase64WithPadding) {
  struct Case {
    std::string_view bytes;
    std::string_view base64;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\x00"sv, "//4A"},
      {"\xfb\xff\xbf\x00\x01"sv, "+/+/AAE="},
  };
  for (const Case& c : cases) {
    ResponseData r;
    present_body(r, "application/octet-stream", std::string(c.bytes));
    // For the empty body this expects a set optional holding "", not nullopt.
    EXPECT_EQ(r.bodyBase64, std::optional<std::string>(c.base64)) << c.base64;
    EXPECT_EQ(r.bodyText, std::nullopt) << c.base64;
    EXPECT_EQ(r.decodedBytes, c.bytes.size()) << c.base64;
  }
}

// A known type decides alone, so an empty image is still base64. With no type or an unknown one
// the bytes decide: a zero byte or the lone lead byte c3 leads to base64. The literal "a\xff" "b"
// is split because the hex escape would otherwise take in the b.
TEST(PresentBody, ContentTypeOrSniffingChoosesTextOrBase64) {
  struct Case {
    std::optional<std::string_view> content_type;
    std::string_view bytes;
    std::optional<std::string> text;
    std::optional<std::string> base64;
  };
  const Case cases[] = {
      {"application/json", "{\"a\":1}", "{\"a\":1}", std::nullopt},
      // A text type keeps the body as text even when it is not UTF-8.
      {"text/plain", "a\xff" "b", "a\ufffd" "b", std::nullopt},
      {"image/png", "", std::nullopt, ""},
      {"image/svg+xml", "<svg/>", "<svg/>", std::nullopt},
      {std::nullopt, "plain words", "plain words", std::nullopt},
      {std::nullopt, "a\0b"sv, std::nullopt, "YQBi"},
      {"application/x-unknown", "\xc3", std::nullopt, "ww=="},
  };
  for (const Case& c : cases) {
    ResponseData r;
    present_body(r, c.content_type, std::string(c.bytes));
    const std::string label{c.content_type.value_or("(none)")};
    EXPECT_EQ(r.bodyText, c.text) << label;
    EXPECT_EQ(r.bodyBase64, c.base64) << label;
    // Counts the bytes passed in, not the text made from them: a, ff, b is 3 although its
    // replacement text takes 5 bytes.
    EXPECT_EQ(r.decodedBytes, c.bytes.size()) << label;
  }
}

// Each call must clear the form the previous one set. The switch is tried in both directions, as
// either optional could be the stale one.
TEST(PresentBody, PresentingAgainLeavesExactlyOneForm) {
  ResponseData r;
  present_body(r, "text/plain", "hi");
  present_body(r, "application/zip", "hi");
  EXPECT_EQ(r.bodyText, std::nullopt);
  EXPECT_EQ(r.bodyBase64, std::optional<std::string>("aGk="));
  present_body(r, "text/plain", "hi");
  EXPECT_EQ(r.bodyText, std::optional<std::string>("hi"));
  EXPECT_EQ(r.bodyBase64, std::nullopt);
}

}  // namespace
}  // namespace halvero
