// The TLS client configurations that connections are opened with: protocol versions and
// suites, the ALPN offer, how the server's certificate is checked and which client
// certificate is presented. Each distinct set of settings is built once and kept for the life
// of the process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/model/send_options.hpp"

namespace halvero {

// One built configuration; immutable and shared by every connection that uses it. The TLS
// stream reaches its OpenSSL context through core/engine/tls_native.hpp.
class TlsClientConfig {
 public:
  struct Native;  // the OpenSSL context; defined in core/engine/tls_native.hpp

  TlsClientConfig(std::unique_ptr<Native> native, bool verifies_server, std::vector<std::string> alpn_protocols);
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  // Whether the server's certificate is checked against the trust store; false: any
  // certificate is accepted (its handshake signature is still checked).
  bool verifies_server() const { return verifies_server_; }
  // The application protocols offered, in order of preference.
  const std::vector<std::string>& alpn_protocols() const { return alpn_protocols_; }
  const Native& native() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
  bool verifies_server_;
  std::vector<std::string> alpn_protocols_;
};

// The configuration for these settings: TLS 1.2 and 1.3; ALPN "h2" then "http/1.1", or
// "http/1.1" alone without http2; with verify_tls, a trust store of the compiled-in public
// roots, the system's trusted certificates and the certificates of ca_cert_path (trimmed; blank
// is none); without it, any server certificate is accepted and the CA file is not read. With
// client_cert, its identity (core/engine/client_identity.hpp) is presented. A second call with equal
// settings returns the same configuration.
//
// Fails, adding nothing to the cache, with "Could not read the CA file {path}: {system error}",
// "The CA file {path} is not valid PEM: {reason}", "A certificate in {path} was rejected:
// {reason}", "The CA file {path} has no certificates", an error of load_client_identity
// unchanged, or "The client certificate was rejected: {reason}".
Result<std::shared_ptr<const TlsClientConfig>> tls_client_config(bool verify_tls, bool http2,
                                                                 const std::optional<std::string>& ca_cert_path,
                                                                 const std::optional<ClientCert>& client_cert);

}  // namespace halvero
