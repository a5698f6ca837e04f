// The network settings that the interface sends with every command that reaches a server,
// and the settings of a WebSocket session. They are only ever read from JSON, never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/base/result.hpp"

namespace halvero {

// A client certificate presented to one host: PEM certificate and key files, or a PKCS#12
// file with its passphrase.
struct ClientCert {
  std::string host;
  std::optional<std::string> cert;
  std::optional<std::string> key;
  std::optional<std::string> pfx;
  std::optional<std::string> passphrase;
  bool operator==(const ClientCert&) const = default;
};

struct SendOptions {
  std::uint64_t timeoutMs;
  bool followRedirects;
  std::uint32_t maxRedirects;
  bool verifyTls;
  bool http2;
  std::uint64_t maxBodyBytes;
  std::string userAgent;
  // None, "system", "pac:" followed by the location of a PAC file, or the URL of one proxy.
  std::optional<std::string> proxy;
  std::vector<std::string> noProxy;
  std::optional<std::string> caCertPath;
  std::uint64_t maxUploadBytes = 52428800;
  std::vector<ClientCert> clientCerts;
  bool operator==(const SendOptions&) const = default;
};

struct WsOptions {
  std::uint64_t pingIntervalMs = 0;
  bool autoReconnect = false;
  std::uint32_t maxReconnects = 5;
  std::uint64_t maxMessageBytes = 67108864;
  bool operator==(const WsOptions&) const = default;
};

// The options of a command that was given none.
SendOptions default_send_options();

// Each fails with the reader's message: "missing field `timeoutMs`", "invalid value: integer
// `-1`, expected u64", "invalid length 5, expected fewer elements in array", ...
Result<SendOptions> decode_send_options(const Json& value);
Result<WsOptions> decode_ws_options(const Json& value);
Result<std::vector<ClientCert>> decode_client_certs(const Json& value);  // the value must be an array

}  // namespace halvero
