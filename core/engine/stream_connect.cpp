/*
 * Opens a connection in a fixed sequence: find the addresses, connect over TCP, ask a proxy for
 * its tunnel when there is one, then hand the socket to TLS when asked. A phase is announced by
 * begin and closed by finish, and a failure returns at once, so a phase that fails reports a start
 * and no end. Calls share no state; the stream being built lives in the coroutine and is moved
 * from step to step.
 */
#include "core/engine/stream_connect.hpp"

#include <utility>
#include <vector>

#include "core/engine/connect_steps.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/proxy/proxy_tunnel.hpp"

namespace halvero {
namespace {

ConnectError connect_error_of(std::string_view code, std::string message) {
  return ConnectError{std::string(code), std::move(message)};
}

// Sends the phase's start and returns the instant its duration counts from.
Instant begin(const ConnectProgress& progress, Phase phase) {
  // The event goes out before the clock is read, so time spent in the callback is not counted.
  progress(PhaseTiming{phase, false, std::nullopt, std::nullopt});
  return MonotonicClock::now();
}

// Sends the phase's end and returns its duration.
std::uint64_t finish(const ConnectProgress& progress, Phase phase, Instant started, std::optional<std::string> detail) {
  const std::uint64_t elapsed = elapsed_us(started, MonotonicClock::now());
  progress(PhaseTiming{phase, true, elapsed, std::move(detail)});
  return elapsed;
}

ConnectError tcp_error(const boost::system::error_code& ec, const std::string& target) {
  // Compared as portable conditions, so the platform's own error numbers do not matter here.
  if (ec == boost::system::errc::timed_out) {
    return connect_error_of(codes::etimedout, "Connecting to " + target + " timed out");
  }
  if (ec == boost::system::errc::connection_refused) {
    return connect_error_of(codes::econnrefused, nothing_listening_message(target));
  }
  return connect_error_of(codes::econnect, connect_failed_message(target, ec.message()));
}

ConnectError tls_error(const TlsFailure& failure, std::string_view host) {
  switch (failure.step) {
    case TlsFailure::Step::configuration:
      return connect_error_of(codes::einvalid, failure.text);
    case TlsFailure::Step::server_name:
      return connect_error_of(codes::einvalid, bad_server_name_message(host, failure.text));
    case TlsFailure::Step::handshake:
      break;
  }
  // OpenSSL gives one text for every handshake failure, so the code is chosen from its wording.
  return connect_error_of(names_certificate(failure.text) ? codes::ecert : codes::etls,
                          tls_handshake_message(host, failure.text));
}

struct Addresses {
  std::vector<TcpEndpoint> list;
  std::optional<std::uint64_t> dns_us;
};

Task<Result<Addresses, ConnectError>> addresses_of(const std::string& host, std::uint16_t port,
                                                   const ConnectProgress& progress) {
  // An address needs no lookup: no dns events are sent and dns_us stays absent.
  if (auto literal = literal_endpoint(host, port)) co_return Addresses{{*literal}, std::nullopt};
  const Instant started = begin(progress, Phase::dns);
  auto resolved = co_await resolve_host(host, port);
  if (!resolved) co_return fail(connect_error_of(codes::enotfound, resolve_failed_message(host, resolved.error())));
  // A lookup may succeed with nothing in it; refusing that here means the connect step always gets
  // at least one address.
  if (resolved->empty()) co_return fail(connect_error_of(codes::enotfound, no_addresses_message(host)));
  const std::uint64_t dns_us = finish(progress, Phase::dns, started, resolved_detail(host, *resolved));
  co_return Addresses{std::move(resolved).value(), dns_us};
}

}  // namespace

Task<Result<ConnectedStream, ConnectError>> open_connection(std::string host, std::uint16_t port, bool tls,
                                                            bool http2, std::optional<ProxyAddress> proxy,
                                                            const SendOptions& options, ConnectProgress progress) {
  // These refer into the coroutine's own parameters, so host and proxy must not be moved from
  // while they are in use.
  const std::string& connect_host = proxy ? proxy->host : host;
  const std::uint16_t connect_port = proxy ? proxy->port : port;
  auto addresses = co_await addresses_of(connect_host, connect_port, progress);
  if (!addresses) co_return fail(std::move(addresses).error());

  const Instant connect_started = begin(progress, Phase::connect);
  const std::function<void(const TcpEndpoint&)> no_bookkeeping = [](const TcpEndpoint&) {};
  auto connection = co_await connect_in_order(addresses->list, no_bookkeeping);
  // The host is joined as it stands, so "::1" and 443 read "::1:443".
  if (!connection) co_return fail(tcp_error(connection.error(), connect_host + ":" + std::to_string(connect_port)));
  std::string remote = endpoint_text(connection->address);
  ByteStream stream(std::make_unique<ByteStream::Native>(std::move(connection->socket)));
  if (proxy) {
    // Must come before TLS, so that the handshake reaches the target and not the proxy.
    auto tunnel = co_await open_proxy_tunnel(stream, *proxy, host, port, true);
    if (!tunnel) co_return fail(connect_error_of(tunnel.error().code, std::move(tunnel).error().message));
  }
  const std::uint64_t connect_us = finish(progress, Phase::connect, connect_started, remote);

  ConnectedStream connected{addresses->dns_us, connect_us, std::nullopt, std::nullopt, std::move(remote),
                            std::move(stream)};
  if (!tls) co_return connected;

  const Instant tls_started = begin(progress, Phase::tls);
  // The stream was built on a plain socket above, so std::get finds one. connected.stream is
  // unusable from here until the TLS stream replaces it.
  TcpSocket socket = std::move(std::get<TcpSocket>(connected.stream.native().stream));
  auto session = co_await tls_connect(std::move(socket), options, http2, host, port);
  // TLS ends at the target even through a proxy, so the failure names host and not connect_host.
  if (!session) co_return fail(tls_error(session.error(), host));
  connected.tls_us = finish(progress, Phase::tls, tls_started, session->version);
  connected.alpn = std::move(session->alpn);
  connected.stream = ByteStream(std::make_unique<ByteStream::Native>(std::move(session->stream)));
  co_return connected;
}

}  // namespace halvero
