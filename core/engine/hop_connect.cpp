/*
 * Opens the connection for one hop and hands it back as a ByteStream that reads and writes alike
 * over plain TCP and TLS. connect_hop validates the URL, chooses a proxy, finds addresses,
 * connects, sets up the proxy if there is one, and for https runs the TLS handshake over the same
 * socket. The first step to fail ends the hop with an EngineError built with the shared
 * PhaseRecorder, which also receives the dns, connect and tls phases in that order.
 */
#include "core/engine/hop_connect.hpp"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/connect_steps.hpp"
#include "core/engine/hop_connect_native.hpp"
#include "core/engine/proxy/proxy.hpp"
#include "core/engine/proxy/proxy_tunnel.hpp"

namespace halvero {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// ---- ByteStream ---------------------------------------------------------------------------

template <class Stream>
Task<Result<std::size_t, std::error_code>> read_from(Stream& stream, std::span<char> buffer) {
  auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer.data(), buffer.size()), kTupleAwaitable);
  // The end of the stream is a successful read of zero bytes, so callers must treat zero as the
  // end and not as an error to retry.
  if (ec == asio::error::eof) co_return std::size_t{0};
  stop_if_aborted(ec);
  if (ec) co_return fail(std::error_code(ec));
  co_return n;
}

// One call may accept fewer bytes than the buffer holds; the caller has to send the rest using the
// returned count.
template <class Stream>
Task<Result<std::size_t, std::error_code>> write_to(Stream& stream, std::span<const char> buffer) {
  auto [ec, n] = co_await stream.async_write_some(asio::buffer(buffer.data(), buffer.size()), kTupleAwaitable);
  stop_if_aborted(ec);
  if (ec) co_return fail(std::error_code(ec));
  co_return n;
}

}  // namespace

// The special members are defined here because destroying the unique_ptr needs the complete Native
// type.
ByteStream::ByteStream(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

// Needs a stream that owns a Native: one built from nullptr or moved from must not be read or
// written. The span owns nothing, so its memory must stay valid until the task finishes.
Task<Result<std::size_t, std::error_code>> ByteStream::read_some(std::span<char> buffer) {
  if (auto* tls = std::get_if<TlsSocket>(&native_->stream)) co_return co_await read_from(*tls, buffer);
  co_return co_await read_from(std::get<TcpSocket>(native_->stream), buffer);
}

Task<Result<std::size_t, std::error_code>> ByteStream::write_some(std::span<const char> buffer) {
  if (auto* tls = std::get_if<TlsSocket>(&native_->stream)) co_return co_await write_to(*tls, buffer);
  co_return co_await write_to(std::get<TcpSocket>(native_->stream), buffer);
}

// Ends the sending side from the top layer down: for TLS first the TLS shutdown, then the TCP send
// half, which is all a plain stream has. A failed TLS shutdown returns before the TCP step. The
// receiving half of the socket is not shut down here.
Task<Status<std::error_code>> ByteStream::shutdown() {
  TcpSocket* tcp = std::get_if<TcpSocket>(&native_->stream);
  if (auto* tls = std::get_if<TlsSocket>(&native_->stream)) {
    auto [ec] = co_await tls->async_shutdown(kTupleAwaitable);
    stop_if_aborted(ec);
    if (ec) co_return fail(std::error_code(ec));
    // Until here tcp is null for a TLS stream, since the variant holds no plain socket; the one
    // beneath the TLS layer takes its place.
    tcp = &tls->next_layer();
  }
  boost::system::error_code ec;
  tcp->shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return fail(std::error_code(ec));
  co_return ok_unit;
}

namespace {

// ---- Connecting ---------------------------------------------------------------------------

// Where the TCP connection goes and how connect errors name it: the target itself, or the
// proxy, named "proxy {host}:{port}".
struct ConnectTarget {
  std::string host;  // a name or an IP literal without brackets
  std::uint16_t port;
  std::string text;
};

ConnectTarget direct_target(const std::string& host, const std::string& bare_host, std::uint16_t port) {
  // The connection uses the bare host, while the text keeps the host as the URL has it, so an IPv6
  // literal shows its brackets before the port.
  return ConnectTarget{bare_host, port, host + ":" + std::to_string(port)};
}

// Holds the host and port only, so neither error texts nor the connect detail built from it carry
// the proxy's credentials.
std::string proxy_words(const ProxyAddress& proxy) { return proxy.host + ":" + std::to_string(proxy.port); }

ConnectTarget proxy_target(const ProxyAddress& proxy) {
  return ConnectTarget{proxy.host, proxy.port, "proxy " + proxy_words(proxy)};
}

// The addresses to try: the literal itself, or the resolver's answer inside the dns phase.
Task<Result<std::vector<TcpEndpoint>, EngineError>> addresses_of(const ConnectTarget& target,
                                                                 PhaseRecorder& recorder) {
  // A literal returns before the dns phase starts, so such a hop records no dns phase.
  if (auto literal = literal_endpoint(target.host, target.port)) co_return std::vector<TcpEndpoint>{*literal};

  const Instant started = start_phase(recorder, Phase::dns);
  auto resolved = co_await resolve_host(target.host, target.port);
  const std::string dns = std::string(phase_name(Phase::dns));
  if (!resolved) {
    co_return fail(
        engine_error(recorder, dns, codes::enotfound, resolve_failed_message(target.host, resolved.error())));
  }
  // A lookup that succeeds with no addresses fails too, so connect_tcp is given at least one
  // address to try.
  if (resolved->empty())
    co_return fail(engine_error(recorder, dns, codes::enotfound, no_addresses_message(target.host)));
  end_phase(recorder, Phase::dns, started, resolved_detail(target.host, *resolved));
  co_return std::move(resolved).value();
}

ConnectFailure connect_failure_of(const boost::system::error_code& ec) {
  // Only these two categories hold operating system numbers. Others reuse the same values: Asio's
  // own end-of-file code is 2, which would read as "no such file" on POSIX. For those the number
  // is 0 and the message alone describes the failure.
  const bool os_number =
      ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category();
  return ConnectFailure{os_number ? ec.value() : 0, ec.message()};
}

// Tries the addresses in order, one at a time; the last attempt's error decides the failure.
Task<Result<TcpConnection, EngineError>> connect_tcp(const std::vector<TcpEndpoint>& addresses,
                                                     const ConnectTarget& target, PhaseRecorder& recorder) {
  // Sets the remote address ahead of the attempt, so it is known even when connecting fails.
  // Capturing the recorder by reference holds because the callback is used only while this
  // coroutine awaits.
  const std::function<void(const TcpEndpoint&)> before_attempt = [&recorder](const TcpEndpoint& address) {
    recorder.set_remote_addr(endpoint_text(address));
  };
  auto connection = co_await connect_in_order(addresses, before_attempt);
  if (!connection) co_return fail(connect_error(recorder, target.text, connect_failure_of(connection.error())));
  co_return std::move(connection).value();
}

Task<Result<TlsSession, EngineError>> handshake(TcpSocket socket, const SendOptions& options, const std::string& host,
                                                const std::string& bare_host, std::uint16_t port,
                                                PhaseRecorder& recorder) {
  const Instant started = start_phase(recorder, Phase::tls);
  auto session = co_await tls_connect(std::move(socket), options, options.http2, bare_host, port);
  if (!session) {
    const TlsFailure& failure = session.error();
    // Each case must return: leaving the switch would go on to read the version of a session that
    // does not exist. Bad settings and an unusable server name are reported as invalid input, and
    // only a failed handshake as a TLS error.
    switch (failure.step) {
      case TlsFailure::Step::configuration:
        co_return fail(engine_error(recorder, phase_word::invalid, codes::einval, failure.text));
      case TlsFailure::Step::server_name:
        co_return fail(
            engine_error(recorder, phase_word::invalid, codes::einval, bad_server_name_message(host, failure.text)));
      case TlsFailure::Step::handshake:
        co_return fail(tls_handshake_error(recorder, host, failure.text));
    }
  }
  // The version is read here before the next statement moves the session out.
  end_phase(recorder, Phase::tls, started, session->version);
  co_return std::move(session).value();
}

}  // namespace

Task<Result<ConnectedHop, EngineError>> connect_hop(const Url& url, const SendOptions& options,
                                                    PhaseRecorder& recorder) {
  const std::string scheme(url.scheme());
  if (scheme != "http" && scheme != "https") {
    co_return fail(engine_error(recorder, phase_word::invalid, codes::einval, unsupported_scheme_message(scheme)));
  }
  const bool secure = scheme == "https";
  if (url.host().empty()) {
    co_return fail(engine_error(recorder, phase_word::invalid, codes::einval, std::string(kNoHostMessage)));
  }
  const std::string host(url.host());
  // An explicit port wins; otherwise https gets 443 and http gets 80.
  const std::uint16_t port = url.port().value_or(secure ? 443 : 80);
  recorder.set_target(host, port);
  const std::string bare_host = bare_host_of(host);

  auto chosen = co_await choose_proxy(scheme, bare_host, port, options);
  if (!chosen) co_return fail(engine_error(recorder, phase_word::invalid, codes::einval, std::move(chosen).error()));
  // Refers into chosen, which must therefore stay alive and unmoved until the end. An empty
  // optional means a direct connection.
  const std::optional<ProxyAddress>& proxy = *chosen;
  // With a proxy, the name looked up and the address connected to are the proxy's; the URL's own
  // host is only passed on to open_proxy_tunnel.
  const ConnectTarget target = proxy ? proxy_target(*proxy) : direct_target(host, bare_host, port);

  auto addresses = co_await addresses_of(target, recorder);
  if (!addresses) co_return fail(std::move(addresses).error());

  // This phase spans both the TCP connection and the exchange with the proxy, so it ends only
  // after open_proxy_tunnel has succeeded.
  const Instant connect_started = start_phase(recorder, Phase::connect);
  auto connection = co_await connect_tcp(*addresses, target, recorder);
  if (!connection) co_return fail(std::move(connection).error());
  const std::string address = endpoint_text(connection->address);
  ByteStream stream(std::make_unique<ByteStream::Native>(std::move(connection->socket)));
  if (proxy) {
    auto tunnel = co_await open_proxy_tunnel(stream, *proxy, bare_host, port, secure);
    if (!tunnel) {
      TunnelError failure = std::move(tunnel).error();
      co_return fail(engine_error(recorder, phase_name(Phase::connect), failure.code, std::move(failure.message)));
    }
  }
  end_phase(recorder, Phase::connect, connect_started,
            proxy ? address + " (proxy " + proxy_words(*proxy) + ")" : address);

  // Starts with an empty stream that each successful path below replaces. The values are
  // positional and must follow the field order of ConnectedHop.
  ConnectedHop hop{ByteStream(nullptr), secure, host, port, bare_host, address, {}, {}, false, false, {}};
  if (!secure) {
    hop.stream = std::move(stream);
    // True only for plain http through a proxy that is not SOCKS, when the request itself carries
    // the proxy credentials. For https or SOCKS it stays false and proxy_authorization stays
    // unset.
    hop.through_http_proxy = proxy && !proxy->is_socks;
    if (hop.through_http_proxy) hop.proxy_authorization = proxy->authorization;
    co_return hop;
  }
  // Takes the raw socket back out for the handshake. The variant still holds a TcpSocket, as it
  // was built from one above, and stream must not be used afterwards.
  TcpSocket socket = std::move(std::get<TcpSocket>(stream.native().stream));
  auto tls = co_await handshake(std::move(socket), options, host, bare_host, port, recorder);
  if (!tls) co_return fail(std::move(tls).error());
  hop.stream = ByteStream(std::make_unique<ByteStream::Native>(std::move(tls->stream)));
  hop.tls_version = std::move(tls->version);
  hop.alpn = std::move(tls->alpn);
  // HTTP/2 depends on the server having agreed to "h2" during the handshake; requesting it in the
  // options is not enough. Plain http returned earlier with this still false.
  hop.use_http2 = hop.alpn == "h2";
  co_return hop;
}

}  // namespace halvero
