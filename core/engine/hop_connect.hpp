// The first half of a hop: from an http or https URL to a connected byte stream that reaches
// the server, with TLS for https and the choice between HTTP/1.1 and HTTP/2. The dns, connect
// and tls phases are reported through the send's PhaseRecorder as they run.
//
// The proxy choice of the send options decides where the TCP connection goes: to the target, or
// to a proxy that is asked for a tunnel (an HTTP CONNECT for https, SOCKS5 for any scheme)
// before TLS. A plain http hop through an HTTP proxy gets no tunnel: its request goes to the
// proxy in the absolute form, with the proxy's credentials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "core/engine/engine_error.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/model/send_options.hpp"
#include "core/engine/timing.hpp"
#include "core/url/url.hpp"

namespace halvero {

// One connection's bidirectional byte stream: plain TCP, or TLS over TCP. The Asio stream
// behind it is in core/engine/hop_connect_native.hpp, for the HTTP code that needs the concrete
// stream type (Beast's algorithms are templates over it). Destroying it closes the socket and
// releases the TLS state. Every wait ends when the awaiting task is aborted.
class ByteStream {
 public:
  struct Native;

  explicit ByteStream(std::unique_ptr<Native> native);
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  ~ByteStream();

  // The number of bytes read into `buffer`, at least 1 for a non-empty buffer; 0 when the peer
  // ended the stream cleanly. Fails with the system's or the TLS layer's error (a TLS peer
  // that closes without close_notify fails with the layer's "stream truncated").
  Task<Result<std::size_t, std::error_code>> read_some(std::span<char> buffer);
  // The number of bytes written from `buffer`, at least 1 for a non-empty buffer. Fails with
  // the system's or the TLS layer's error.
  Task<Result<std::size_t, std::error_code>> write_some(std::span<const char> buffer);
  // Ends the sending side: for TLS, close_notify and a wait for the peer's (a peer that just
  // closes gives an end-of-file error); then the TCP shutdown for writing. Fails with the first
  // error met; the stream cannot be written to afterwards either way.
  Task<Status<std::error_code>> shutdown();

  // The Asio stream, for protocol code that runs its own templates over it.
  Native& native() { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

// What the first half of a hop hands to the second.
struct ConnectedHop {
  ByteStream stream;
  bool secure = false;                     // https
  std::string host;                        // as the URL has it; an IPv6 address keeps its brackets
  std::uint16_t port = 0;                  // explicit, else 443 for https and 80 for http
  std::string bare_host;                   // host without brackets
  std::string connected_address;           // the address reached: "1.2.3.4:80" or "[::1]:443"
  std::optional<std::string> tls_version;  // "TLS 1.2" or "TLS 1.3"; absent for http
  std::optional<std::string> alpn;         // the protocol the server selected; absent when none
  bool use_http2 = false;                  // alpn is exactly "h2"
  // Plain http through an HTTP proxy: the request goes to the proxy for forwarding, with the
  // absolute target and the proxy's Proxy-Authorization value when its address has credentials.
  bool through_http_proxy = false;
  std::optional<std::string> proxy_authorization;
};

// Connects to `url` (absolute, scheme in lower case): chooses the proxy (choose_proxy), resolves
// the host to connect to (the target's, or the proxy's) unless it is an IP literal, tries its
// addresses one at a time in the resolver's order, opens the proxy tunnel, and runs the TLS
// handshake for https with the TLS configuration of `options`. Host and port go to the
// recorder once known, remoteAddr before each TCP attempt. Through a proxy the connect
// phase's detail is "{address} (proxy {proxy host}:{port})" and covers the tunnel too.
//
// Fails with an EngineError built by engine_error: "invalid"/EINVAL for a scheme other than
// http or https (no host or port recorded), a URL without a host, a proxy setting that cannot
// be used (the proxy choice's text), an unusable TLS configuration (its own text) or a refused
// server name; "dns"/ENOTFOUND "Could not resolve {}: {}" or "{} has no addresses"; "connect"
// with the code and text of connect_error for the last failed attempt (the target named
// "proxy {host}:{port}" through a proxy), or the code and text of open_proxy_tunnel; "tls" with
// tls_handshake_error. No deadline of its own: an abort of the awaiting
// task ends every wait (the lookup finishes on the blocking pool and is dropped).
Task<Result<ConnectedHop, EngineError>> connect_hop(const Url& url, const SendOptions& options,
                                                    PhaseRecorder& recorder);

}  // namespace halvero
