// The CONNECT and SOCKS5 reply readers. The first byte picks the proxy kind and whether it has
// credentials; the rest is everything the proxy sends before it closes. A CONNECT that opens
// has read exactly one reply head, up to its blank line, and nothing past it.
#include "core/engine/proxy/proxy_tunnel.hpp"
#include "tests/core/run_task.hpp"
#include "tests/fuzz/fuzz_input.hpp"
#include "tests/fuzz/peer_stream.hpp"

using namespace halvero;

namespace {

Runtime& runtime() {
  static Runtime shared(1, 1);
  return shared;
}

struct Tunnelled {
  Status<TunnelError> result;
  std::string after;  // what the stream still held once the tunnel opened
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size - 1 > fuzz::kMaxPeerBytes) return 0;
  const bool socks = data[0] & 1;
  std::optional<std::string> login;
  if (data[0] & 2) login = socks ? "user:pass" : "Basic dXNlcjpwYXNz";
  const ProxyAddress proxy{"127.0.0.1", login, 1080, socks};
  const std::string host = (data[0] & 4) ? "::1" : "example.com";
  const std::string_view reply = fuzz::as_text(data + 1, size - 1);

  Tunnelled outcome = test::run_task(runtime(), [&]() -> Task<Tunnelled> {
    fuzz::PeerStream peer(co_await boost::asio::this_coro::executor, reply);
    Tunnelled tunnelled{co_await open_proxy_tunnel(peer.stream(), proxy, host, 443, true), {}};
    while (tunnelled.result) {
      char buffer[4096];
      auto read = co_await peer.stream().read_some(std::span<char>(buffer, sizeof buffer));
      if (!read || *read == 0) break;
      tunnelled.after.append(buffer, *read);
    }
    co_return tunnelled;
  });
  if (!outcome.result) {
    FUZZ_CHECK(outcome.result.error().code == "EPROXY" || outcome.result.error().code == "EPROXYAUTH");
    return 0;
  }
  FUZZ_CHECK(outcome.after.size() <= reply.size());
  const std::string_view consumed = reply.substr(0, reply.size() - outcome.after.size());
  FUZZ_CHECK(reply.ends_with(outcome.after));
  if (!socks) {
    FUZZ_CHECK(consumed.ends_with("\r\n\r\n"));
    FUZZ_CHECK(consumed.find("\r\n\r\n") == consumed.size() - 4);
  }
  return 0;
}
