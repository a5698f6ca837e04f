/*
 * Opens connections to local servers, directly and through an HTTP and a SOCKS proxy, and checks
 * the stream, the facts reported with it and the progress events. The tests are tables whose rows
 * go through the fixture's open(), which runs the coroutine on the fixture's runtime, turns events
 * into short strings and returns everything in one Opened value. The servers are static and shared
 * by the suite, while each test gets a new runtime. Ports are chosen when the servers start, so
 * the expected texts are put together inside the tests.
 */
#include "core/engine/stream_connect.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "tests/core/engine/proxy_servers.hpp"
#include "tests/core/python_peer.hpp"
#include "tests/core/run_task.hpp"
#include "tests/core/test_pki.hpp"

namespace halvero {
namespace {

using test::ClosedPort;
using test::OpensslServer;
using test::pki;

struct Opened {
  Result<ConnectedStream, ConnectError> result;
  std::vector<std::string> events;  // "dns+" for a start, "dns:detail" for an end
  // Stays empty when the connection failed, so check `result` before drawing anything from an
  // empty reply.
  std::string reply;                // what came back for the request, when one was sent
};

// Starts from the defaults so that the rows differ in these two settings alone; nullopt means that
// no extra CA file is named.
SendOptions tls_options(bool verify, std::optional<std::string> ca) {
  SendOptions options = default_send_options();
  options.verifyTls = verify;
  options.caCertPath = std::move(ca);
  return options;
}

// An https server (the test PKI's certificate for localhost and 127.0.0.1, ALPN h2 or
// http/1.1) and a plain HTTP origin, with squid and microsocks in front of them when asked.
class StreamConnectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    https_ = new OpensslServer({"-www", "-alpn", "h2,http/1.1"});
    origin_ = new test::PythonPeer(test::kOriginScript, {});
    // release() takes the proxies out of their smart pointers, so the static pointers own all four
    // servers until TearDownTestSuite deletes them.
    squid_ = test::start_squid().release();
    microsocks_ = test::start_microsocks().release();
  }
  static void TearDownTestSuite() {
    delete https_;
    delete origin_;
    delete squid_;
    delete microsocks_;
  }
  void SetUp() override {
    // A failed assertion in SetUp keeps the test body from running, so a server that did not come
    // up shows its own log and not a puzzling connection error.
    ASSERT_TRUE(pki().ok()) << pki().read("openssl.log");
    ASSERT_TRUE(https_->ready()) << https_->log();
    ASSERT_TRUE(squid_->ready()) << squid_->log();
    ASSERT_TRUE(microsocks_->ready()) << microsocks_->log();
  }

  // Connects, and when that succeeds and `request` is not empty, writes it and reads the
  // answer up to the end of the stream.
  Opened open(const std::string& host, std::uint16_t port, bool tls, bool http2, std::optional<ProxyAddress> proxy,
              const SendOptions& options, const std::string& request = "") {
    std::vector<std::string> events;
    const ConnectProgress progress = [&events](PhaseTiming event) {
      // A tls phase gives "tls+" and then "tls:TLS 1.3". An end without a detail still has its
      // colon, so it can't pass for a start. Durations are left out because they differ from run
      // to run.
      events.push_back(std::string(phase_name(event.phase)) + (event.done ? ":" + event.detail.value_or("") : "+"));
    };
    auto opened = test::run_task(runtime_, [&]() -> Task<Opened> {
      auto connected = co_await open_connection(host, port, tls, http2, proxy, options, progress);
      std::string reply;
      if (connected && !request.empty()) {
        // This refers into `connected`, so all reading has to be over before the co_return below
        // moves that value away.
        ByteStream& stream = connected->stream;
        auto written = co_await stream.write_some(std::span<const char>(request.data(), request.size()));
        // `written` doesn't change in the loop: it only keeps a failed write from being followed
        // by a read. The way out is the break.
        while (written) {
          char buffer[512];
          auto read = co_await stream.read_some(std::span<char>(buffer, sizeof buffer));
          // Zero bytes mean the end of the stream. An error ends the reading too and keeps what
          // has arrived so far. The peer has to close for this to happen, so a request must not
          // ask for a connection that is kept open.
          if (!read || *read == 0) break;
          reply.append(buffer, *read);
        }
      }
      co_return Opened{std::move(connected), {}, std::move(reply)};
    });
    // The callback fills the local vector while the task runs, so it is moved in only now; the
    // coroutine left this member empty.
    opened.events = std::move(events);
    return opened;
  }

  static ProxyAddress login_proxy(const test::ProxyServer* server, bool socks, const std::string& password) {
    const std::string login = std::string(test::kProxyUser) + ":" + password;
    // A SOCKS proxy takes the plain "user:password", an HTTP proxy the finished header value. The
    // login a:b stays "a:b" for SOCKS and becomes "Basic YTpi" for HTTP.
    return ProxyAddress{"127.0.0.1", socks ? login : "Basic " + encode_base64(login), server->port(), socks};
  }

  Runtime runtime_{2, 2};
  static OpensslServer* https_;
  static test::PythonPeer* origin_;
  static test::ProxyServer* squid_;
  static test::ProxyServer* microsocks_;
};
// Static members that aren't inline need these definitions. They are null until SetUpTestSuite
// runs.
OpensslServer* StreamConnectTest::https_ = nullptr;
test::PythonPeer* StreamConnectTest::origin_ = nullptr;
test::ProxyServer* StreamConnectTest::squid_ = nullptr;
test::ProxyServer* StreamConnectTest::microsocks_ = nullptr;

TEST_F(StreamConnectTest, ConnectsDirectlyAndReportsTheDurationsOfItsPhases) {
  const std::string https = std::to_string(https_->port());
  const std::string ca = pki().path("ca.pem");
  struct Case {
    std::string host;
    std::uint16_t port;
    bool tls, http2;
    SendOptions options;
    // Absent without TLS, since ALPN is settled in the handshake; the last row asks for http2 and
    // still expects none.
    std::optional<std::string> alpn;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"127.0.0.1", https_->port(), true, true, tls_options(true, ca), "h2",
       {"connect+", "connect:127.0.0.1:" + https, "tls+", "tls:TLS 1.3"}},
      {"localhost", https_->port(), true, false, tls_options(true, ca), "http/1.1",
       {"dns+", "dns:localhost \u2192 127.0.0.1", "connect+", "connect:127.0.0.1:" + https, "tls+", "tls:TLS 1.3"}},
      // Not trusted without the CA file, and not checked either.
      {"127.0.0.1", https_->port(), true, true, tls_options(false, std::nullopt), "h2",
       {"connect+", "connect:127.0.0.1:" + https, "tls+", "tls:TLS 1.3"}},
      {"127.0.0.1", https_->port(), false, true, tls_options(true, ca), std::nullopt,
       {"connect+", "connect:127.0.0.1:" + https}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + (c.tls ? " tls" : " tcp") + (c.http2 ? " h2" : ""));
    Opened opened = open(c.host, c.port, c.tls, c.http2, std::nullopt, c.options);
    ASSERT_TRUE(opened.result.ok()) << opened.result.error().message;
    const ConnectedStream& connected = *opened.result;
    EXPECT_EQ(opened.events, c.events);
    EXPECT_EQ(connected.alpn, c.alpn);
    // The numeric address is reported even when the host was given as localhost.
    EXPECT_EQ(connected.remote, "127.0.0.1:" + https);
    // A duration is present exactly when its phase ran. An address needs no lookup, so only the
    // localhost row has a dns time.
    EXPECT_EQ(connected.dns_us.has_value(), c.host == "localhost");
    EXPECT_EQ(connected.tls_us.has_value(), c.tls);
  }
}

TEST_F(StreamConnectTest, ProxiesAlwaysTunnelAndTheStreamReachesTheTarget) {
  const std::string origin = std::to_string(origin_->port());
  // "Connection: close" makes the origin end the stream, which open() waits for.
  const std::string get = "GET /stream HTTP/1.1\r\nHost: 127.0.0.1:" + origin + "\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string name;
    ProxyAddress proxy;
    bool tls;
    std::uint16_t port;
    std::string request, reply_start;
  };
  const Case cases[] = {
      // An HTTP proxy gets CONNECT for a plain target too, so the origin sees the request as sent.
      {"squid, plain", login_proxy(squid_, false, test::kProxyPassword), false, origin_->port(), get,
       "HTTP/1.1 200 OK\r\n"},
      {"squid, tls", login_proxy(squid_, false, test::kProxyPassword), true, https_->port(),
       "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 ok"},
      {"microsocks, tls", login_proxy(microsocks_, true, test::kProxyPassword), true, https_->port(),
       "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened =
        open("127.0.0.1", c.port, c.tls, false, c.proxy, tls_options(true, pki().path("ca.pem")), c.request);
    ASSERT_TRUE(opened.result.ok()) << opened.result.error().message;
    const std::string proxy = "127.0.0.1:" + std::to_string(c.proxy.port);
    // The socket ends at the proxy, so that is the remote address, although the bytes go on to the
    // target.
    EXPECT_EQ(opened.result->remote, proxy);
    // Fatal, because the next line would otherwise read past the end of the vector.
    ASSERT_GE(opened.events.size(), 2u);
    // The proxies are given by address, so no dns events come first: event 0 starts the connect
    // phase and event 1 ends it.
    EXPECT_EQ(opened.events[1], "connect:" + proxy) << "no mention of the proxy in the detail";
    EXPECT_TRUE(opened.reply.starts_with(c.reply_start)) << opened.reply.substr(0, 200);
    if (!c.tls) {
      // The path in the body shows that the origin itself answered and that the request line
      // reached it unchanged.
      EXPECT_NE(opened.reply.find("hello /stream"), std::string::npos) << opened.reply;
    }
  }
}

// A phase that fails has a start event and no end, so the last event tells where it stopped. The
// rejected SOCKS login ends at "connect+", which shows that talking to the proxy belongs to the
// connect phase.
TEST_F(StreamConnectTest, FailuresUseTheHelpersOwnCodesAndTargetText) {
  const ClosedPort closed;
  // Kept as text for the messages. The rows turn it back into a number and cast it, because braces
  // don't allow an int to be narrowed silently.
  const std::string free = closed.text();
  const std::string https = std::to_string(https_->port());
  struct Case {
    std::string host;
    std::uint16_t port;
    std::optional<ProxyAddress> proxy;
    SendOptions options;
    std::string code, message;  // a prefix when it ends with ": "
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"127.0.0.1", static_cast<std::uint16_t>(std::stoi(free)), std::nullopt, tls_options(true, std::nullopt),
       "ECONNREFUSED", "Nothing is listening on 127.0.0.1:" + free, {"connect+"}},
      {"::1", static_cast<std::uint16_t>(std::stoi(free)), std::nullopt, tls_options(true, std::nullopt),
       "ECONNREFUSED", "Nothing is listening on ::1:" + free, {"connect+"}},
      {"127.0.0.1", https_->port(), std::nullopt, tls_options(true, std::nullopt), "ECERT",
       "TLS handshake with 127.0.0.1 failed: invalid peer certificate: ",
       {"connect+", "connect:127.0.0.1:" + https, "tls+"}},
      {"127.0.0.1", https_->port(), std::nullopt, tls_options(true, "/nonexistent/ca.pem"), "EINVALID",
       "Could not read the CA file /nonexistent/ca.pem: ", {"connect+", "connect:127.0.0.1:" + https, "tls+"}},
      // The proxy's name is looked up; the target's never is.
      {"target.invalid", 443, ProxyAddress{"proxy.invalid", std::nullopt, 3128, false}, tls_options(true, std::nullopt),
       "ENOTFOUND", "Could not resolve proxy.invalid: ", {"dns+"}},
      {"127.0.0.1", https_->port(), login_proxy(microsocks_, true, "wrong"), tls_options(true, std::nullopt),
       "EPROXYAUTH", "The SOCKS proxy rejected the username or password", {"connect+"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // TLS is asked for in every row, so the rows that fail earlier also show that no "tls+" is
    // sent before there is a connection.
    Opened opened = open(c.host, c.port, true, true, c.proxy, c.options);
    ASSERT_FALSE(opened.result.ok());
    const ConnectError& error = opened.result.error();
    EXPECT_EQ(error.code, c.code);
    // What follows ": " comes from the platform or the TLS library and may vary, so only its
    // presence is checked. Messages without that ending are compared whole.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(error.message.starts_with(c.message)) << error.message;
      EXPECT_GT(error.message.size(), c.message.size()) << "the platform's description follows";
    } else {
      EXPECT_EQ(error.message, c.message);
    }
    EXPECT_EQ(opened.events, c.events) << "no end event for the phase that failed";
  }
}

}  // namespace
}  // namespace halvero
