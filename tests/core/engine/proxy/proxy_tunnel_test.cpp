#include "core/engine/proxy/proxy_tunnel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine/connect_steps.hpp"
#include "core/engine/hop_connect_native.hpp"
#include "tests/core/run_task.hpp"
#include "tests/core/python_peer.hpp"

namespace halvero {
namespace {

using test::PythonPeer;
using test::run_task;

// A scripted proxy: it accepts one connection and runs its steps in order ("head" reads up to
// and with the first blank line, "read:N" exactly N bytes, "send:HEX" writes the bytes,
// "close" closes the connection), then reads whatever else comes until the client closes,
// and prints everything it received as hex on one line.
constexpr const char* kScriptedProxy = R"(
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
got = b""
closed = False
for step in sys.argv[1:]:
    kind, _, arg = step.partition(":")
    if kind == "head":
        while not got.endswith(b"\r\n\r\n"):
            byte = conn.recv(1)
            if not byte:
                break
            got += byte
    elif kind == "read":
        want = len(got) + int(arg)
        while len(got) < want:
            data = conn.recv(want - len(got))
            if not data:
                break
            got += data
    elif kind == "send":
        conn.sendall(bytes.fromhex(arg))
    elif kind == "close":
        conn.close()
        closed = True
if not closed:
    conn.settimeout(10)
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            got += data
    except OSError:
        pass
print(got.hex(), flush=True)
)";

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

struct Tunnelled {
  Status<TunnelError> result;
  std::string after;  // what the stream carried after the tunnel opened
};

// Connects to the peer, opens the tunnel, then reads `after_bytes` bytes from the stream; the
// stream is closed when the task ends.
Tunnelled tunnel_through(PythonPeer& peer, const ProxyAddress& proxy, const std::string& host, std::uint16_t port,
                         bool tunnel, std::size_t after_bytes) {
  Runtime runtime(2, 2);
  return run_task(runtime, [&]() -> Task<Tunnelled> {
    TcpSocket socket(co_await boost::asio::this_coro::executor);
    auto [ec] = co_await socket.async_connect(TcpEndpoint(boost::asio::ip::make_address("127.0.0.1"), peer.port()),
                                              kTupleAwaitable);
    if (ec) throw std::runtime_error("the peer does not listen");
    ByteStream stream(std::make_unique<ByteStream::Native>(std::move(socket)));
    auto opened = co_await open_proxy_tunnel(stream, proxy, host, port, tunnel);
    Tunnelled outcome{std::move(opened), {}};
    while (outcome.result && outcome.after.size() < after_bytes) {
      char buffer[64];
      const std::size_t wanted = std::min(sizeof buffer, after_bytes - outcome.after.size());
      auto read = co_await stream.read_some(std::span<char>(buffer, wanted));
      if (!read || *read == 0) break;
      outcome.after.append(buffer, *read);
    }
    co_return outcome;
  });
}

ProxyAddress http_proxy(std::uint16_t port, std::optional<std::string> authorization = {}) {
  return ProxyAddress{"127.0.0.1", std::move(authorization), port, false};
}

ProxyAddress socks_proxy(std::uint16_t port, std::optional<std::string> login = {}) {
  return ProxyAddress{"127.0.0.1", std::move(login), port, true};
}

struct Case {
  std::string name;
  std::vector<std::string> steps;  // the scripted proxy's
  bool socks;
  std::optional<std::string> authorization;
  std::string host;
  std::uint16_t port;
  std::string sent_hex;                    // everything the proxy received
  std::optional<TunnelError> error;        // "{proxy}" in a message stands for 127.0.0.1:{peer port}
  std::string after = {};                  // the target's bytes that follow the reply
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PythonPeer peer(kScriptedProxy, c.steps);
    const ProxyAddress proxy =
        c.socks ? socks_proxy(peer.port(), c.authorization) : http_proxy(peer.port(), c.authorization);
    Tunnelled outcome = tunnel_through(peer, proxy, c.host, c.port, true, c.after.size());
    if (c.error) {
      TunnelError expected = *c.error;
      const std::size_t at = expected.message.find("{proxy}");
      if (at != std::string::npos) expected.message.replace(at, 7, "127.0.0.1:" + std::to_string(peer.port()));
      ASSERT_FALSE(outcome.result.ok());
      if (expected.message.ends_with(": ")) {  // an I/O error's text follows
        EXPECT_EQ(outcome.result.error().code, expected.code);
        EXPECT_TRUE(outcome.result.error().message.starts_with(expected.message)) << outcome.result.error().message;
      } else {
        EXPECT_EQ(outcome.result.error(), expected) << outcome.result.error().message;
      }
    } else {
      EXPECT_TRUE(outcome.result.ok()) << outcome.result.error().message;
      EXPECT_EQ(outcome.after, c.after) << "nothing past the reply was read";
    }
    EXPECT_EQ(peer.next_line(), c.sent_hex);
  }
}

std::string send(const std::string& bytes) { return "send:" + hex(bytes); }

const std::string kConnect443 = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n";

TEST(HttpConnectTunnel, SendsTheBareRequestAndReadsOnlyTheReplyHead) {
  run_cases({
      {"200 then the target's bytes", {"head", send("HTTP/1.1 200 Connection established\r\n\r\nHELLO")}, false,
       std::nullopt, "example.com", 443, hex(kConnect443), std::nullopt, "HELLO"},
      {"IPv6 target, credentials, HTTP/1.0 204",
       {"head", send("HTTP/1.0 204 No Content\r\n\r\n")}, false, "Basic dTpw", "::1", 8443,
       hex("CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\nProxy-Authorization: Basic dTpw\r\n\r\n"),
       std::nullopt},
      {"a plus sign before the status", {"head", send("HTTP/1.1 +200 OK\r\n\r\n")}, false, std::nullopt,
       "example.com", 443, hex(kConnect443), std::nullopt},
  });
}

// The plain CONNECT to example.com:443, answered by `steps` and failing with EPROXY and `message`.
Case refused_connect(std::string name, std::vector<std::string> steps, std::string message) {
  return Case{std::move(name), std::move(steps), false, std::nullopt, "example.com", 443, hex(kConnect443),
              TunnelError{"EPROXY", std::move(message)}};
}

TEST(HttpConnectTunnel, RefusalsAndBrokenRepliesHaveTheirSentences) {
  const std::string oversized(20000, 'a');
  run_cases({
      refused_connect("302", {"head", send("HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n")},
                      "The proxy refused to connect to example.com:443: HTTP/1.1 302 Found"),
      {"407 with credentials sent",
       {"head", send("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")},
       false,
       "Basic dTpw",
       "example.com",
       443,
       hex("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nProxy-Authorization: Basic dTpw\r\n\r\n"),
       TunnelError{
           "EPROXYAUTH",
           "The proxy asked for credentials (407). Add them to the proxy address, like http://user:pass@{proxy}"}},
      refused_connect("no number", {"head", send("HTTP/1.1 abc\r\n\r\n")},
                      "The proxy refused to connect to example.com:443: HTTP/1.1 abc"),
      refused_connect("a status beyond 16 bits", {"head", send("  HTTP/1.1 65736 OK \r\n\r\n")},
                      "The proxy refused to connect to example.com:443: HTTP/1.1 65736 OK"),
      refused_connect("a head ended by LF LF never ends", {"head", send("HTTP/1.1 200 OK\n\n"), "close"},
                      "The proxy {proxy} closed the connection during CONNECT"),
      refused_connect("closed at once", {"head", "close"}, "The proxy {proxy} closed the connection during CONNECT"),
      refused_connect("oversized", {"head", send(oversized)}, "The proxy sent an oversized reply to CONNECT"),
  });
}

TEST(HttpConnectTunnel, PlainHttpThroughAnHttpProxyExchangesNothing) {
  PythonPeer peer(kScriptedProxy, {});
  const Tunnelled outcome = tunnel_through(peer, http_proxy(peer.port()), "example.com", 80, false, 0);
  EXPECT_TRUE(outcome.result.ok());
  EXPECT_EQ(peer.next_line(), "");
}

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text.push_back(static_cast<char>(v));
  return text;
}

TEST(Socks5Tunnel, SendsTheGreetingLoginAndConnectRequestByteForByte) {
  const std::string name300(300, 'n');
  const std::string ok_v4 = bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80});
  run_cases({
      {"IPv4 target, no login",
       {"read:3", send(bytes({5, 0})), "read:10", send(ok_v4 + "HELLO")},
       true,
       std::nullopt,
       "10.0.0.5",
       80,
       hex(bytes({5, 1, 0}) + bytes({5, 1, 0, 1, 10, 0, 0, 5, 0, 80})),
       std::nullopt,
       "HELLO"},
      {"a name with a login; a bound name of 20 bytes is skipped",
       {"read:4", send(bytes({5, 2})), "read:5", send(bytes({1, 0})), "read:18",
        send(bytes({5, 0, 0, 3, 20}) + std::string(20, 'b') + bytes({1, 187}) + "HELLO")},
       true,
       "u:p",
       "example.org",
       443,
       hex(bytes({5, 2, 0, 2}) + bytes({1, 1, 'u', 1, 'p'}) + bytes({5, 1, 0, 3, 11}) + "example.org" +
           bytes({1, 187})),
       std::nullopt,
       "HELLO"},
      {"IPv6 target; the login method chosen though not offered",
       {"read:3", send(bytes({5, 2})), "read:3", send(bytes({1, 0})), "read:22",
        send(bytes({5, 0, 0, 4}) + std::string(18, '\0') + "HELLO")},
       true,
       std::nullopt,
       "::1",
       443,
       hex(bytes({5, 1, 0}) + bytes({1, 0, 0}) + bytes({5, 1, 0, 4}) + std::string(15, '\0') + bytes({1, 1, 187})),
       std::nullopt,
       "HELLO"},
      {"a name longer than 255 bytes is cut",
       {"read:3", send(bytes({5, 0})), "read:262", send(ok_v4)},
       true,
       std::nullopt,
       name300,
       80,
       hex(bytes({5, 1, 0}) + bytes({5, 1, 0, 3, 255}) + std::string(255, 'n') + bytes({0, 80})),
       std::nullopt},
  });
}

TEST(Socks5Tunnel, RefusalsHaveTheirCodesAndSentences) {
  const std::string greeting = hex(bytes({5, 1, 0}));
  const std::string connect_v4 = greeting + hex(bytes({5, 1, 0, 1, 10, 0, 0, 5, 0, 80}));
  auto reply = [](int code) { return send(bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0})); };
  run_cases({
      {"no acceptable method", {"read:3", send(bytes({5, 255}))}, true, std::nullopt, "10.0.0.5", 80, greeting,
       TunnelError{"EPROXYAUTH", "The SOCKS proxy wants a login method Halvero doesn't support"}},
      {"login refused", {"read:4", send(bytes({5, 2})), "read:5", send(bytes({1, 1}))}, true, "u:p", "10.0.0.5", 80,
       hex(bytes({5, 2, 0, 2}) + bytes({1, 1, 'u', 1, 'p'})),
       TunnelError{"EPROXYAUTH", "The SOCKS proxy rejected the username or password"}},
      {"reply 5", {"read:3", send(bytes({5, 0})), "read:10", reply(5)}, true, std::nullopt, "10.0.0.5", 80, connect_v4,
       TunnelError{"EPROXY", "The SOCKS proxy couldn't reach 10.0.0.5:80: connection refused"}},
      {"reply 1", {"read:3", send(bytes({5, 0})), "read:10", reply(1)}, true, std::nullopt, "10.0.0.5", 80, connect_v4,
       TunnelError{"EPROXY", "The SOCKS proxy couldn't reach 10.0.0.5:80: it refused"}},
      {"reply 2", {"read:3", send(bytes({5, 0})), "read:10", reply(2)}, true, std::nullopt, "10.0.0.5", 80, connect_v4,
       TunnelError{"EPROXY", "The SOCKS proxy couldn't reach 10.0.0.5:80: not allowed by its rules"}},
      {"reply 9", {"read:3", send(bytes({5, 0})), "read:10", reply(9)}, true, std::nullopt, "10.0.0.5", 80, connect_v4,
       TunnelError{"EPROXY", "The SOCKS proxy couldn't reach 10.0.0.5:80: it refused"}},
      {"closed after the greeting", {"read:3", "close"}, true, std::nullopt, "10.0.0.5", 80, greeting,
       TunnelError{"EPROXY", "The SOCKS proxy {proxy} dropped the connection: "}},
      {"closed inside the bound address",
       {"read:3", send(bytes({5, 0})), "read:10", send(bytes({5, 0, 0, 1, 1})), "close"},
       true, std::nullopt, "10.0.0.5", 80, connect_v4,
       TunnelError{"EPROXY", "The SOCKS proxy {proxy} dropped the connection: "}},
  });
}

}  // namespace
}  // namespace halvero
