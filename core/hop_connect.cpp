/*
 * Turns a URL into an open byte stream for one request: it checks the scheme and host, finds the
 * addresses, connects over TCP and, for https, runs the TLS handshake. The stages run in that
 * order and share a PhaseRecorder; the first failure becomes an EngineError and ends the sequence.
 * Ownership of the socket moves from connect_tcp through handshake into the ByteStream of the
 * returned hop. That stream then picks TLS or plain TCP on each call from the variant it holds. An
 * abort travels separately, as an exception.
 */
#include "core/hop_connect.hpp"

#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hop_connect_native.hpp"
#include "core/json.hpp"
#include "core/tls.hpp"
#include "core/tls_native.hpp"

namespace halvero {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// With as_tuple an error comes back as the first tuple element instead of being thrown, so each
// caller can tell an abort, an end of stream and a failure apart.
constexpr auto kTupleAwaitable = asio::as_tuple(asio::use_awaitable);

// An abort of the task completes the pending operation with operation_aborted; it must leave
// the coroutine as an exception so that the task ends as aborted instead of as a failed hop.
void stop_if_aborted(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

// ---- ByteStream ---------------------------------------------------------------------------

template <class Stream>
Task<Result<std::size_t, std::error_code>> read_from(Stream& stream, std::span<char> buffer) {
  auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer.data(), buffer.size()), kTupleAwaitable);
  // The peer's orderly close becomes a successful read of 0 bytes. A TLS peer that drops the
  // connection without close_notify gives stream_truncated instead, which reaches the error branch
  // below, so a cut stream is not taken for a finished one.
  if (ec == asio::error::eof) co_return std::size_t{0};
  stop_if_aborted(ec);
  if (ec) co_return fail(std::error_code(ec));
  co_return n;
}

// One call may send just part of the buffer; the count returned tells the caller where to resume.
// The buffer must stay alive until the task completes.
template <class Stream>
Task<Result<std::size_t, std::error_code>> write_to(Stream& stream, std::span<const char> buffer) {
  auto [ec, n] = co_await stream.async_write_some(asio::buffer(buffer.data(), buffer.size()), kTupleAwaitable);
  stop_if_aborted(ec);
  if (ec) co_return fail(std::error_code(ec));
  co_return n;
}

}  // namespace

// A null native is allowed as a placeholder, as connect_hop uses it, but reading, writing and
// shutdown dereference native_ and need a real one.
ByteStream::ByteStream(std::unique_ptr<Native> native) : native_(std::move(native)) {}
// Defaulted here, where Native is a complete type, because unique_ptr must be able to delete it.
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

Task<Result<std::size_t, std::error_code>> ByteStream::read_some(std::span<char> buffer) {
  if (auto* tls = std::get_if<TlsSocket>(&native_->stream)) co_return co_await read_from(*tls, buffer);
  co_return co_await read_from(std::get<TcpSocket>(native_->stream), buffer);
}

Task<Result<std::size_t, std::error_code>> ByteStream::write_some(std::span<const char> buffer) {
  if (auto* tls = std::get_if<TlsSocket>(&native_->stream)) co_return co_await write_to(*tls, buffer);
  co_return co_await write_to(std::get<TcpSocket>(native_->stream), buffer);
}

Task<Status<std::error_code>> ByteStream::shutdown() {
  TcpSocket* tcp = std::get_if<TcpSocket>(&native_->stream);
  if (auto* tls = std::get_if<TlsSocket>(&native_->stream)) {
    // The TLS close goes first, while the socket can still send; after the half-close below,
    // close_notify could no longer get out. An error here returns before the TCP side is touched.
    auto [ec] = co_await tls->async_shutdown(kTupleAwaitable);
    stop_if_aborted(ec);
    if (ec) co_return fail(std::error_code(ec));
    // For a TLS stream the first get_if gave null; pointing at the socket underneath lets the code
    // below serve both kinds.
    tcp = &tls->next_layer();
  }
  boost::system::error_code ec;
  // Closes the sending half alone, so data still on its way from the peer can be read.
  tcp->shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return fail(std::error_code(ec));
  co_return ok_unit;
}

namespace {

// ---- Connecting ---------------------------------------------------------------------------

// Where the TCP connection goes and how connect errors name it. Without a proxy that is the
// target itself; a proxied hop connects to the proxy and names it "proxy {host}:{port}".
struct ConnectTarget {
  std::string host;  // a name or an IP literal without brackets
  std::uint16_t port;
  std::string text;
};

// Keeps two spellings: the bare one for parsing and lookup, the original one for messages. Host
// "[::1]" with port 8443 gives host "::1" and text "[::1]:8443".
ConnectTarget direct_target(const std::string& host, const std::string& bare_host, std::uint16_t port) {
  return ConnectTarget{bare_host, port, host + ":" + std::to_string(port)};
}

std::string bare_host_of(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

std::string address_text(const tcp::endpoint& endpoint) {
  const std::string port = std::to_string(endpoint.port());
  if (endpoint.address().is_v6()) return "[" + endpoint.address().to_string() + "]:" + port;
  return endpoint.address().to_string() + ":" + port;
}

// The system resolver's answer in its order, or its description of the failure. Blocking.
Result<std::vector<tcp::endpoint>> resolve_blocking(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  // Asks for both address families. The socket type keeps an address from being listed once per
  // type, and AI_NUMERICSERV says the port is digits, so no service name is looked up.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* answer = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &answer);
  if (rc != 0) {
    // EAI_SYSTEM means the real reason is in errno, which must be read before another call changes
    // it.
    if (rc == EAI_SYSTEM) return fail(std::string(std::strerror(errno)));
    return fail(std::string(::gai_strerror(rc)));
  }
  std::vector<tcp::endpoint> endpoints;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    tcp::endpoint endpoint;
    // Copies the resolver's socket address as raw bytes, port included. The family check above
    // matters here: the endpoint has storage for IPv4 and IPv6 addresses.
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(answer);
  return endpoints;
}

// The addresses to try: the literal itself, or the resolver's answer inside the dns phase.
Task<Result<std::vector<tcp::endpoint>, EngineError>> addresses_of(const ConnectTarget& target,
                                                                   PhaseRecorder& recorder) {
  boost::system::error_code not_literal;
  const auto literal = asio::ip::make_address(target.host, not_literal);
  if (!not_literal) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, target.port)};

  const Instant started = start_phase(recorder, Phase::dns);
  // Captures copies, so the blocking lookup does not depend on target staying alive.
  auto lookup = [host = target.host, port = target.port] { return resolve_blocking(host, port); };
  auto resolved = co_await run_blocking(std::move(lookup));
  const std::string dns = std::string(phase_name(Phase::dns));
  if (!resolved) {
    co_return fail(
        engine_error(recorder, dns, codes::enotfound, resolve_failed_message(target.host, resolved.error())));
  }
  // A lookup can succeed and still leave nothing once other address families are skipped. Callers
  // rely on a non-empty list, as does front() below.
  if (resolved->empty())
    co_return fail(engine_error(recorder, dns, codes::enotfound, no_addresses_message(target.host)));
  end_phase(recorder, Phase::dns, started, target.host + " \u2192 " + resolved->front().address().to_string());
  co_return std::move(resolved).value();
}

// Passes on a number only when it is an operating system error, such as 111 for a refused
// connection on Linux. Values from other categories have their own numbering, so they become 0.
ConnectFailure connect_failure_of(const boost::system::error_code& ec) {
  const bool os_number =
      ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category();
  return ConnectFailure{os_number ? ec.value() : 0, ec.message()};
}

struct TcpConnection {
  TcpSocket socket;
  std::string address;
};

// Tries the addresses in order, one at a time; the last attempt's error decides the failure.
Task<Result<TcpConnection, EngineError>> connect_tcp(const std::vector<tcp::endpoint>& addresses,
                                                     const ConnectTarget& target, PhaseRecorder& recorder) {
  auto executor = co_await asio::this_coro::executor;
  ConnectFailure last;
  for (const tcp::endpoint& address : addresses) {
    std::string text = address_text(address);
    // Recorded before the attempt, so that after a failure the recorder holds the address tried
    // last.
    recorder.set_remote_addr(text);
    // Each attempt gets a new socket; one whose connect failed is closed when its round ends.
    TcpSocket socket(executor);
    auto [ec] = co_await socket.async_connect(address, kTupleAwaitable);
    if (!ec) co_return TcpConnection{std::move(socket), std::move(text)};
    stop_if_aborted(ec);
    last = connect_failure_of(ec);
  }
  // Needs at least one attempt to have a reason to report, which addresses_of ensures by refusing
  // an empty list.
  co_return fail(connect_error(recorder, target.text, last));
}

// ---- TLS ----------------------------------------------------------------------------------

struct TlsOutcome {
  TlsSocket stream;
  std::optional<std::string> version;
  std::optional<std::string> alpn;
};

// The first matching entry wins, so the order of clientCerts matters. The pointer refers into
// options, which must outlive it; null means no certificate is presented.
const ClientCert* client_cert_for(const SendOptions& options, std::string_view bare_host, std::uint16_t port) {
  for (const ClientCert& entry : options.clientCerts) {
    if (host_pattern_matches(entry.host, bare_host, port)) return &entry;
  }
  return nullptr;
}

// The TLS client's account of a failed handshake. OpenSSL reports only "certificate verify
// failed" for any refused certificate, so the verifier's own reason is given instead.
std::string handshake_failure_text(const boost::system::error_code& ec, SSL* connection, bool verifies) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return "tls handshake eof";
  const long verdict = SSL_get_verify_result(connection);
  // OpenSSL can record a bad verdict even when verification is off, so the verdict counts as the
  // cause only if the configuration checks certificates.
  if (verifies && verdict != X509_V_OK) {
    return std::string("invalid peer certificate: ") + X509_verify_cert_error_string(verdict);
  }
  return ec.message();
}

std::optional<std::string> version_text(const SSL* connection) {
  switch (SSL_version(connection)) {
    case TLS1_2_VERSION:
      return "TLS 1.2";
    case TLS1_3_VERSION:
      return "TLS 1.3";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> selected_alpn(const SSL* connection) {
  const unsigned char* data = nullptr;
  unsigned int size = 0;
  // The protocol name is borrowed from the connection and has no terminating zero, so it is copied
  // by its length. No selection by the server leaves it null.
  SSL_get0_alpn_selected(connection, &data, &size);
  if (data == nullptr || size == 0) return std::nullopt;
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
}

Task<Result<TlsOutcome, EngineError>> handshake(TcpSocket socket, const SendOptions& options, const std::string& host,
                                                const std::string& bare_host, std::uint16_t port,
                                                PhaseRecorder& recorder) {
  const Instant started = start_phase(recorder, Phase::tls);
  const ClientCert* chosen = client_cert_for(options, bare_host, port);
  auto config = tls_client_config(options.verifyTls, options.http2, options.caCertPath,
                                  chosen ? std::optional<ClientCert>(*chosen) : std::nullopt);
  // Bad settings, such as an unreadable CA file, are reported as invalid input even though the tls
  // phase has begun.
  if (!config) co_return fail(engine_error(recorder, phase_word::invalid, codes::einval, config.error()));
  const TlsClientConfig& settings = **config;

  // asio's context takes over one reference; the configuration keeps its own. Its destructor
  // deletes a password callback or app data it finds on the context: configurations set neither.
  SSL_CTX* shared_context = native_context(settings);
  SSL_CTX_up_ref(shared_context);
  asio::ssl::context context(shared_context);
  // The connection made here holds its own reference to the OpenSSL context, so the stream can be
  // moved out after the local context is destroyed.
  TlsSocket stream(std::move(socket), context);

  // Must come before the handshake: the name travels in the first message, and the certificate
  // check needs it. It takes the host without brackets, while messages use the original spelling.
  auto named = set_server_name(stream.native_handle(), settings, bare_host);
  if (!named) {
    co_return fail(
        engine_error(recorder, phase_word::invalid, codes::einval, bad_server_name_message(host, named.error())));
  }
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTupleAwaitable);
  stop_if_aborted(ec);
  if (ec) {
    const std::string text = handshake_failure_text(ec, stream.native_handle(), settings.verifies_server());
    co_return fail(tls_handshake_error(recorder, host, text));
  }
  // Read while the stream is still here: the return statement moves it out before the other
  // members are filled.
  auto version = version_text(stream.native_handle());
  auto alpn = selected_alpn(stream.native_handle());
  end_phase(recorder, Phase::tls, started, version);
  co_return TlsOutcome{std::move(stream), std::move(version), std::move(alpn)};
}

}  // namespace

Task<Result<ConnectedHop, EngineError>> connect_hop(const Url& url, const SendOptions& options,
                                                    PhaseRecorder& recorder) {
  const std::string_view scheme = url.scheme();
  if (scheme != "http" && scheme != "https") {
    co_return fail(engine_error(recorder, phase_word::invalid, codes::einval, unsupported_scheme_message(scheme)));
  }
  const bool secure = scheme == "https";
  if (url.host().empty()) {
    co_return fail(engine_error(recorder, phase_word::invalid, codes::einval, std::string(kNoHostMessage)));
  }
  const std::string host(url.host());
  // An explicit port wins; otherwise https gives 443 and http 80.
  const std::uint16_t port = url.port().value_or(secure ? 443 : 80);
  // Set before the lookup, so the recorder knows the target when a later stage fails.
  recorder.set_target(host, port);
  const std::string bare_host = bare_host_of(host);
  const ConnectTarget target = direct_target(host, bare_host, port);

  auto addresses = co_await addresses_of(target, recorder);
  if (!addresses) co_return fail(std::move(addresses).error());

  const Instant connect_started = start_phase(recorder, Phase::connect);
  auto connection = co_await connect_tcp(*addresses, target, recorder);
  if (!connection) co_return fail(std::move(connection).error());
  boost::system::error_code ignored;
  // Sends small writes without waiting to merge them. The connection works without this option, so
  // a failure to set it is ignored.
  connection->socket.set_option(tcp::no_delay(true), ignored);
  end_phase(recorder, Phase::connect, connect_started, connection->address);

  // The stream stays empty until the scheme decides its kind. The other defaults fit plain http:
  // no TLS version, no ALPN and no HTTP/2.
  ConnectedHop hop{ByteStream(nullptr), secure, host, port, bare_host, connection->address, {}, {}, false};
  if (!secure) {
    hop.stream = ByteStream(std::make_unique<ByteStream::Native>(std::move(connection->socket)));
    co_return hop;
  }
  auto tls = co_await handshake(std::move(connection->socket), options, host, bare_host, port, recorder);
  if (!tls) co_return fail(std::move(tls).error());
  hop.stream = ByteStream(std::make_unique<ByteStream::Native>(std::move(tls->stream)));
  hop.tls_version = std::move(tls->version);
  hop.alpn = std::move(tls->alpn);
  // An absent ALPN result compares unequal to "h2", so a server that selected nothing gets
  // HTTP/1.1.
  hop.use_http2 = hop.alpn == "h2";
  co_return hop;
}

}  // namespace halvero
