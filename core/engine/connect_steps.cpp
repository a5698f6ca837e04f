/*
 * Turns a host name and port into a connected TCP socket and, when wanted, a TLS session over it.
 * A caller gets addresses from literal_endpoint or resolve_host, passes them to connect_in_order,
 * then moves the connected socket into tls_connect. The steps share no state, so each works from
 * its arguments and hands its result on by value. Failures come back as Result values, but an
 * aborted connect or handshake leaves as an exception through stop_if_aborted.
 */
#include "core/engine/connect_steps.hpp"

#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/json/json.hpp"
#include "core/engine/timing.hpp"
#include "core/engine/tls.hpp"
#include "core/engine/tls_native.hpp"

namespace halvero {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The system resolver's answer in its order, or its description of the failure. Blocking.
Result<std::vector<TcpEndpoint>> resolve_blocking(const std::string& host, std::uint16_t port) {
  // Both address families are wanted, and naming the stream type avoids a separate entry for each
  // socket type of one address. The port is already a number, so no service name is looked up.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* answer = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &answer);
  if (rc != 0) {
    // With EAI_SYSTEM the real cause is in errno, and gai_strerror would only say that a system
    // error happened.
    if (rc == EAI_SYSTEM) return fail(std::string(std::strerror(errno)));
    return fail(std::string(::gai_strerror(rc)));
  }
  std::vector<TcpEndpoint> endpoints;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    TcpEndpoint endpoint;
    // The raw socket address already carries the port in network byte order, since the port was
    // passed as the service, so only the bytes and their length need copying.
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(answer);
  return endpoints;
}

// The result points into options.clientCerts and is valid only while that list lives unchanged.
const ClientCert* client_cert_for(const SendOptions& options, std::string_view bare_host, std::uint16_t port) {
  for (const ClientCert& entry : options.clientCerts) {
    if (host_pattern_matches(entry.host, bare_host, port)) return &entry;
  }
  return nullptr;
}

// The TLS client's account of a failed handshake. OpenSSL reports only "certificate verify
// failed" for any refused certificate, so the verifier's own reason is given instead.
std::string handshake_failure_text(const boost::system::error_code& ec, SSL* connection, bool verifies) {
  // A peer can close the connection outright or cut the TLS stream short. Both get one text, which
  // lacks the word "certificate" and so ends up as ETLS in tls_handshake_error.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return "tls handshake eof";
  const long verdict = SSL_get_verify_result(connection);
  // With verification off, OpenSSL may still hold a bad verdict on the certificate. Without the
  // `verifies` test, an unrelated failure would be blamed on it.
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
  SSL_get0_alpn_selected(connection, &data, &size);
  // The bytes belong to the connection and have no terminating zero, so they are copied by length.
  if (data == nullptr || size == 0) return std::nullopt;
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace

void stop_if_aborted(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

std::string endpoint_text(const TcpEndpoint& endpoint) {
  const std::string port = std::to_string(endpoint.port());
  if (endpoint.address().is_v6()) return "[" + endpoint.address().to_string() + "]:" + port;
  return endpoint.address().to_string() + ":" + port;
}

std::optional<TcpEndpoint> literal_endpoint(const std::string& host, std::uint16_t port) {
  boost::system::error_code not_literal;
  // The overload with an error code makes a name such as "example.com" an ordinary outcome instead
  // of an exception.
  const auto literal = asio::ip::make_address(host, not_literal);
  if (not_literal) return std::nullopt;
  return TcpEndpoint(literal, port);
}

Task<Result<std::vector<TcpEndpoint>>> resolve_host(std::string host, std::uint16_t port) {
  // The lambda owns its host and port, so the lookup on the blocking pool reads nothing from this
  // coroutine's frame.
  auto lookup = [host = std::move(host), port] { return resolve_blocking(host, port); };
  co_return co_await run_blocking(std::move(lookup));
}

std::string resolved_detail(std::string_view host, const std::vector<TcpEndpoint>& addresses) {
  // front() needs at least one address, so an empty answer from resolve_host must be ruled out
  // before this call.
  return std::string(host) + " \u2192 " + addresses.front().address().to_string();
}

// Both parameters are references held across suspensions, so the caller must keep them alive until
// the task ends.
Task<Result<TcpConnection, boost::system::error_code>> connect_in_order(
    const std::vector<TcpEndpoint>& addresses, const std::function<void(const TcpEndpoint&)>& before_attempt) {
  auto executor = co_await asio::this_coro::executor;
  boost::system::error_code last;
  for (const TcpEndpoint& address : addresses) {
    before_attempt(address);
    // Each attempt gets a new socket, because the next address may be of the other family. A
    // failed one closes at the end of its pass.
    TcpSocket socket(executor);
    auto [ec] = co_await socket.async_connect(address, kTupleAwaitable);
    if (!ec) {
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      co_return TcpConnection{std::move(socket), address};
    }
    // Checked before the error is stored: otherwise an abort would count as one more failed
    // attempt and the loop would go on to the next address.
    stop_if_aborted(ec);
    last = ec;
  }
  co_return fail(last);
}

Task<Result<TlsSession, TlsFailure>> tls_connect(TcpSocket socket, const SendOptions& options, bool http2,
                                                 const std::string& bare_host, std::uint16_t port) {
  const ClientCert* chosen = client_cert_for(options, bare_host, port);
  auto config = tls_client_config(options.verifyTls, http2, options.caCertPath,
                                  chosen ? std::optional<ClientCert>(*chosen) : std::nullopt);
  if (!config) co_return fail(TlsFailure{TlsFailure::Step::configuration, std::move(config).error()});
  const TlsClientConfig& settings = **config;

  // asio's context takes over one reference; the configuration keeps its own. Its destructor
  // deletes a password callback or app data it finds on the context: configurations set neither.
  SSL_CTX* shared_context = native_context(settings);
  SSL_CTX_up_ref(shared_context);
  asio::ssl::context context(shared_context);
  // The SSL object made here holds its own reference to the SSL_CTX, so the stream can be returned
  // after the local context is gone.
  TlsSocket stream(std::move(socket), context);

  // The name must be set before the handshake, because it travels in the client's first message.
  auto named = set_server_name(stream.native_handle(), settings, bare_host);
  if (!named) co_return fail(TlsFailure{TlsFailure::Step::server_name, std::move(named).error()});
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTupleAwaitable);
  stop_if_aborted(ec);
  if (ec) {
    std::string text = handshake_failure_text(ec, stream.native_handle(), settings.verifies_server());
    co_return fail(TlsFailure{TlsFailure::Step::handshake, std::move(text)});
  }
  // Both facts are read from the connection before the stream is moved into the session.
  auto version = version_text(stream.native_handle());
  auto alpn = selected_alpn(stream.native_handle());
  co_return TlsSession{std::move(stream), std::move(version), std::move(alpn)};
}

}  // namespace halvero
