// The connection of the WebSocket, Server-Sent Events and gRPC clients: a raw byte stream to
// the server, through the proxy the caller chose (choose_proxy), with TLS when asked for. The
// clients run their own protocols over it. It connects as the engine's hop does, but reports
// to a callback instead of a PhaseRecorder and words a few failures its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/hop_connect.hpp"
#include "core/engine/proxy/proxy.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/model/send_options.hpp"
#include "core/engine/timing.hpp"

namespace halvero {

// The codes of this helper that the engine's hop spells differently (EINVAL, CERT_INVALID).
namespace codes {
inline constexpr std::string_view einvalid = "EINVALID";
inline constexpr std::string_view ecert = "ECERT";
}  // namespace codes

struct ConnectedStream {
  std::optional<std::uint64_t> dns_us;  // absent when the host connected to was an IP address
  std::uint64_t connect_us = 0;         // every TCP attempt, and the tunnel through a proxy
  std::optional<std::uint64_t> tls_us;  // absent without TLS
  std::optional<std::string> alpn;      // the protocol the server selected; absent without one
  std::string remote;                   // the address reached, the proxy's through a proxy: "1.2.3.4:80", "[::1]:443"
  ByteStream stream;
};

struct ConnectError {
  std::string code;
  std::string message;

  bool operator==(const ConnectError&) const = default;
};

// Receives the start (done false, no duration, no detail) and the end of the dns, connect and
// tls phases, synchronously, from the connecting task.
using ConnectProgress = std::function<void(PhaseTiming)>;

// Connects to host (a name or an IP address, IPv6 without brackets) and port, or to `proxy`
// when there is one and through its tunnel (an HTTP proxy is always asked for CONNECT), then
// runs the TLS handshake when `tls` is set, offering "h2" before "http/1.1" when `http2` is set.
// Of `options`, verifyTls, caCertPath and clientCerts are read. The end events' details: the
// dns phase "{host} → {first IP}", the connect phase the address reached (no proxy suffix), the
// tls phase "TLS 1.2" or "TLS 1.3".
//
// Fails, naming the host connected to (the proxy's through a proxy) as "{host}:{port}" without
// brackets, with ENOTFOUND "Could not resolve {}: {}" or "{} has no addresses"; ETIMEDOUT
// "Connecting to {} timed out", ECONNREFUSED "Nothing is listening on {}" or ECONNECT "Could
// not connect to {}: {}" for the last failed TCP attempt; the tunnel's EPROXY or EPROXYAUTH
// and its text (open_proxy_tunnel); EINVALID with the TLS configuration's text or "Bad TLS
// server name {}: {}"; ECERT (a description that names a certificate) or ETLS "TLS handshake
// with {} failed: {}". No time limit of its own: the caller aborts it.
Task<Result<ConnectedStream, ConnectError>> open_connection(std::string host, std::uint16_t port, bool tls,
                                                            bool http2, std::optional<ProxyAddress> proxy,
                                                            const SendOptions& options, ConnectProgress progress);

}  // namespace halvero
