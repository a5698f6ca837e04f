// The OpenSSL side of a TLS client configuration, for the code that runs the handshake.
#pragma once

#include <openssl/ssl.h>

#include <string_view>

#include "core/base/result.hpp"
#include "core/engine/tls.hpp"

namespace halvero {

struct TlsClientConfig::Native {
  explicit Native(SSL_CTX* owned) : context(owned) {}
  ~Native() { SSL_CTX_free(context); }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  SSL_CTX* context;
};

// The configuration's context, owned by it: connections are made with SSL_new(context). A
// holder that takes ownership of a context (asio::ssl::context does) needs SSL_CTX_up_ref first.
inline SSL_CTX* native_context(const TlsClientConfig& config) { return config.native().context; }

// Prepares one connection to `host`, a DNS name or an IPv4 or IPv6 literal (brackets allowed):
// sends the name as SNI, except for IP literals, and, when the configuration verifies servers,
// makes the certificate check require that name or address. OpenSSL checks only the chain
// unless told the name; a verifying configuration refuses every server certificate on a
// connection that skipped this. Fails with OpenSSL's reason when the name cannot be set.
Status<> set_server_name(SSL* connection, const TlsClientConfig& config, std::string_view host);

}  // namespace halvero
