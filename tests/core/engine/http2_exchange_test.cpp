/*
 * Runs one HTTP/2 exchange at a time against a server on this machine and checks the response, the
 * error and the phase events it leaves. Each test starts its server first, because the port goes
 * into the URL, then calls exchange(), which connects over TLS, insists on h2 and passes the
 * stream to exchange_http2(). The scripted server provides exact failures and shows what was sent,
 * while nghttpd and nginx provide large, echoed and compressed bodies.
 */
#include "core/engine/http2_exchange.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/core/engine/exchange_request.hpp"
#include "tests/core/engine/http2_peers.hpp"
#include "tests/core/run_task.hpp"

namespace halvero {
namespace {

using namespace std::chrono_literals;
using ExchangeResult = Result<ResponseData, EngineError>;
using test::docroot;
using test::Docroot;

// The events are kept beside the result, not inside it, so a failed exchange still shows how far
// it got.
struct H2Exchanged {
  ExchangeResult result;
  std::vector<std::string> events;
};

// The default limit of 100 MiB is twice the largest body served, so a response is cut only when a
// case passes a smaller limit.
H2Exchanged exchange(std::uint16_t port, const std::string& method, const std::string& path,
                   const std::vector<KeyValue>& user_headers, const std::string& body,
                   std::uint64_t max_body_bytes = 100u << 20) {
  auto url = Url::parse("https://127.0.0.1:" + std::to_string(port) + path);
  if (!url) throw std::runtime_error("bad url");
  SendOptions options = test::exchange_options(max_body_bytes);
  // The servers use the test PKI's own certificate, so its CA has to be named for verification to
  // succeed.
  options.caCertPath = test::pki().path("ca.pem");
  const ExchangeRequest request = test::exchange_request(method, *url, user_headers, body, options, true);
  test::EventLog log;
  PhaseRecorder recorder(log);
  recorder.reset();
  Runtime runtime(2, 2);
  // The coroutine uses request, options and recorder by reference, so they must stay alive in this
  // frame until run_task has the result.
  auto result = test::run_task(
      runtime,
      [&]() -> Task<ExchangeResult> {
        auto hop = co_await connect_hop(request.url, options, recorder);
        if (!hop) co_return fail(std::move(hop).error());
        // Without this check a server that chose HTTP/1.1 would be sent HTTP/2 frames. The code
        // TEST tells this failure from the engine's own.
        if (!hop->use_http2) co_return fail(engine_error(recorder, "tls", "TEST", "the server did not select h2"));
        const HopFacts facts{hop->connected_address, hop->tls_version, hop->alpn, false};
        co_return co_await exchange_http2(hop->stream, request, options, recorder, facts);
      },
      60s);
  return H2Exchanged{std::move(result), log.exchange_words()};
}

// The words of an exchange that ran to its end: "+" opens a phase and ":" closes it, so
// phases_for(1000) ends with "download:1000 bytes".
std::vector<std::string> phases_for(std::uint64_t size_bytes) {
  return {"send+", "send:", "ttfb+", "ttfb:", "download+", "download:" + std::to_string(size_bytes) + " bytes"};
}

TEST(Http2Exchange, SendsTheRequestInHttp2FormWithoutConnectionHeaders) {
  test::H2ScriptServer server("headers", true);
  // Only X-Trace may get through, in lower case as HTTP/2 requires of field names. The Host value
  // must not replace the authority taken from the URL, and the others are connection headers,
  // which HTTP/2 forbids.
  const std::vector<KeyValue> headers{{"X-Trace", "1", true},         {"Connection", "keep-alive", true},
                                      {"Upgrade", "websocket", true}, {"Host", "elsewhere", true},
                                      {"Keep-Alive", "5", true},      {"Proxy-Connection", "close", true}};
  // The fragment is there to show that it stays out of :path but is kept in finalUrl.
  H2Exchanged run = exchange(server.port(), "GET", "/items?q=1#frag", headers, "");
  ASSERT_TRUE(run.result.ok()) << run.result.error().message;
  const ResponseData& r = *run.result;
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  // What the server saw, pseudo-headers included, in the order they went out.
  EXPECT_EQ(r.bodyText, ":method: GET\n:scheme: https\n:authority: " + authority +
                            "\n:path: /items?q=1\nx-trace: 1\nuser-agent: halvero-test\naccept: */*\n");
  EXPECT_EQ(r.rawRequest,
            "GET /items?q=1 HTTP/2\nhost: " + authority + "\nx-trace: 1\nuser-agent: halvero-test\naccept: */*\n");
  EXPECT_EQ(r.httpVersion, "HTTP/2");
  EXPECT_EQ(r.alpn, "h2");
  EXPECT_TRUE(r.tlsVersion.has_value());
  EXPECT_EQ(r.status, 200);
  // The server sends nothing but :status, and HTTP/2 has no reason phrase, so "OK" is added on the
  // client's side.
  EXPECT_EQ(r.rawResponseHead, "HTTP/2 200 OK\n");
  EXPECT_EQ(r.finalUrl, "https://" + authority + "/items?q=1#frag");
  EXPECT_EQ(r.remoteAddr, authority);
  EXPECT_EQ(run.events, phases_for(r.sizeBytes));
  EXPECT_TRUE(r.timing.send_us && r.timing.ttfb_us && r.timing.download_us);
}

TEST(Http2Exchange, ReadsResponsesFromRealServers) {
  auto nghttpd = test::start_nghttpd(true, {"--echo-upload"});
  test::Nginx nginx;
  ASSERT_TRUE(nghttpd->ready()) << nghttpd->log();
  ASSERT_TRUE(nginx.ready()) << nginx.log();
  // Ends at 1,048,586 bytes (74,899 pieces of 14), far more than the 65,535 that HTTP/2 lets a
  // sender have outstanding by default, so the upload depends on window updates.
  std::string upload;
  while (upload.size() < (1u << 20)) upload += "uploaded text ";
  const std::string big = Docroot::big_body();
  const std::string text = Docroot::text_body();

  struct Case {
    const char* name;
    std::uint16_t port;
    std::string method;
    std::string path;
    std::vector<KeyValue> headers;
    std::string body;
    std::uint64_t max_body_bytes;
    std::optional<std::uint64_t> size_bytes;  // none: cut, or compressed to less than its text
    bool truncated;
    std::string body_text;
  };
  // HEAD expects 0 bytes although the file has content. The gzip case asks for compression itself,
  // as nginx compresses only for clients that accept it.
  const std::vector<Case> cases{
      {"50 MiB", nghttpd->port(), "GET", "/big.txt", {}, "", 100u << 20, big.size(), false, big},
      {"cut at the limit",
       nghttpd->port(),
       "GET",
       "/big.txt",
       {},
       "",
       100000,
       std::nullopt,
       true,
       big.substr(0, 100000)},
      {"head", nghttpd->port(), "HEAD", "/text.txt", {}, "", 100u << 20, 0, false, ""},
      {"posted body echoed", nghttpd->port(), "POST", "/echo", {}, upload, 100u << 20, upload.size(), false, upload},
      {"gzip",
       nginx.port(),
       "GET",
       "/text.txt",
       {{"Accept-Encoding", "gzip", true}},
       "",
       100u << 20,
       std::nullopt,
       false,
       text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H2Exchanged run = exchange(c.port, c.method, c.path, c.headers, c.body, c.max_body_bytes);
    ASSERT_TRUE(run.result.ok()) << run.result.error().message;
    const ResponseData& r = *run.result;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.httpVersion, "HTTP/2");
    EXPECT_EQ(r.truncated, c.truncated);
    EXPECT_TRUE(r.bodyText == c.body_text) << "the body differs";  // too long to print
    // Counts the text after decompression and cutting: exactly 100000 in the cut case, where
    // sizeBytes is larger.
    EXPECT_EQ(r.decodedBytes, c.body_text.size());
    if (c.truncated) {
      // The chunk that crossed the limit counts whole, and reading stopped there.
      EXPECT_GT(r.sizeBytes, c.max_body_bytes);
      // 16384 is HTTP/2's default maximum frame payload, so a limit of 100000 allows 100001 to
      // 116384 bytes.
      EXPECT_LE(r.sizeBytes, c.max_body_bytes + 16384);
    } else if (c.size_bytes) {
      EXPECT_EQ(r.sizeBytes, *c.size_bytes);
    } else {
      // Only the gzip case gets here. Its sizeBytes counts compressed bytes, and their exact
      // number is up to the server's compressor.
      EXPECT_LT(r.sizeBytes, text.size());
      EXPECT_EQ(first_header_value(r.headers, "content-encoding"), "gzip");
    }
    EXPECT_EQ(run.events, phases_for(r.sizeBytes));
  }
}

TEST(Http2Exchange, FailuresNameTheirPhaseAndCause) {
  struct Case {
    std::string mode;
    std::string phase;
    std::string code;
    std::string message;
  };
  // The phase depends on whether response headers came first: "rst-head" resets before any, so it
  // fails in ttfb, while the others send 200 and 1000 bytes and fail in download.
  const std::vector<Case> cases{
      {"rst", "download", "EHTTP", "http2 error: stream reset by the server with INTERNAL_ERROR"},
      {"goaway", "download", "EHTTP", "http2 error: GOAWAY from the server with ENHANCE_YOUR_CALM"},
      {"close", "download", "ECONNRESET", "connection closed before message completed"},
      {"rst-head", "ttfb", "EHTTP", "http2 error: stream reset by the server with REFUSED_STREAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    test::H2ScriptServer server(c.mode, true);
    H2Exchanged run = exchange(server.port(), "GET", "/", {}, "");
    ASSERT_FALSE(run.result.ok());
    const EngineError& error = run.result.error();
    EXPECT_EQ(error.phase, c.phase);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.remote_addr, "127.0.0.1:" + std::to_string(server.port()));
    // The failing phase started and never ended.
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back(), c.phase + "+");
  }
}

TEST(Http2Exchange, ABadHeaderFailsBeforeAnythingIsSent) {
  test::H2ScriptServer server("headers", true);
  // The line break makes the value illegal. The connection is already open when the exchange
  // rejects it, which is why the server still has a close to report.
  H2Exchanged run = exchange(server.port(), "GET", "/", {{"X-Note", "two\nlines", true}}, "");
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().phase, "invalid");
  EXPECT_EQ(run.result.error().message, "Header \"X-Note\" has characters that are not allowed");
  EXPECT_TRUE(run.events.empty());
  // The 0 counts only bytes of a "big" body, so it proves nothing alone. What matters is that this
  // is the first line after the port.
  EXPECT_EQ(server.next_line(), "closed 0");  // and no "request" line before it
}

}  // namespace
}  // namespace halvero
