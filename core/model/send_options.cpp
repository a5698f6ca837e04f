/*
 * Reads the network and WebSocket settings from JSON and supplies the defaults for a command
 * without any. Each decoder creates its target first, binds every key to one member through a
 * Field, and lets decode_into fill it. The helpers at the top build such Fields for number and
 * certificate members, and they keep references, so a table must not outlive the object it fills.
 */
#include "core/model/send_options.hpp"

#include <utility>

#include "core/json/decode.hpp"

namespace halvero {
namespace {


// Sizes are named "usize" in messages, other unsigned 64-bit counts "u64".
Field u64_field(std::string_view key, bool required, std::uint64_t& target, std::string_view expectation = "u64") {
  // The expectation is captured as a view, not as a copy, so its text must live as long as the
  // Field; the string literals passed here do.
  return Field{key, required, [&target, expectation](const Json& v) -> Status<> {
                 auto number = read_u64(v, expectation);
                 if (!number) return fail(std::move(number).error());
                 target = *number;
                 return ok_unit;
               }};
}

Field u32_field(std::string_view key, bool required, std::uint32_t& target) {
  return Field{key, required, [&target](const Json& v) -> Status<> {
                 auto number = read_u32(v);
                 if (!number) return fail(std::move(number).error());
                 target = *number;
                 return ok_unit;
               }};
}

Field client_certs_field(std::vector<ClientCert>& target) {
  return Field{"clientCerts", false, [&target](const Json& v) -> Status<> {
                 // The nested list is decoded completely before the target is assigned, so a bad
                 // certificate leaves the target as it was.
                 auto certs = decode_client_certs(v);
                 if (!certs) return fail(std::move(certs).error());
                 target = std::move(certs).value();
                 return ok_unit;
               }};
}

Result<ClientCert> decode_client_cert(const Json& value) {
  ClientCert cert;
  const Field fields[] = {
      string_field("host", true, cert.host),
      opt_string_field("cert", cert.cert),
      opt_string_field("key", cert.key),
      opt_string_field("pfx", cert.pfx),
      opt_string_field("passphrase", cert.passphrase),
  };
  return decode_into(cert, value, "struct ClientCert", fields);
}

}  // namespace

SendOptions default_send_options() {
  SendOptions options{};
  // The units are in the member names: 30000 ms is 30 seconds, 104857600 bytes are 100 MiB and
  // 52428800 bytes are 50 MiB.
  options.timeoutMs = 30000;
  options.followRedirects = true;
  options.maxRedirects = 10;
  options.verifyTls = true;
  options.http2 = true;
  options.maxBodyBytes = 104857600;
  options.userAgent = "Halvero/1.0.1";
  options.maxUploadBytes = 52428800;
  return options;
}

Result<SendOptions> decode_send_options(const Json& value) {
  // Value initialization zeroes the members without an initializer, while maxUploadBytes starts at
  // 52428800 and keeps that when its optional key is absent. The values of default_send_options
  // play no part here: a required key that is absent is an error.
  SendOptions options{};
  const Field fields[] = {
      u64_field("timeoutMs", true, options.timeoutMs),
      bool_field("followRedirects", true, options.followRedirects),
      u32_field("maxRedirects", true, options.maxRedirects),
      bool_field("verifyTls", true, options.verifyTls),
      bool_field("http2", true, options.http2),
      u64_field("maxBodyBytes", true, options.maxBodyBytes, "usize"),
      string_field("userAgent", true, options.userAgent),
      opt_string_field("proxy", options.proxy),
      string_list_field("noProxy", false, options.noProxy),
      opt_string_field("caCertPath", options.caCertPath),
      u64_field("maxUploadBytes", false, options.maxUploadBytes),
      client_certs_field(options.clientCerts),
  };
  return decode_into(options, value, "struct SendOptions", fields);
}

Result<WsOptions> decode_ws_options(const Json& value) {
  // No key is required, so an empty object yields the member initializers of WsOptions, such as 5
  // reconnects.
  WsOptions options;
  const Field fields[] = {
      u64_field("pingIntervalMs", false, options.pingIntervalMs),
      bool_field("autoReconnect", false, options.autoReconnect),
      u32_field("maxReconnects", false, options.maxReconnects),
      u64_field("maxMessageBytes", false, options.maxMessageBytes, "usize"),
  };
  return decode_into(options, value, "struct WsOptions", fields);
}

Result<std::vector<ClientCert>> decode_client_certs(const Json& value) {
  return read_list<ClientCert>(value, decode_client_cert);
}

}  // namespace halvero
