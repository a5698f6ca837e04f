#include "core/engine/hop_connect.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/exchange.hpp"
#include "core/engine/http1_exchange.hpp"
#include "tests/core/engine/proxy_servers.hpp"
#include "tests/core/python_peer.hpp"
#include "tests/core/run_task.hpp"
#include "tests/core/test_pki.hpp"

namespace halvero {
namespace {

using namespace std::chrono_literals;
using test::ClosedPort;
using test::OpensslServer;
using test::outcome_of;
using test::pki;
using HopResult = Result<ConnectedHop, EngineError>;

class EventLog final : public ProgressSink {
 public:
  void call(PhaseTiming event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<PhaseTiming> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<PhaseTiming> events_;
};

// "dns+" for a start event, "dns:detail" for an end event.
std::vector<std::string> event_words(const std::vector<PhaseTiming>& events) {
  std::vector<std::string> words;
  for (const PhaseTiming& e : events) {
    words.push_back(std::string(phase_name(e.phase)) + (e.done ? ":" + e.detail.value_or("") : "+"));
  }
  return words;
}

// A listening TCP socket on 127.0.0.1 with a port of the system's choice. accept() on it gives
// up after 20 s, so a peer thread waiting for a client that never comes ends.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval patience{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 8);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class HopTest : public ::testing::Test {
 protected:
  struct Run {
    HopResult result;
    std::vector<PhaseTiming> events;
    PhaseRecord record;
  };

  Run connect(const std::string& url_text, const SendOptions& options) {
    auto url = Url::parse(url_text);
    EXPECT_TRUE(url.ok()) << url_text;
    EventLog log;
    PhaseRecorder recorder(log);
    recorder.reset();
    HopResult result = test::run_task(
        runtime_, [&]() -> Task<HopResult> { co_return co_await connect_hop(*url, options, recorder); });
    return Run{std::move(result), log.events(), recorder.snapshot()};
  }

  // Writes `request` through the hop's stream (then ends the sending side when asked) and
  // returns what comes back up to a clean end of stream, or what went wrong.
  std::string exchange(ConnectedHop& hop, const std::string& request, bool end_sending) {
    auto talk = [&]() -> Task<std::string> {
      auto written = co_await hop.stream.write_some(std::span<const char>(request.data(), request.size()));
      if (!written || *written != request.size()) co_return "write failed";
      if (end_sending && !(co_await hop.stream.shutdown()).ok()) co_return "shutdown failed";
      std::string reply;
      char buffer[256];
      for (;;) {
        auto read = co_await hop.stream.read_some(std::span<char>(buffer, sizeof buffer));
        if (!read) co_return reply + " | read failed: " + read.error().message();
        if (*read == 0) co_return reply;
        reply.append(buffer, *read);
      }
    };
    auto handle = runtime_.spawn(talk);
    auto outcome = outcome_of(handle);
    return outcome.is_finished() ? outcome.value() : "the exchange did not finish";
  }

  Runtime runtime_{2, 2};
};

SendOptions options_with(bool verify, bool http2, std::optional<std::string> ca = {}) {
  SendOptions options = default_send_options();
  options.verifyTls = verify;
  options.http2 = http2;
  options.caCertPath = std::move(ca);
  return options;
}

TEST_F(HopTest, FailuresBeforeTheTlsPhaseCarryTheirPhaseCodeAndFacts) {
  const ClosedPort closed_port;
  const std::string closed = closed_port.text();
  struct Case {
    std::string url;
    std::string phase, code, message;  // message: a prefix when it ends with ": "
    std::optional<std::string> host, remote;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"ftp://example.com/", "invalid", "EINVAL", "Unsupported scheme \"ftp\". Use http or https.", {}, {}, {}},
      {"http://127.0.0.1:" + closed + "/",
       "connect",
       "ECONNREFUSED",
       "Nothing is listening on 127.0.0.1:" + closed,
       "127.0.0.1",
       "127.0.0.1:" + closed,
       {"connect+"}},
      {"https://[::1]:" + closed + "/",
       "connect",
       "ECONNREFUSED",
       "Nothing is listening on [::1]:" + closed,
       "[::1]",
       "[::1]:" + closed,
       {"connect+"}},
      {"http://nonexistent.invalid/",
       "dns",
       "ENOTFOUND",
       "Could not resolve nonexistent.invalid: ",
       "nonexistent.invalid",
       {},
       {"dns+"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Run run = connect(c.url, options_with(true, true));
    ASSERT_FALSE(run.result.ok());
    const EngineError& error = run.result.error();
    EXPECT_EQ(error.phase, c.phase);
    EXPECT_EQ(error.code, c.code);
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(error.message.starts_with(c.message)) << error.message;
      EXPECT_GT(error.message.size(), c.message.size()) << "the resolver's text follows";
    } else {
      EXPECT_EQ(error.message, c.message);
    }
    EXPECT_EQ(error.host, c.host);
    EXPECT_EQ(error.port.has_value(), c.host.has_value());
    EXPECT_EQ(error.remote_addr, c.remote);
    EXPECT_EQ(event_words(run.events), c.events);
  }
}

TEST_F(HopTest, PlainHttpConnectsByNameAndCarriesBytesBothWays) {
  Listener listener;
  const std::string port = std::to_string(listener.port());
  // Joined also when an assertion ends the test early; every wait in it is bounded.
  std::jthread peer([fd = listener.fd()] {
    const int connection = ::accept(fd, nullptr, nullptr);
    const timeval patience{20, 0};
    if (connection >= 0) ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char request[4];
    if (connection >= 0 && ::recv(connection, request, sizeof request, MSG_WAITALL) == 4 &&
        std::string(request, 4) == "ping") {
      ::send(connection, "pong", 4, 0);
    }
    if (connection >= 0) ::close(connection);
  });

  Run run = connect("http://localhost:" + port + "/x", options_with(true, true));
  ASSERT_TRUE(run.result.ok()) << run.result.error().message;
  ConnectedHop& hop = *run.result;
  EXPECT_FALSE(hop.secure);
  EXPECT_EQ(hop.connected_address, "127.0.0.1:" + port);
  EXPECT_EQ(hop.tls_version, std::nullopt);
  EXPECT_EQ(hop.alpn, std::nullopt);
  EXPECT_FALSE(hop.use_http2) << "never HTTP/2 without TLS";
  EXPECT_EQ(run.record.remote_addr, "127.0.0.1:" + port);
  EXPECT_EQ(run.record.host, "localhost");
  const std::vector<std::string> expected = {"dns+", "dns:localhost \u2192 127.0.0.1", "connect+",
                                             "connect:127.0.0.1:" + port};
  EXPECT_EQ(event_words(run.events), expected);

  EXPECT_EQ(exchange(hop, "ping", true), "pong") << "then a clean end of stream";
  peer.join();
}

TEST_F(HopTest, AnAbortEndsAHandshakeThatNeverAnswers) {
  Listener silent;  // the kernel completes the TCP connection; nobody speaks TLS
  auto url = Url::parse("https://127.0.0.1:" + std::to_string(silent.port()) + "/");
  ASSERT_TRUE(url.ok());
  const SendOptions options = options_with(false, false);
  EventLog log;
  PhaseRecorder recorder(log);
  auto handle = runtime_.spawn([&]() -> Task<HopResult> { co_return co_await connect_hop(*url, options, recorder); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (log.events().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  const std::string address = "127.0.0.1:" + std::to_string(silent.port());
  ASSERT_EQ(event_words(log.events()), (std::vector<std::string>{"connect+", "connect:" + address, "tls+"}))
      << "waited 20 s for the handshake to begin";
  handle.abort();
  EXPECT_TRUE(outcome_of(handle).is_aborted());
}

// ---- TLS against openssl s_server ----------------------------------------------------------

// The test PKI's certificate for the name localhost only (not for 127.0.0.1), served by
// `openssl s_server`, which selects from `alpn` (comma-separated, in its order of preference) and
// refuses a client that offers none of them.
OpensslServer* start_peer(const std::string& alpn, std::vector<std::string> extra = {}) {
  std::vector<std::string> options = {"-www", "-alpn", alpn};
  options.insert(options.end(), extra.begin(), extra.end());
  return new OpensslServer(std::move(options), "localhost-only");
}

class HopTlsTest : public HopTest {
 protected:
  static void SetUpTestSuite() {
    peer_ = start_peer("h2,http/1.1");
    h2_only_ = start_peer("h2");
    tls12_ = start_peer("h2,http/1.1", {"-tls1_2"});
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete h2_only_;
    delete tls12_;
    peer_ = h2_only_ = tls12_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(pki().ok()) << pki().read("openssl.log");
    ASSERT_TRUE(peer_->ready() && h2_only_->ready() && tls12_->ready()) << "openssl s_server did not start";
  }
  static std::string url(const std::string& host, const OpensslServer* peer = peer_) {
    return "https://" + host + ":" + std::to_string(peer->port()) + "/";
  }

  static OpensslServer* peer_;
  static OpensslServer* h2_only_;
  static OpensslServer* tls12_;
};
OpensslServer* HopTlsTest::peer_ = nullptr;
OpensslServer* HopTlsTest::h2_only_ = nullptr;
OpensslServer* HopTlsTest::tls12_ = nullptr;

TEST_F(HopTlsTest, HandshakesReportVersionAlpnAndTheProtocolToUse) {
  const std::string ca = pki().path("ca.pem");
  struct Case {
    std::string host;
    SendOptions options;
    std::string version;
    std::optional<std::string> alpn;
    const OpensslServer* peer = peer_;
  };
  const Case cases[] = {
      {"localhost", options_with(true, true, ca), "TLS 1.3", "h2"},
      {"localhost", options_with(true, false, ca), "TLS 1.3", "http/1.1"},
      {"127.0.0.1", options_with(false, true), "TLS 1.3", "h2"},  // the name does not match, unchecked
      {"localhost", options_with(true, true, ca), "TLS 1.2", "h2", tls12_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.version + (c.options.http2 ? " h2" : " http/1.1"));
    Run run = connect(url(c.host, c.peer), c.options);
    ASSERT_TRUE(run.result.ok()) << run.result.error().message;
    ConnectedHop& hop = *run.result;
    EXPECT_TRUE(hop.secure);
    EXPECT_EQ(hop.tls_version, c.version);
    EXPECT_EQ(hop.alpn, c.alpn);
    EXPECT_EQ(hop.use_http2, c.alpn == "h2");
    const std::vector<std::string> words = event_words(run.events);
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[words.size() - 2], "tls+");
    EXPECT_EQ(words.back(), "tls:" + c.version);
    // The server's status page comes back through the TLS stream.
    const std::string reply = exchange(hop, "GET / HTTP/1.0\r\n\r\n", false);
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 ok")) << reply.substr(0, 200);
    EXPECT_EQ(reply.find(" | read failed"), std::string::npos) << "the server ends with close_notify";
  }
}

TEST_F(HopTlsTest, RefusedCertificatesAndBadSettingsFailWithTheirCodes) {
  const std::string ca = pki().path("ca.pem");
  SendOptions with_certs = options_with(true, true, ca);
  // The first entry that matches is used; its file is missing, which names it in the error.
  with_certs.clientCerts = {
      ClientCert{"other.test", "/nonexistent/other.pem", {}, {}, {}},
      ClientCert{" LOCALHOST:" + std::to_string(peer_->port()), "/nonexistent/local.pem", {}, {}, {}},
      ClientCert{"localhost", "/nonexistent/second.pem", {}, {}, {}}};
  struct Case {
    std::string host;
    SendOptions options;
    std::string phase, code, message_prefix;
    const OpensslServer* peer = peer_;
  };
  const Case cases[] = {
      {"127.0.0.1", options_with(true, true, ca), "tls", "CERT_INVALID",
       "TLS handshake with 127.0.0.1 failed: invalid peer certificate: "},
      {"localhost", options_with(true, true), "tls", "CERT_INVALID",
       "TLS handshake with localhost failed: invalid peer certificate: "},
      {"localhost", with_certs, "invalid", "EINVAL", "Couldn't read the client certificate /nonexistent/local.pem: "},
      // The server's alert on an ALPN mismatch is not about a certificate.
      {"localhost", options_with(true, false, ca), "tls", "ETLS",
       "TLS handshake with localhost failed: tlsv1 alert no application protocol", h2_only_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_prefix);
    Run run = connect(url(c.host, c.peer), c.options);
    ASSERT_FALSE(run.result.ok());
    const EngineError& error = run.result.error();
    EXPECT_EQ(error.phase, c.phase);
    EXPECT_EQ(error.code, c.code);
    EXPECT_TRUE(error.message.starts_with(c.message_prefix)) << error.message;
    EXPECT_EQ(error.host, c.host);
    EXPECT_EQ(error.remote_addr, "127.0.0.1:" + std::to_string(c.peer->port()));
    EXPECT_TRUE(error.timing.connect_us.has_value());
    EXPECT_FALSE(error.timing.tls_us.has_value()) << "the tls phase did not end";
  }
}

// ---- Through proxies -------------------------------------------------------------------------

// squid and tinyproxy ask for kProxyUser / kProxyPassword, microsocks too; behind them an https
// server (openssl s_server, trusted through ca.pem) and a plain HTTP origin.
class HopProxyTest : public HopTest {
 protected:
  static void SetUpTestSuite() {
    squid_ = test::start_squid().release();
    tinyproxy_ = test::start_tinyproxy().release();
    microsocks_ = test::start_microsocks().release();
    https_ = new OpensslServer({"-www"});
    origin_ = new test::PythonPeer(test::kOriginScript, {});
  }
  static void TearDownTestSuite() {
    delete squid_;
    delete tinyproxy_;
    delete microsocks_;
    delete https_;
    delete origin_;
  }
  void SetUp() override {
    ASSERT_TRUE(pki().ok()) << pki().read("openssl.log");
    ASSERT_TRUE(squid_->ready()) << squid_->log();
    ASSERT_TRUE(tinyproxy_->ready()) << tinyproxy_->log();
    ASSERT_TRUE(microsocks_->ready()) << microsocks_->log();
    ASSERT_TRUE(https_->ready()) << https_->log();
  }

  static SendOptions through(const std::string& proxy, std::vector<std::string> no_proxy = {}) {
    SendOptions options = options_with(true, true, pki().path("ca.pem"));
    options.proxy = proxy;
    options.noProxy = std::move(no_proxy);
    return options;
  }
  static std::string https_url() { return "https://127.0.0.1:" + std::to_string(https_->port()) + "/"; }
  static std::string origin_url(const std::string& host = "127.0.0.1") {
    return "http://" + host + ":" + std::to_string(origin_->port()) + "/hello";
  }
  static std::string proxy_url(const std::string& scheme, const std::string& login, const test::ProxyServer* proxy,
                               const std::string& host = "127.0.0.1") {
    return scheme + "://" + login + (login.empty() ? "" : "@") + host + ":" + std::to_string(proxy->port());
  }

  struct Fetched {
    Result<ResponseData, EngineError> result;
    std::vector<std::string> connect_events;  // the dns, connect and tls events
  };

  // One GET as the send loop sends it: the hop, then the exchange with what the hop says about
  // the proxy (the absolute target and Proxy-Authorization for plain http through an HTTP proxy).
  Fetched fetch(const std::string& url_text, const SendOptions& options) {
    const Url url = test::url_of(url_text);
    const std::vector<KeyValue> no_headers;
    EventLog log;
    PhaseRecorder recorder(log);
    recorder.reset();
    auto result = test::run_task(runtime_, [&]() -> Task<Result<ResponseData, EngineError>> {
      auto hop = co_await connect_hop(url, options, recorder);
      if (!hop) co_return fail(std::move(hop).error());
      const RequestFacts facts{.url = url,
                               .method = "GET",
                               .user_headers = no_headers,
                               .body_length = 0,
                               .user_agent = options.userAgent,
                               .proxy_authorization = hop->proxy_authorization,
                               .http2 = false};
      const ExchangeRequest request{"GET", url, request_headers(facts), ""};
      const HopFacts hop_facts{hop->connected_address, hop->tls_version, hop->alpn, hop->through_http_proxy};
      co_return co_await exchange_http1(hop->stream, request, options, recorder, hop_facts);
    });
    std::vector<std::string> words;
    for (const std::string& word : event_words(log.events())) {
      if (word.starts_with("dns") || word.starts_with("connect") || word.starts_with("tls")) words.push_back(word);
    }
    return Fetched{std::move(result), std::move(words)};
  }

  static test::ProxyServer* squid_;
  static test::ProxyServer* tinyproxy_;
  static test::ProxyServer* microsocks_;
  static OpensslServer* https_;
  static test::PythonPeer* origin_;
};
test::ProxyServer* HopProxyTest::squid_ = nullptr;
test::ProxyServer* HopProxyTest::tinyproxy_ = nullptr;
test::ProxyServer* HopProxyTest::microsocks_ = nullptr;
OpensslServer* HopProxyTest::https_ = nullptr;
test::PythonPeer* HopProxyTest::origin_ = nullptr;

TEST_F(HopProxyTest, HttpsTunnelsAndPlainHttpIsForwardedWithTheProxysCredentials) {
  const std::string login = std::string(test::kProxyUser) + ":" + test::kProxyPassword;
  const std::string squid = std::to_string(squid_->port());
  const std::string via_squid = "127.0.0.1:" + squid + " (proxy localhost:" + squid + ")";
  const std::string socks = "127.0.0.1:" + std::to_string(microsocks_->port());
  struct Case {
    std::string url, proxy;
    std::uint16_t status;
    std::vector<std::string> events;
    std::optional<std::string> body = {};
  };
  // The proxy's name is resolved; the target's never is.
  const std::vector<std::string> squid_dns = {"dns+", "dns:localhost \u2192 127.0.0.1", "connect+",
                                              "connect:" + via_squid};
  std::vector<std::string> squid_tls = squid_dns;
  squid_tls.insert(squid_tls.end(), {"tls+", "tls:TLS 1.3"});
  const Case cases[] = {
      {https_url(), proxy_url("http", login, squid_, "localhost"), 200, squid_tls},
      {origin_url(), proxy_url("http", login, squid_, "localhost"), 200, squid_dns, "hello /hello"},
      {origin_url(), proxy_url("http", "user:wrong", squid_, "localhost"), 407, squid_dns},
      {https_url(), proxy_url("socks5", login, microsocks_), 200,
       {"connect+", "connect:" + socks + " (proxy " + socks + ")", "tls+", "tls:TLS 1.3"}},
      {origin_url("localhost"), proxy_url("socks5h", login, microsocks_), 200,
       {"connect+", "connect:" + socks + " (proxy " + socks + ")"}, "hello /hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " via " + c.proxy);
    Fetched fetched = fetch(c.url, through(c.proxy));
    ASSERT_TRUE(fetched.result.ok()) << fetched.result.error().message;
    EXPECT_EQ(fetched.result->status, c.status) << fetched.result->rawResponseHead;
    EXPECT_EQ(fetched.connect_events, c.events);
    const std::string& connected = c.events[c.events[0] == "dns+" ? 3 : 1];
    EXPECT_EQ(fetched.result->remoteAddr, connected.substr(8, connected.find(' ') - 8)) << "the proxy's address";
    if (c.body) {
      EXPECT_EQ(fetched.result->bodyText, c.body);
    }
  }
}

TEST_F(HopProxyTest, ProxyFailuresEndTheConnectPhaseWithTheirSentences) {
  const std::string login = std::string(test::kProxyUser) + ":" + test::kProxyPassword;
  const std::string https_target = "127.0.0.1:" + std::to_string(https_->port());
  const ClosedPort refused_port;
  const std::string refused = refused_port.text();
  struct Case {
    std::string url, proxy;
    std::string phase, code, message;
  };
  const auto proxy_port = [](const std::string& proxy) { return proxy.substr(proxy.rfind(':') + 1); };
  const Case cases[] = {
      {https_url(), proxy_url("http", "user:wrong", squid_), "connect", "EPROXYAUTH",
       "The proxy asked for credentials (407). Add them to the proxy address, like http://user:pass@127.0.0.1:" +
           std::to_string(squid_->port())},
      {https_url(), proxy_url("http", "", squid_), "connect", "EPROXYAUTH",
       "The proxy asked for credentials (407). Add them to the proxy address, like http://user:pass@127.0.0.1:" +
           std::to_string(squid_->port())},
      // tinyproxy answers wrong credentials with 401, which is not the credentials status.
      {https_url(), proxy_url("http", "user:wrong", tinyproxy_), "connect", "EPROXY",
       "The proxy refused to connect to " + https_target + ": HTTP/1.0 401 Unauthorized"},
      {https_url(), proxy_url("socks5", "user:wrong", microsocks_), "connect", "EPROXYAUTH",
       "The SOCKS proxy rejected the username or password"},
      {https_url(), proxy_url("socks5", "", microsocks_), "connect", "EPROXYAUTH",
       "The SOCKS proxy wants a login method Halvero doesn't support"},
      {"http://nonexistent.invalid/", proxy_url("socks5h", login, microsocks_), "connect", "EPROXY",
       "The SOCKS proxy couldn't reach nonexistent.invalid:80: it refused"},
      {https_url(), "http://127.0.0.1:" + refused, "connect", "ECONNREFUSED",
       "Nothing is listening on proxy 127.0.0.1:" + refused},
      {https_url(), "https://127.0.0.1:" + refused, "invalid", "EINVAL",
       "Proxies can be http:// or socks5://, not https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    Run run = connect(c.url, through(c.proxy));
    ASSERT_FALSE(run.result.ok());
    const EngineError& error = run.result.error();
    EXPECT_EQ(error.phase, c.phase);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.host, test::url_of(c.url).host()) << "the target, also through a proxy";
    EXPECT_FALSE(error.timing.connect_us.has_value()) << "the connect phase did not end";
    if (c.phase == "connect") {
      EXPECT_EQ(error.remote_addr, "127.0.0.1:" + proxy_port(c.proxy)) << "the proxy's address";
    } else {
      EXPECT_EQ(error.remote_addr, std::nullopt);
    }
  }
}

TEST_F(HopProxyTest, NoProxyEntriesGoDirectly) {
  const ClosedPort refused_port;
  const std::string refused = "http://127.0.0.1:" + refused_port.text();
  Fetched direct = fetch(origin_url(), through(refused, {"other.example", " 127.0.0.1 "}));
  ASSERT_TRUE(direct.result.ok()) << direct.result.error().message;
  EXPECT_EQ(direct.result->bodyText, "hello /hello");
  Fetched proxied = fetch(origin_url(), through(refused, {"other.example"}));
  ASSERT_FALSE(proxied.result.ok());
  EXPECT_EQ(proxied.result.error().code, "ECONNREFUSED");
}

}  // namespace
}  // namespace halvero
