// The steps that every outgoing connection takes, whoever reports them: the addresses of the
// host to connect to, TCP attempts in order, and the TLS client handshake with the settings of
// the send. The engine's hop (core/engine/hop_connect.hpp) and the streaming clients' connect helper
// (core/engine/stream_connect.hpp) run them and each word their failures in its own codes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "core/engine/hop_connect_native.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/model/send_options.hpp"

namespace halvero {

using TcpEndpoint = boost::asio::ip::tcp::endpoint;

// Asio completions as (error, values...) tuples instead of exceptions.
inline constexpr auto kTupleAwaitable = boost::asio::as_tuple(boost::asio::use_awaitable);

// An abort of the task completes the pending operation with operation_aborted; it must leave
// the coroutine as an exception so that the task ends as aborted instead of as a failure.
void stop_if_aborted(const boost::system::error_code& ec);

// "1.2.3.4:80", or "[::1]:443" for IPv6.
std::string endpoint_text(const TcpEndpoint& endpoint);

// The one address to try when the whole host is an IP literal (a dotted quad or IPv6 text);
// none for a name.
std::optional<TcpEndpoint> literal_endpoint(const std::string& host, std::uint16_t port);

// The system resolver's addresses for the host, in its order, looked up on the blocking pool.
// Fails with the resolver's description. An empty list is not a failure here.
Task<Result<std::vector<TcpEndpoint>>> resolve_host(std::string host, std::uint16_t port);

// The dns phase's detail: "{host} → {first address's IP}" (IPv6 without brackets).
std::string resolved_detail(std::string_view host, const std::vector<TcpEndpoint>& addresses);

struct TcpConnection {
  TcpSocket socket;
  TcpEndpoint address;  // the address that connected
};

// Tries the addresses (never empty) one at a time in order, calling `before_attempt` with each
// before its attempt; the first that connects wins and gets TCP_NODELAY (a failure to set it is
// ignored). Fails with the error of the last attempt.
Task<Result<TcpConnection, boost::system::error_code>> connect_in_order(
    const std::vector<TcpEndpoint>& addresses, const std::function<void(const TcpEndpoint&)>& before_attempt);

struct TlsSession {
  TlsSocket stream;
  std::optional<std::string> version;  // "TLS 1.2" or "TLS 1.3"
  std::optional<std::string> alpn;     // the protocol the server selected; none when it selected none
};

// Which step of the TLS setup failed, and its text: the configuration's own text, the TLS
// client's reason for refusing the server name, or the handshake's description (a refused
// server certificate reads "invalid peer certificate: {reason}", a closed connection "tls
// handshake eof").
struct TlsFailure {
  enum class Step { configuration, server_name, handshake } step;
  std::string text;
};

// The client handshake over `socket` with the configuration of tls_client_config for
// options.verifyTls, `http2`, options.caCertPath and the first of options.clientCerts whose
// host entry matches bare_host and port; bare_host is the server name.
Task<Result<TlsSession, TlsFailure>> tls_connect(TcpSocket socket, const SendOptions& options, bool http2,
                                                 const std::string& bare_host, std::uint16_t port);

}  // namespace halvero
