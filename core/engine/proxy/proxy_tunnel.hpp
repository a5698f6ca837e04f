// Asking a proxy to carry a TCP connection on to the target: an HTTP CONNECT request, or the
// SOCKS5 handshake (RFC 1928) with username/password login (RFC 1929). Runs right after the TCP
// connection to the proxy stands and before TLS, so that everything afterwards talks to the
// target as if connected directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine/hop_connect.hpp"
#include "core/engine/proxy/proxy.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

// Why a tunnel did not open: EPROXY when the proxy could not or would not open it, EPROXYAUTH
// when it is a matter of credentials; and the sentence for the user.
struct TunnelError {
  std::string code;
  std::string message;

  bool operator==(const TunnelError&) const = default;
};

// Opens the tunnel to host (a name or an IP address, IPv6 without brackets) and port over
// `stream`, connected to `proxy`. A SOCKS5 proxy always gets the SOCKS5 handshake, with the
// target's name sent unresolved; an HTTP proxy gets a CONNECT request when `tunnel` is true and
// nothing at all when it is false (a plain http request is sent to it for forwarding instead).
// On success nothing past the proxy's own reply has been read from the stream.
//
// Fails with EPROXY "The proxy {proxy host}:{port} dropped the connection: {io error}", "The
// proxy {}:{} closed the connection during CONNECT", "The proxy sent an oversized reply to
// CONNECT" (16385 bytes without the end of the head), "The proxy refused to connect to
// {authority}: {status line}"; EPROXYAUTH "The proxy asked for credentials (407). Add them to
// the proxy address, like http://user:pass@{proxy host}:{port}"; for SOCKS5, EPROXY "The SOCKS
// proxy {}:{} dropped the connection: {io error}" and "The SOCKS proxy couldn't reach {target
// host}:{port}: {reason}", EPROXYAUTH "The SOCKS proxy wants a login method Halvero doesn't
// support" and "The SOCKS proxy rejected the username or password". No time limit of its own.
Task<Status<TunnelError>> open_proxy_tunnel(ByteStream& stream, const ProxyAddress& proxy, std::string_view host,
                                            std::uint16_t port, bool tunnel);

}  // namespace halvero
