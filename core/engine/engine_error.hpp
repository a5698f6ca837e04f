// The engine's failure record: the phase in which a send failed, a short upper-case code, a
// sentence for the user, and the connection facts known at that moment. Also the code and
// sentence of every failure the engine raises, and the rules that classify connection,
// TLS and HTTP-layer failures into codes.
//
// Platform failures arrive here already described in plain terms (an error number, a category,
// a text); the network code translates its own error types at its edge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/engine/timing.hpp"

namespace halvero {

struct EngineError {
  std::string phase;
  std::string code;
  std::string message;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> remote_addr;
  Timings timing;

  bool operator==(const EngineError&) const = default;
};

// Phase words beyond the six network phases, which are phase_name(Phase).
namespace phase_word {
inline constexpr std::string_view invalid = "invalid";
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view cancelled = "cancelled";
}  // namespace phase_word

// The codes. (Spelled in lower case because <cerrno> owns the upper-case names as macros.)
namespace codes {
inline constexpr std::string_view einval = "EINVAL";
inline constexpr std::string_view enotfound = "ENOTFOUND";
inline constexpr std::string_view econnrefused = "ECONNREFUSED";
inline constexpr std::string_view eacces = "EACCES";
inline constexpr std::string_view etimedout = "ETIMEDOUT";
inline constexpr std::string_view enetunreach = "ENETUNREACH";
inline constexpr std::string_view ehostunreach = "EHOSTUNREACH";
inline constexpr std::string_view econnect = "ECONNECT";
inline constexpr std::string_view eproxy = "EPROXY";
inline constexpr std::string_view eproxyauth = "EPROXYAUTH";
inline constexpr std::string_view cert_invalid = "CERT_INVALID";
inline constexpr std::string_view etls = "ETLS";
inline constexpr std::string_view eproto = "EPROTO";
inline constexpr std::string_view econnreset = "ECONNRESET";
inline constexpr std::string_view ehttp = "EHTTP";
inline constexpr std::string_view esecret = "ESECRET";
inline constexpr std::string_view eref = "EREF";
inline constexpr std::string_view evars = "EVARS";
inline constexpr std::string_view egraphql = "EGRAPHQL";
inline constexpr std::string_view efile = "EFILE";
inline constexpr std::string_view eauth = "EAUTH";
inline constexpr std::string_view ecanceled = "ECANCELED";
}  // namespace codes

// Builds an error with the recorder's host, port, remote address and durations, copied in one
// step, and totalUs measured afresh from the exchange's start to now (0 without a start, or
// when the clock reads earlier). The totalUs stored in the recorder is not used.
EngineError engine_error(const PhaseRecorder& recorder, std::string_view phase, std::string_view code,
                         std::string message);

// An error raised before or outside the network: no host, port or remote address, no
// durations, totalUs 0. For preparation, authentication and cancellation failures.
EngineError error_without_connection(std::string_view phase, std::string_view code, std::string message);

// Phase "cancelled", code ECANCELED, "You cancelled the request", no connection facts.
EngineError cancelled_error();

// The deadline error of a send: phase "timeout", code ETIMEDOUT and "No response within {} while {}",
// with the recorder copied as by engine_error and its current phase taken in the same step.
EngineError deadline_error(const PhaseRecorder& recorder, std::uint64_t timeout_ms);

// The limit as the timeout message shows it: "30 s" for a whole number of seconds from 1000 ms
// up, otherwise "{} ms" with the option's own value (also "0 ms").
std::string timeout_limit_text(std::uint64_t timeout_ms);
// What the send was doing when the deadline passed: "sending" before any phase of the hop
// started, otherwise the activity of the current phase ("resolving the host name", ...).
std::string_view deadline_activity(std::optional<Phase> current_phase);
// "No response within {} while {}".
std::string timeout_message(std::uint64_t timeout_ms, std::optional<Phase> current_phase);

// The sentences of the engine's failures; each {} of the template is the matching argument.
std::string invalid_url_message(std::string_view description);                         // "The URL is not valid: {}"
std::string invalid_method_message(std::string_view method);                            // "\"{}\" is not a valid HTTP method"
std::string bad_redirect_message(std::string_view location, std::string_view description);  // "Bad redirect location \"{}\": {}"
std::string unsupported_scheme_message(std::string_view scheme);  // "Unsupported scheme \"{}\". Use http or https."
inline constexpr std::string_view kNoHostMessage = "The URL has no host";
std::string bad_server_name_message(std::string_view host, std::string_view reason);    // "Bad TLS server name {}: {}"
std::string unencodable_url_message(std::string_view description);                     // "The URL could not be encoded: {}"
std::string invalid_header_name_message(std::string_view name);                        // "Header name \"{}\" is not valid"
std::string invalid_header_value_message(std::string_view name);  // "Header \"{}\" has characters that are not allowed"
std::string resolve_failed_message(std::string_view host, std::string_view description);  // "Could not resolve {}: {}"
std::string no_addresses_message(std::string_view host);                                // "{} has no addresses"
std::string nothing_listening_message(std::string_view target);                         // "Nothing is listening on {}"
std::string connect_failed_message(std::string_view target, std::string_view description);  // "Could not connect to {}: {}"
std::string tls_handshake_message(std::string_view host, std::string_view description);  // "TLS handshake with {} failed: {}"
inline constexpr std::string_view kCancelledMessage = "You cancelled the request";

// A failed TCP connection attempt: the operating system's error number (0 when the failure
// has none) and the system's description of it.
struct ConnectFailure {
  int os_error = 0;
  std::string description;
};

// EACCES for permission denied (EACCES, EPERM), ECONNREFUSED, ETIMEDOUT, then ENETUNREACH for
// error number 101 or 51, EHOSTUNREACH for 113 or 65 (the Linux and the BSD numbers), else ECONNECT.
std::string_view connect_error_code(int os_error);

// The hop's connect-phase error for the last failed attempt. `target` names the place connected
// to ("host:port" or "proxy host:port"); only a refusal leaves the system's description out.
EngineError connect_error(const PhaseRecorder& recorder, std::string_view target, const ConnectFailure& failure);

// Whether a TLS client's description of a handshake failure is about a certificate: it holds
// "certificate" or "Certificate".
bool names_certificate(std::string_view description);

// The hop's tls-phase error: CERT_INVALID when the description names a certificate, else ETLS,
// with "TLS handshake with {} failed: {}".
EngineError tls_handshake_error(const PhaseRecorder& recorder, std::string_view host, std::string_view description);

// The category of a failure reported by the HTTP connection layer.
enum class ExchangeFailureKind {
  malformed_message,   // the peer's message does not parse
  incomplete_message,  // the message ended before it was complete
  channel_closed,      // the connection or its request channel closed
  layer_timeout,       // the layer's own timeout
  other,
};

struct FailureCause {
  std::string description;
  bool is_layer_timeout = false;  // the connection layer's timeout marker
};

struct ExchangeFailure {
  ExchangeFailureKind kind = ExchangeFailureKind::other;
  std::string description;
  // The chain of underlying causes, the immediate cause first; may be empty.
  std::vector<FailureCause> causes;
};

// EPROTO for a malformed message; ECONNRESET for an incomplete message or a closed channel;
// ETIMEDOUT for the layer's timeout, or for another failure whose chain holds the timeout
// marker; else EHTTP.
std::string_view exchange_error_code(const ExchangeFailure& failure);

// The error for a failure of the HTTP connection layer in phase "send", "ttfb" or "download":
// the code above, and the layer's description followed by ": " and the immediate cause's
// description when there is a cause.
EngineError classify_exchange_error(const PhaseRecorder& recorder, std::string_view phase, ExchangeFailure failure);

// {"phase":..,"code":..,"message":..,"host":..,"port":..,"remoteAddr":..,"timing":{..}}: all
// seven keys, an absent host, port or remote address written as null.
void write_engine_error(JsonWriter& out, const EngineError& error);
std::string to_json(const EngineError& error);

}  // namespace halvero
