#include "core/engine/send_loop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/engine/tls.hpp"
#include "tests/core/engine/http2_peers.hpp"
#include "tests/core/python_peer.hpp"
#include "tests/core/run_task.hpp"

namespace halvero {
namespace {

using namespace std::chrono_literals;
using SendResult = Result<ResponseData, EngineError>;

// /echo answers 200 with the method and the length of the body it got; /to-echo redirects
// there with the status given in the query (302 by default); /loop redirects to itself;
// /silent never answers.
const std::string kServerScript = std::string(R"py(
import http.server, time
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length)
        path, _, query = self.path.partition('?')
        if path == '/silent':
            time.sleep(60)
        elif path == '/echo':
            text = ('%s %d' % (self.command, len(body))).encode()
            self.send_response(200)
            self.send_header('Content-Length', str(len(text)))
            self.end_headers()
            self.wfile.write(text)
        else:
            self.send_response(int(query or 302))
            self.send_header('Location', '/echo' if path == '/to-echo' else '/loop')
            self.send_header('Content-Length', '0')
            self.end_headers()
    do_GET = do_POST = do_PUT = answer
    def log_message(self, *args): pass
)py") + test::kServeHandler;

// The HTTP server: /echo answers the method and body length, /silent never answers, and any
// other path redirects (the query picks the status) to /echo or to itself.
class PythonServer {
 public:
  PythonServer() : peer_(kServerScript.c_str(), {}) {}
  std::string url(const std::string& path) const { return peer_.url(path); }

 private:
  test::PythonPeer peer_;
};

SendResult send(const RequestSpec& request, const SendOptions& options,
                std::optional<std::string> body_bytes = std::nullopt) {
  ProgressSink& progress = ignore_progress();
  Runtime runtime(2, 2);
  return test::run_task(runtime, [&]() -> Task<SendResult> {
    co_return co_await send_http_request(request, std::move(body_bytes), options, progress);
  });
}

RequestSpec request_to(const std::string& method, const std::string& url, std::optional<std::string> body) {
  RequestSpec request;
  request.method = method;
  request.url = url;
  request.body = std::move(body);
  return request;
}

TEST(SendLoop, AnswersAPlainResponseWithoutRedirects) {
  PythonServer server;
  auto result = send(request_to("post", server.url("/echo"), "abc"), default_send_options());
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->bodyText, "POST 3");
  EXPECT_TRUE(result->redirects.empty());
  EXPECT_EQ(result->finalUrl, server.url("/echo"));
}

TEST(SendLoop, GivenBodyBytesReplaceTheRequestsOwnBodyEvenWhenEmpty) {
  PythonServer server;
  struct Case {
    std::optional<std::string> body_bytes;
    std::string echoed;
  };
  const Case cases[] = {{std::nullopt, "POST 3"}, {"", "POST 0"}, {"12345", "POST 5"}};
  for (const Case& c : cases) {
    auto result = send(request_to("POST", server.url("/echo"), "abc"), default_send_options(), c.body_bytes);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->bodyText, c.echoed);
  }
}

TEST(SendLoop, FollowsRedirectsAndChangesTheBodyByStatus) {
  PythonServer server;
  struct Case {
    std::string query;
    std::uint16_t status;
    std::string echoed;
  };
  const Case cases[] = {{"?302", 302, "GET 0"}, {"?303", 303, "GET 0"}, {"?307", 307, "POST 3"}};
  for (const Case& c : cases) {
    auto result = send(request_to("POST", server.url("/to-echo" + c.query), "abc"), default_send_options());
    ASSERT_TRUE(result.ok()) << c.query << ": " << result.error().message;
    EXPECT_EQ(result->status, 200) << c.query;
    EXPECT_EQ(result->bodyText, c.echoed) << c.query;
    const std::vector<RedirectHop> hops{{c.status, server.url("/echo")}};
    EXPECT_EQ(result->redirects, hops) << c.query;
    EXPECT_EQ(result->finalUrl, server.url("/echo")) << c.query;
  }
}

TEST(SendLoop, AnswersTheLastRedirectOnceTheLimitIsReached) {
  PythonServer server;
  SendOptions options = default_send_options();
  options.maxRedirects = 2;
  auto result = send(request_to("GET", server.url("/loop"), std::nullopt), options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 302);
  const std::vector<RedirectHop> hops{{302, server.url("/loop")}, {302, server.url("/loop")}};
  EXPECT_EQ(result->redirects, hops);
}

TEST(SendLoop, AnswersTheRedirectItselfWhenRedirectsAreOff) {
  PythonServer server;
  SendOptions options = default_send_options();
  options.followRedirects = false;
  auto result = send(request_to("GET", server.url("/to-echo?301"), std::nullopt), options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 301);
  EXPECT_TRUE(result->redirects.empty());
  EXPECT_EQ(result->finalUrl, server.url("/to-echo?301"));
}

TEST(SendLoop, GivesUpAtTheDeadlineWhileWaitingForTheHead) {
  PythonServer server;
  SendOptions options = default_send_options();
  options.timeoutMs = 300;
  // The deadline is set inside the call, so on any machine it cannot pass before 300 ms measured
  // from here. The server stays silent for 60 s: only the deadline can end the send in between
  // (send() waits 30 s for it).
  const auto start = std::chrono::steady_clock::now();
  auto result = send(request_to("GET", server.url("/silent"), std::nullopt), options);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().phase, "timeout");
  EXPECT_EQ(result.error().code, "ETIMEDOUT");
  EXPECT_EQ(result.error().message, "No response within 300 ms while waiting for the first byte");
  EXPECT_EQ(result.error().host, "127.0.0.1");
  EXPECT_GE(waited, 300ms) << "the deadline fired early";
}

TEST(SendLoop, RejectsABadMethodBeforeConnecting) {
  auto result = send(request_to("GE T", "http://127.0.0.1:1/", std::nullopt), default_send_options());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "\"GE T\" is not a valid HTTP method");
  EXPECT_FALSE(result.error().host.has_value());
}

TEST(SendLoop, SpeaksHttp2OnlyWhenOfferedAndSelected) {
  test::Nginx server;
  ASSERT_TRUE(server.ready()) << server.log();
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/small-2.txt";
  for (const bool http2 : {true, false}) {
    SCOPED_TRACE(http2 ? "http2 offered" : "http2 not offered");
    SendOptions options = default_send_options();
    options.caCertPath = test::pki().path("ca.pem");
    options.http2 = http2;
    auto result = send(request_to("GET", url, std::nullopt), options);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->httpVersion, http2 ? "HTTP/2" : "HTTP/1.1");
    EXPECT_EQ(result->alpn, http2 ? "h2" : "http/1.1");
    EXPECT_EQ(result->bodyText, test::Docroot::small_body(2));
  }
}

TEST(SendLoop, AnHttp2HopAbandonedAtTheDeadlineClosesItsConnection) {
  test::H2ScriptServer server("silent", true);
  SendOptions options = default_send_options();
  options.caCertPath = test::pki().path("ca.pem");
  options.timeoutMs = 2000;  // room for the TLS handshake on a busy machine
  // The deadline is to fall while the request waits for its answer. Building the trust store
  // (the compiled-in roots and the system's certificates) is the slow part of the first
  // handshake of a process, and takes seconds under the sanitizers on a loaded machine: it is
  // done here, before the clock starts; the send finds it cached.
  ASSERT_TRUE(tls_client_config(options.verifyTls, options.http2, options.caCertPath, std::nullopt).ok());
  const RequestSpec request =
      request_to("GET", "https://127.0.0.1:" + std::to_string(server.port()) + "/", std::nullopt);
  // The runtime outlives the check, so only the abandoned hop can have closed the connection.
  Runtime runtime(2, 2);
  auto handle = runtime.spawn([&]() -> Task<SendResult> {
    co_return co_await send_http_request(request, std::nullopt, options, ignore_progress());
  });
  auto outcome = test::outcome_of(handle);
  ASSERT_TRUE(outcome.is_finished());
  ASSERT_FALSE(outcome.value().ok());
  EXPECT_EQ(outcome.value().error().message, "No response within 2 s while waiting for the first byte");
  EXPECT_EQ(server.next_line(), "request /");
  EXPECT_EQ(server.next_line_starting("closed"), "closed 0");
}

}  // namespace
}  // namespace halvero
