/*
 * Builds the engine's error values, words their messages and writes them as JSON. Errors with
 * connection facts start from one snapshot of the PhaseRecorder and are filled in by
 * error_from_record; error_without_connection leaves those facts empty. connect_error,
 * tls_handshake_error and classify_exchange_error each derive a code from the failure, word a
 * message and hand both to engine_error. The functions keep no state, and the codes are views of
 * constants, so they stay valid after the failure they came from is gone.
 */
#include "core/engine/engine_error.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace halvero {

namespace {

// The record is taken by value so that its strings can be moved out. Its current phase is not
// consulted: `phase` alone decides what the error reports.
EngineError error_from_record(PhaseRecord record, std::string_view phase, std::string_view code,
                              std::string message, Instant now) {
  EngineError error;
  error.phase = phase;
  error.code = code;
  error.message = std::move(message);
  error.host = std::move(record.host);
  error.port = record.port;
  error.remote_addr = std::move(record.remote_addr);
  error.timing = record.timings;
  // This must follow the copy of the timings, which would otherwise overwrite the fresh total with
  // the recorder's stored one.
  error.timing.total_us = record.start ? elapsed_us(*record.start, now) : 0;
  return error;
}

// The lengths are summed first so that the text is allocated at most once. Parts left out are
// empty views and add nothing.
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {},
                   std::string_view e = {}) {
  std::string text;
  text.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
  text.append(a).append(b).append(c).append(d).append(e);
  return text;
}

}  // namespace

EngineError engine_error(const PhaseRecorder& recorder, std::string_view phase, std::string_view code,
                         std::string message) {
  // The clock is read after the snapshot, so the total runs up to the making of the error and not
  // to the recorder's last update.
  PhaseRecord record = recorder.snapshot();
  return error_from_record(std::move(record), phase, code, std::move(message), MonotonicClock::now());
}

EngineError error_without_connection(std::string_view phase, std::string_view code, std::string message) {
  EngineError error;
  error.phase = phase;
  error.code = code;
  error.message = std::move(message);
  return error;
}

EngineError cancelled_error() {
  return error_without_connection(phase_word::cancelled, codes::ecanceled, std::string(kCancelledMessage));
}

std::string timeout_limit_text(std::uint64_t timeout_ms) {
  // 30000 gives "30 s" and 1500 gives "1500 ms". Zero also divides evenly by 1000, so the lower
  // bound is what keeps it at "0 ms".
  if (timeout_ms >= 1000 && timeout_ms % 1000 == 0) return std::to_string(timeout_ms / 1000) + " s";
  return std::to_string(timeout_ms) + " ms";
}

std::string_view deadline_activity(std::optional<Phase> current_phase) {
  if (!current_phase) return "sending";
  // There is no default case, so a compiler that checks enum switches can point out a Phase added
  // later. The return after the switch covers values outside the enumerators.
  switch (*current_phase) {
    case Phase::dns: return "resolving the host name";
    case Phase::connect: return "opening the TCP connection";
    case Phase::tls: return "doing the TLS handshake";
    case Phase::send: return "sending the request";
    case Phase::ttfb: return "waiting for the first byte";
    case Phase::download: return "downloading the body";
  }
  return "sending";
}

std::string timeout_message(std::uint64_t timeout_ms, std::optional<Phase> current_phase) {
  // The temporary text of the limit lives until the whole expression ends, so passing it as a view
  // is fine. A result reads "No response within 30 s while opening the TCP connection".
  return joined("No response within ", timeout_limit_text(timeout_ms), " while ", deadline_activity(current_phase));
}

EngineError deadline_error(const PhaseRecorder& recorder, std::uint64_t timeout_ms) {
  PhaseRecord record = recorder.snapshot();
  // Taken out before the record is moved away, and from the same snapshot, so the message and the
  // timings describe one moment.
  const std::optional<Phase> current_phase = record.current_phase;
  return error_from_record(std::move(record), phase_word::timeout, codes::etimedout,
                           timeout_message(timeout_ms, current_phase), MonotonicClock::now());
}

std::string invalid_url_message(std::string_view description) {
  return joined("The URL is not valid: ", description);
}

std::string invalid_method_message(std::string_view method) {
  return joined("\"", method, "\" is not a valid HTTP method");
}

std::string bad_redirect_message(std::string_view location, std::string_view description) {
  return joined("Bad redirect location \"", location, "\": ", description);
}

std::string unsupported_scheme_message(std::string_view scheme) {
  return joined("Unsupported scheme \"", scheme, "\". Use http or https.");
}

std::string bad_server_name_message(std::string_view host, std::string_view reason) {
  return joined("Bad TLS server name ", host, ": ", reason);
}

std::string unencodable_url_message(std::string_view description) {
  return joined("The URL could not be encoded: ", description);
}

std::string invalid_header_name_message(std::string_view name) {
  return joined("Header name \"", name, "\" is not valid");
}

// Only the name is passed in, so the message does not repeat the rejected value, which may be a
// credential.
std::string invalid_header_value_message(std::string_view name) {
  return joined("Header \"", name, "\" has characters that are not allowed");
}

std::string resolve_failed_message(std::string_view host, std::string_view description) {
  return joined("Could not resolve ", host, ": ", description);
}

std::string no_addresses_message(std::string_view host) { return joined(host, " has no addresses"); }

std::string nothing_listening_message(std::string_view target) { return joined("Nothing is listening on ", target); }

std::string connect_failed_message(std::string_view target, std::string_view description) {
  return joined("Could not connect to ", target, ": ", description);
}

std::string tls_handshake_message(std::string_view host, std::string_view description) {
  return joined("TLS handshake with ", host, " failed: ", description);
}

// The first three tests use the macros of the platform this is built for. An os_error of 0,
// meaning no number is known, matches none of the tests and gives ECONNECT.
std::string_view connect_error_code(int os_error) {
  if (os_error == EACCES || os_error == EPERM) return codes::eacces;
  if (os_error == ECONNREFUSED) return codes::econnrefused;
  if (os_error == ETIMEDOUT) return codes::etimedout;
  // Linux and BSD number these two differently; a failure may come from either.
  if (os_error == 101 || os_error == 51) return codes::enetunreach;
  if (os_error == 113 || os_error == 65) return codes::ehostunreach;
  return codes::econnect;
}

EngineError connect_error(const PhaseRecorder& recorder, std::string_view target, const ConnectFailure& failure) {
  const std::string_view code = connect_error_code(failure.os_error);
  // The comparison is of the code's text. A refused "localhost:3000" reads "Nothing is listening
  // on localhost:3000", while other failures add the system's description after the target.
  std::string message = code == codes::econnrefused ? nothing_listening_message(target)
                                                    : connect_failed_message(target, failure.description);
  return engine_error(recorder, phase_name(Phase::connect), code, std::move(message));
}

// The search is case-sensitive and covers just these two spellings. It does not tell whose
// certificate is meant: a server's complaint about the client's certificate counts too when its
// text has the word.
bool names_certificate(std::string_view description) {
  return description.find("certificate") != std::string_view::npos ||
         description.find("Certificate") != std::string_view::npos;
}

EngineError tls_handshake_error(const PhaseRecorder& recorder, std::string_view host, std::string_view description) {
  // Only the description is tested, not the finished sentence, so a host called
  // "certificate.example" cannot turn ETLS into CERT_INVALID.
  const std::string_view code = names_certificate(description) ? codes::cert_invalid : codes::etls;
  return engine_error(recorder, phase_name(Phase::tls), code, tls_handshake_message(host, description));
}

std::string_view exchange_error_code(const ExchangeFailure& failure) {
  // The specific kinds settle the code without a look at the causes. Only `other` goes on to the
  // search of the chain, where a timeout may sit at any depth.
  switch (failure.kind) {
    case ExchangeFailureKind::malformed_message: return codes::eproto;
    case ExchangeFailureKind::incomplete_message:
    case ExchangeFailureKind::channel_closed: return codes::econnreset;
    case ExchangeFailureKind::layer_timeout: return codes::etimedout;
    case ExchangeFailureKind::other: break;
  }
  const bool timed_out = std::any_of(failure.causes.begin(), failure.causes.end(),
                                     [](const FailureCause& cause) { return cause.is_layer_timeout; });
  return timed_out ? codes::etimedout : codes::ehttp;
}

EngineError classify_exchange_error(const PhaseRecorder& recorder, std::string_view phase, ExchangeFailure failure) {
  const std::string_view code = exchange_error_code(failure);
  std::string message = std::move(failure.description);
  // Only the immediate cause is worded: "send failed" caused by "broken pipe", itself caused by a
  // timeout, reads "send failed: broken pipe", although the deeper cause can still make the code
  // ETIMEDOUT.
  if (!failure.causes.empty()) message.append(": ").append(failure.causes.front().description);
  return engine_error(recorder, phase, code, std::move(message));
}

void write_engine_error(JsonWriter& out, const EngineError& error) {
  out.begin_object();
  out.key("phase").string(error.phase);
  out.key("code").string(error.code);
  out.key("message").string(error.message);
  // The optional is handed over as a pointer, null when absent, so the key is still written.
  out.key("host").optional_string(error.host ? &*error.host : nullptr);
  out.key("port");
  if (error.port) {
    out.number(*error.port);
  } else {
    out.null();
  }
  out.key("remoteAddr").optional_string(error.remote_addr ? &*error.remote_addr : nullptr);
  out.key("timing");
  write_timings(out, error.timing);
  out.end_object();
}

std::string to_json(const EngineError& error) {
  std::string text;
  // The writer appends to `text`, which therefore has to be declared first and is what gets
  // returned.
  JsonWriter out(text);
  write_engine_error(out, error);
  return text;
}

}  // namespace halvero
