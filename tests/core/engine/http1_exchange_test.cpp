#include "core/engine/http1_exchange.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/engine/exchange_request.hpp"
#include "tests/core/python_peer.hpp"
#include "tests/core/run_task.hpp"

namespace halvero {
namespace {

using namespace std::chrono_literals;
using ExchangeResult = Result<ResponseData, EngineError>;

// Accepts one connection, reads one request (head and Content-Length body), prints it in hex
// (the body's first 4096 bytes), then writes the reply (a Python bytes expression) and closes,
// or resets the connection. Held, it waits for a line on its input before reading ("read"), or
// before replying ("reply").
constexpr const char* kServerScript = R"py(
import gzip, socket, struct, sys
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
if sys.argv[3] == 'read': sys.stdin.readline()
data = bytearray()
while b'\r\n\r\n' not in data:
    more = c.recv(65536)
    if not more: break
    data += more
head, _, rest = bytes(data).partition(b'\r\n\r\n')
rest = bytearray(rest)
length = 0
for line in head.split(b'\r\n')[1:]:
    name, _, value = line.partition(b':')
    if name.strip().lower() == b'content-length': length = int(value)
while len(rest) < length:
    more = c.recv(65536)
    if not more: break
    rest += more
print((head + b'\r\n\r\n' + rest[:4096]).hex(), flush=True)
if sys.argv[3] == 'reply': sys.stdin.readline()
if sys.argv[2] == 'reset':
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
else:
    c.sendall(eval(sys.argv[1]))
c.close()
)py";

// What the wire server holds until the test releases it.
enum class Hold { nothing, read, reply };

// The wire server: answers one connection with the reply (a Python bytes expression) or a
// reset, after printing the request it read as hex.
class PythonServer {
 public:
  PythonServer(const std::string& reply, bool reset, Hold hold = Hold::nothing)
      : peer_(kServerScript, {reply, reset ? "reset" : "reply", hold_word(hold)}) {}
  std::uint16_t port() const { return peer_.port(); }

  // The request the server read, as bytes.
  std::string request() {
    const std::string hex = peer_.next_line();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  }

  // Lets a held server go on.
  void release() { peer_.say("go"); }

 private:
  static std::string hold_word(Hold hold) {
    return hold == Hold::read ? "read" : hold == Hold::reply ? "reply" : "nothing";
  }

  test::PythonPeer peer_;
};

struct Exchanged {
  ExchangeResult result;
  std::vector<std::string> events;
  // When the events came, for an exchange that succeeded.
  Instant send_began{}, ttfb_began{}, head_came{};
};

// Sends the request on a connection of its own. `meanwhile`, when given, runs on the test's
// thread while the exchange runs, with its event log.
Exchanged exchange(std::uint16_t port, const std::string& method, const std::vector<KeyValue>& user_headers,
                   const std::string& body, std::uint64_t max_body_bytes,
                   const std::function<void(test::EventLog&)>& meanwhile = {}) {
  auto url = Url::parse("http://127.0.0.1:" + std::to_string(port) + "/items?q=1#frag");
  if (!url) throw std::runtime_error("bad url");
  const SendOptions options = test::exchange_options(max_body_bytes);
  const ExchangeRequest request = test::exchange_request(method, *url, user_headers, body, options, false);
  test::EventLog log;
  PhaseRecorder recorder(log);
  recorder.reset();
  Runtime runtime(2, 2);
  auto handle = runtime.spawn([&]() -> Task<ExchangeResult> {
    auto hop = co_await connect_hop(request.url, options, recorder);
    if (!hop) co_return fail(std::move(hop).error());
    const HopFacts facts{hop->connected_address, hop->tls_version, hop->alpn, false};
    co_return co_await exchange_http1(hop->stream, request, options, recorder, facts);
  });
  if (meanwhile) meanwhile(log);
  auto outcome = test::outcome_of(handle);
  if (!outcome.is_finished()) throw std::runtime_error("the exchange did not finish");
  Exchanged exchanged{std::move(outcome).value(), log.exchange_words()};
  if (exchanged.result.ok()) {
    exchanged.send_began = log.instant_of("send+");
    exchanged.ttfb_began = log.instant_of("ttfb+");
    exchanged.head_came = log.instant_of("ttfb:");
  }
  return exchanged;
}

// Waits until the log holds `word`; false when it did not within 20 s.
bool wait_for_event(test::EventLog& log, const std::string& word) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto words = log.exchange_words();
    if (std::find(words.begin(), words.end(), word) != words.end()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// How long a test keeps a server held once the event it waited for came. Nothing depends on its
// length; it only makes a phase that wrongly takes in, or leaves out, the held time show.
constexpr auto kHeld = 100ms;

TEST(Http1Exchange, WritesTheRequestWithTitleCaseNamesAndTheOriginForm) {
  PythonServer server("b'HTTP/1.1 204 No Content\\r\\n\\r\\n'", false);
  const std::vector<KeyValue> headers{{"x-request-id", "7", true}, {"content-type", "text/plain", true}};
  Exchanged run = exchange(server.port(), "POST", headers, "abc", 1000);
  ASSERT_TRUE(run.result.ok()) << run.result.error().message;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(server.request(), "POST /items?q=1 HTTP/1.1\r\nHost: " + host +
                                  "\r\nX-Request-Id: 7\r\nContent-Type: text/plain\r\nUser-Agent: halvero-test\r\n"
                                  "Accept: */*\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(run.result->rawRequest, "POST /items?q=1 HTTP/1.1\nHost: " + host +
                                        "\nx-request-id: 7\ncontent-type: text/plain\nUser-Agent: halvero-test\n"
                                        "Accept: */*\nContent-Length: 3\n\nabc");
  EXPECT_EQ(run.result->remoteAddr, host);
  EXPECT_EQ(run.result->finalUrl, "http://" + host + "/items?q=1#frag");
  EXPECT_EQ(run.result->tlsVersion, std::nullopt);
}

TEST(Http1Exchange, ReadsTheResponse) {
  struct Case {
    const char* name;
    std::string method;
    std::string reply;  // a Python bytes expression
    std::uint64_t max_body_bytes;
    std::uint16_t status;
    std::string status_text;
    std::string body_text;
    std::uint64_t size_bytes;
    bool truncated;
    std::string raw_head;
  };
  const std::string big = "b'HTTP/1.1 200 OK\\r\\nContent-Type: text/plain\\r\\nContent-Length: 100000\\r\\n\\r\\n' + b'a' * 100000";
  const std::vector<Case> cases{
      {"plain", "GET", "b'HTTP/1.1 200 Fine\\r\\nContent-Type: text/plain\\r\\nContent-Length: 5\\r\\n\\r\\nhello'", 1000,
       200, "OK", "hello", 5, false, "HTTP/1.1 200 OK\ncontent-type: text/plain\ncontent-length: 5\n"},
      {"early hints first", "GET",
       "b'HTTP/1.1 103 Early Hints\\r\\nLink: </a.css>\\r\\n\\r\\nHTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok'", 1000,
       200, "OK", "ok", 2, false, "HTTP/1.1 200 OK\ncontent-length: 2\n"},
      {"head", "HEAD", "b'HTTP/1.1 200 OK\\r\\nContent-Length: 100\\r\\n\\r\\n'", 1000, 200, "OK", "", 0, false,
       "HTTP/1.1 200 OK\ncontent-length: 100\n"},
      {"gzip in capitals", "GET",
       "(lambda z: b'HTTP/1.1 200 OK\\r\\nContent-Encoding: GZIP\\r\\nContent-Length: %d\\r\\n\\r\\n' % len(z) + z)"
       "(gzip.compress(b'unpacked text'))",
       1000, 200, "OK", "unpacked text", 33, false, ""},
      {"chunked", "GET", "b'HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n5\\r\\nhello\\r\\n3\\r\\n wo\\r\\n0\\r\\n\\r\\n'",
       1000, 200, "OK", "hello wo", 8, false, ""},
      {"until close, HTTP/1.0", "GET", "b'HTTP/1.0 404 Gone Away\\r\\nX-A: 1\\r\\nX-B: 2\\r\\nX-A: 3\\r\\n\\r\\nnot here'", 1000,
       404, "Not Found", "not here", 8, false, "HTTP/1.1 404 Not Found\nx-a: 1\nx-a: 3\nx-b: 2\n"},
      {"code without a reason", "GET", "b'HTTP/1.1 299 Odd\\r\\nContent-Length: 0\\r\\n\\r\\n'", 1000, 299, "", "", 0, false,
       "HTTP/1.1 299 \ncontent-length: 0\n"},
      {"exactly the limit", "GET", "b'HTTP/1.1 200 OK\\r\\nContent-Length: 5\\r\\n\\r\\nhello'", 5, 200, "OK", "hello", 5,
       false, ""},
      {"over the limit", "GET", big, 10, 200, "OK", "aaaaaaaaaa", 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PythonServer server(c.reply, false);
    Exchanged run = exchange(server.port(), c.method, {}, "", c.max_body_bytes);
    ASSERT_TRUE(run.result.ok()) << run.result.error().message;
    const ResponseData& r = *run.result;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.statusText, c.status_text);
    EXPECT_EQ(r.httpVersion, "HTTP/1.1");
    EXPECT_EQ(r.bodyText, c.body_text);
    EXPECT_EQ(r.decodedBytes, c.body_text.size());
    EXPECT_EQ(r.truncated, c.truncated);
    if (c.truncated) {
      EXPECT_GT(r.sizeBytes, c.max_body_bytes);
    } else {
      EXPECT_EQ(r.sizeBytes, c.size_bytes);
    }
    if (!c.raw_head.empty()) {
      EXPECT_EQ(r.rawResponseHead, c.raw_head);
    }
    const std::vector<std::string> events{"send+",    "send:",     "ttfb+", "ttfb:",
                                          "download+", "download:" + std::to_string(r.sizeBytes) + " bytes"};
    EXPECT_EQ(run.events, events);
    EXPECT_TRUE(r.timing.send_us && r.timing.ttfb_us && r.timing.download_us);
  }
}

TEST(Http1Exchange, AQuietServerMovesTheSendIntoWaitingForTheFirstByte) {
  // The server holds its answer until the ttfb phase has begun: it begins at a tick once the
  // connection is quiet, not only when the head comes.
  PythonServer server("b'HTTP/1.1 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n'", false, Hold::reply);
  bool ttfb_began = false;
  Instant released{};
  Exchanged run = exchange(server.port(), "GET", {}, "", 1000, [&](test::EventLog& log) {
    ttfb_began = wait_for_event(log, "ttfb+");
    std::this_thread::sleep_for(kHeld);
    released = MonotonicClock::now();
    server.release();
  });
  ASSERT_TRUE(ttfb_began) << "waited 20 s for the ttfb phase to begin while the server held its answer";
  ASSERT_TRUE(run.result.ok()) << run.result.error().message;
  // The send ended at the last write, before the ttfb phase began; ttfb runs from that write to
  // the head, which came after the release.
  EXPECT_LE(*run.result->timing.send_us, elapsed_us(run.send_began, run.ttfb_began));
  EXPECT_GE(*run.result->timing.ttfb_us, elapsed_us(run.ttfb_began, released));
}

TEST(Http1Exchange, AStalledUploadEndsTheSendPhaseAtTheStall) {
  // The server reads nothing until released, so the upload stalls once the socket buffers are
  // full, far short of 32 MiB.
  PythonServer server("b'HTTP/1.1 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n'", false, Hold::read);
  bool ttfb_began = false;
  Instant released{};
  Exchanged run = exchange(server.port(), "POST", {}, std::string(32u << 20, 'u'), 1000, [&](test::EventLog& log) {
    ttfb_began = wait_for_event(log, "ttfb+");
    std::this_thread::sleep_for(kHeld);
    released = MonotonicClock::now();
    server.release();
  });
  ASSERT_TRUE(ttfb_began) << "waited 20 s for the send phase to end at the stall";
  ASSERT_TRUE(run.result.ok()) << run.result.error().message;
  // The send phase ended at the stall, before the server read anything; the ttfb duration still
  // counts from the very last write, which could only happen after the release.
  EXPECT_LE(*run.result->timing.send_us, elapsed_us(run.send_began, run.ttfb_began));
  EXPECT_LE(*run.result->timing.ttfb_us, elapsed_us(released, run.head_came));
}

TEST(Http1Exchange, ATruncatedGzipBodyIsKeptAsReceived) {
  PythonServer server(
      "(lambda z: b'HTTP/1.1 200 OK\\r\\nContent-Type: application/octet-stream\\r\\nContent-Encoding: gzip\\r\\n"
      "Content-Length: %d\\r\\n\\r\\n' % len(z) + z)(gzip.compress(b'x' * 1000))",
      false);
  Exchanged run = exchange(server.port(), "GET", {}, "", 4);
  ASSERT_TRUE(run.result.ok()) << run.result.error().message;
  EXPECT_TRUE(run.result->truncated);
  EXPECT_EQ(run.result->bodyBase64, "H4sIAA==");  // the gzip header's first bytes, not decoded
  EXPECT_EQ(run.result->decodedBytes, 4u);
}

TEST(Http1Exchange, DecodingStopsAtTheBodyLimitAndSaysSo) {
  PythonServer server(
      "(lambda z: b'HTTP/1.1 200 OK\\r\\nContent-Type: text/plain\\r\\nContent-Encoding: gzip\\r\\n"
      "Content-Length: %d\\r\\n\\r\\n' % len(z) + z)(gzip.compress(b'x' * 100000))",
      false);
  Exchanged run = exchange(server.port(), "GET", {}, "", 1000);
  ASSERT_TRUE(run.result.ok()) << run.result.error().message;
  EXPECT_LT(run.result->sizeBytes, 1000u);  // the compressed body arrived whole
  EXPECT_TRUE(run.result->truncated);
  EXPECT_EQ(run.result->bodyText, std::string(1000, 'x'));
  EXPECT_EQ(run.result->decodedBytes, 1000u);
}

TEST(Http1Exchange, FailuresNameTheirPhase) {
  struct Case {
    const char* name;
    std::string reply;
    bool reset;
    std::string phase;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases{
      {"reset after the request", "b''", true, "ttfb", "EHTTP", "connection error: Connection reset by peer"},
      {"closed without an answer", "b''", false, "ttfb", "ECONNRESET", "connection closed before message completed"},
      {"bad status line", "b'HTTP/1.1 abc OK\\r\\n\\r\\n'", false, "ttfb", "EPROTO", "invalid HTTP status-code parsed"},
      {"bad header line", "b'HTTP/1.1 200 OK\\r\\nNo colon here\\r\\n\\r\\n'", false, "ttfb", "EPROTO",
       "invalid HTTP header parsed"},
      {"two lengths", "b'HTTP/1.1 200 OK\\r\\nContent-Length: 1\\r\\nContent-Length: 2\\r\\n\\r\\nab'", false,
       "ttfb", "EPROTO", "invalid content-length parsed"},
      {"body cut short", "b'HTTP/1.1 200 OK\\r\\nContent-Length: 10\\r\\n\\r\\nabc'", false, "download",
       "ECONNRESET", "connection closed before message completed"},
      {"bad chunk", "b'HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\nzz\\r\\n'", false, "download",
       "EHTTP", "error reading a body from connection: bad chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PythonServer server(c.reply, c.reset);
    Exchanged run = exchange(server.port(), "GET", {}, "", 1000);
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().phase, c.phase);
    EXPECT_EQ(run.result.error().code, c.code) << run.result.error().message;
    EXPECT_EQ(run.result.error().message, c.message);
    EXPECT_EQ(run.result.error().remote_addr, "127.0.0.1:" + std::to_string(server.port()));
  }
}

TEST(Http1Exchange, ABadHeaderFailsBeforeAnythingIsSent) {
  PythonServer server("b''", false);
  const std::vector<KeyValue> headers{{"X-Note", "two\nlines", true}};
  Exchanged run = exchange(server.port(), "GET", headers, "", 1000);
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().phase, "invalid");
  EXPECT_EQ(run.result.error().code, "EINVAL");
  EXPECT_EQ(run.result.error().message, "Header \"X-Note\" has characters that are not allowed");
  EXPECT_TRUE(run.events.empty());
}

}  // namespace
}  // namespace halvero
