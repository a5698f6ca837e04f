/*
 * Checks how a failed request becomes an EngineError: its phase word, code, message, connection
 * facts and JSON form. Tests that involve a connection bring a PhaseRecorder to a known point,
 * build an error from it and compare the fields; host, port, remote address and timings come from
 * the recorder. A recorder needs reset before the phases of a hop, because that sets the start
 * from which the total is measured. The wording and the code tables are also tested on their own.
 */
#include "core/engine/engine_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace halvero {
namespace {

using namespace std::chrono_literals;

// A phase that did not run is null, but totalUs is a number even then.
constexpr const char* kEmptyTiming =
    R"({"dnsUs":null,"connectUs":null,"tlsUs":null,"sendUs":null,"ttfbUs":null,"downloadUs":null,"totalUs":0})";

// A recorder in the middle of a hop: target known, dns done, connect started and still running.
PhaseRecorder connecting_recorder(Instant hop_start) {
  // reset comes first because it starts the hop and forgets the last phase started. dns gets a
  // finished duration of 120, while connect is started and not ended, so an error built from this
  // recorder has dns_us but no connect_us.
  PhaseRecorder recorder(ignore_progress());
  recorder.reset(hop_start);
  recorder.set_target("example.com", 8443);
  start_phase(recorder, Phase::dns);
  record_phase(recorder, Phase::dns, 120, std::nullopt);
  start_phase(recorder, Phase::connect);
  recorder.set_remote_addr("10.0.0.7:8443");
  return recorder;
}

TEST(EngineError, SnapshotsTheRecorderAndMeasuresTotalAfresh) {
  // Starting 3 ms in the past makes the expected total at least 3000 µs, so a total of zero could
  // not pass.
  const Instant hop_start = MonotonicClock::now() - 3ms;
  PhaseRecorder recorder = connecting_recorder(hop_start);
  // A stale total in the record must not leak into the error.
  recorder.complete_timings(hop_start + 10h);

  // Clock readings on both sides of the call bound the total from below and above. The stale 10 h
  // total would be 36,000,000,000 µs and break the upper bound.
  const Instant before = MonotonicClock::now();
  const EngineError error = engine_error(recorder, "connect", "ECONNECT", "boom");
  const Instant after = MonotonicClock::now();

  EXPECT_EQ(error.phase, "connect");
  EXPECT_EQ(error.code, "ECONNECT");
  EXPECT_EQ(error.message, "boom");
  EXPECT_EQ(error.host, "example.com");
  EXPECT_EQ(error.port, 8443);
  EXPECT_EQ(error.remote_addr, "10.0.0.7:8443");
  EXPECT_EQ(error.timing.dns_us, 120u);
  EXPECT_FALSE(error.timing.connect_us);
  EXPECT_FALSE(error.timing.tls_us);
  EXPECT_GE(error.timing.total_us, elapsed_us(hop_start, before));
  EXPECT_LE(error.timing.total_us, elapsed_us(hop_start, after));
}

TEST(EngineError, TotalIsZeroWithoutAStartOrWithAStartInTheFuture) {
  // Without reset there is no start to measure from, and without set_target no host, so the
  // timings equal a default Timings.
  PhaseRecorder fresh(ignore_progress());
  const EngineError before_any_hop = engine_error(fresh, "invalid", "EINVAL", "x");
  EXPECT_EQ(before_any_hop.timing, Timings{});
  EXPECT_FALSE(before_any_hop.host);

  PhaseRecorder ahead(ignore_progress());
  // A start one hour ahead would give a negative span; the total must come out as 0 instead.
  ahead.reset(MonotonicClock::now() + 1h);
  EXPECT_EQ(engine_error(ahead, "dns", "ENOTFOUND", "x").timing.total_us, 0u);
}

TEST(EngineError, JsonHasSevenKeysInOrder) {
  // The whole text is compared, so key order, spacing and nulls all count. cancelled_error takes
  // no recorder, which leaves host, port and address null.
  EXPECT_EQ(to_json(cancelled_error()),
            std::string(R"({"phase":"cancelled","code":"ECANCELED","message":"You cancelled the request",)") +
                R"("host":null,"port":null,"remoteAddr":null,"timing":)" + kEmptyTiming + "}");

  EngineError full = error_without_connection("tls", "CERT_INVALID", "bad \"cert\"\n");
  full.host = "[::1]";
  full.port = 65535;
  full.remote_addr = "[::1]:65535";
  // A duration of 0 is written as 0, not null: a phase that took no measurable time differs from
  // one that did not run, such as tls here.
  full.timing.dns_us = 0;
  full.timing.connect_us = 15;
  full.timing.total_us = 77;
  EXPECT_EQ(to_json(full),
            R"({"phase":"tls","code":"CERT_INVALID","message":"bad \"cert\"\n","host":"[::1]","port":65535,)"
            R"("remoteAddr":"[::1]:65535","timing":{"dnsUs":0,"connectUs":15,"tlsUs":null,"sendUs":null,)"
            R"("ttfbUs":null,"downloadUs":null,"totalUs":77}})");
}

TEST(EngineError, ErrorsOutsideTheNetworkCarryNoFacts) {
  const EngineError error = error_without_connection(phase_word::invalid, codes::esecret, "{{token}}: not found");
  EXPECT_EQ(to_json(error), std::string(R"({"phase":"invalid","code":"ESECRET","message":"{{token}}: not found",)") +
                                R"("host":null,"port":null,"remoteAddr":null,"timing":)" + kEmptyTiming + "}");
}

TEST(EngineErrorMessages, Templates) {
  struct Case {
    std::string actual;
    const char* expected;
  };
  // The functions put quotes around methods, header names, schemes and redirect locations, but not
  // around hosts or endpoints. The word "proxy" belongs to the endpoint text given by the caller,
  // so one template serves direct and proxied connections.
  const Case cases[] = {
      {invalid_url_message("relative URL without a base"), "The URL is not valid: relative URL without a base"},
      {invalid_method_message("GE T"), "\"GE T\" is not a valid HTTP method"},
      {bad_redirect_message("http://[x", "invalid IPv6"), "Bad redirect location \"http://[x\": invalid IPv6"},
      {unsupported_scheme_message("ftp"), "Unsupported scheme \"ftp\". Use http or https."},
      {std::string(kNoHostMessage), "The URL has no host"},
      {bad_server_name_message("a_b", "invalid DNS name"), "Bad TLS server name a_b: invalid DNS name"},
      {unencodable_url_message("bad path"), "The URL could not be encoded: bad path"},
      {invalid_header_name_message("X Bad"), "Header name \"X Bad\" is not valid"},
      {invalid_header_value_message("X-Id"), "Header \"X-Id\" has characters that are not allowed"},
      {resolve_failed_message("nope.invalid", "Name or service not known"),
       "Could not resolve nope.invalid: Name or service not known"},
      {no_addresses_message("empty.test"), "empty.test has no addresses"},
      {nothing_listening_message("127.0.0.1:9"), "Nothing is listening on 127.0.0.1:9"},
      {connect_failed_message("proxy p:3128", "No route to host"), "Could not connect to proxy p:3128: No route to host"},
      {tls_handshake_message("example.com", "tls handshake eof"), "TLS handshake with example.com failed: tls handshake eof"},
      {std::string(kCancelledMessage), "You cancelled the request"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TimeoutMessage, LimitTextAndActivity) {
  struct Limit {
    std::uint64_t ms;
    const char* text;
  };
  // Seconds are used for whole, nonzero multiples of 1000: 30000 gives "30 s" and 1500 stays "1500
  // ms". Zero divides evenly as well but reads "0 ms".
  const Limit limits[] = {{30000, "30 s"}, {1000, "1 s"}, {1500, "1500 ms"}, {999, "999 ms"}, {0, "0 ms"}};
  for (const Limit& l : limits) EXPECT_EQ(timeout_limit_text(l.ms), l.text) << l.ms;

  struct Activity {
    std::optional<Phase> phase;
    const char* text;
  };
  // With no phase started the text is the bare "sending", distinct from "sending the request" for
  // the send phase.
  const Activity activities[] = {
      {std::nullopt, "sending"},
      {Phase::dns, "resolving the host name"},
      {Phase::connect, "opening the TCP connection"},
      {Phase::tls, "doing the TLS handshake"},
      {Phase::send, "sending the request"},
      {Phase::ttfb, "waiting for the first byte"},
      {Phase::download, "downloading the body"},
  };
  for (const Activity& a : activities) EXPECT_EQ(deadline_activity(a.phase), a.text);

  EXPECT_EQ(timeout_message(30000, Phase::ttfb), "No response within 30 s while waiting for the first byte");
}

TEST(DeadlineError, NamesTheLastPhaseStartedEvenAfterItEnded) {
  PhaseRecorder recorder(ignore_progress());
  recorder.reset();
  recorder.set_target("example.com", 443);
  // end_phase takes the instant that start_phase returned, which gives connect a duration. The
  // message below still names connect, because no later phase has started.
  const Instant connect_start = start_phase(recorder, Phase::connect);
  end_phase(recorder, Phase::connect, connect_start, "10.0.0.7:443");

  const EngineError error = deadline_error(recorder, 1500);
  EXPECT_EQ(error.phase, "timeout");
  EXPECT_EQ(error.code, "ETIMEDOUT");
  EXPECT_EQ(error.message, "No response within 1500 ms while opening the TCP connection");
  EXPECT_EQ(error.host, "example.com");
  EXPECT_TRUE(error.timing.connect_us);

  // Before any phase of the next hop starts (say, while a PAC file downloads).
  recorder.reset();
  // reset forgets the last phase started, so the message falls back to the bare wording rather
  // than naming connect from the hop before.
  EXPECT_EQ(deadline_error(recorder, 30000).message, "No response within 30 s while sending");
}

TEST(ConnectError, CodesByErrorNumber) {
  struct Case {
    int os_error;
    const char* code;
  };
  // The two unreachable codes are each tested with two plain numbers, because the ENETUNREACH and
  // EHOSTUNREACH macros would give just the local platform's value. EPERM shares the EACCES code,
  // and numbers without an entry of their own, 0 included, become ECONNECT.
  const Case cases[] = {
      {EACCES, "EACCES"},        {EPERM, "EACCES"},         {ECONNREFUSED, "ECONNREFUSED"},
      {ETIMEDOUT, "ETIMEDOUT"},  {101, "ENETUNREACH"},      {51, "ENETUNREACH"},
      {113, "EHOSTUNREACH"},     {65, "EHOSTUNREACH"},      {ECONNRESET, "ECONNECT"},
      {EADDRNOTAVAIL, "ECONNECT"}, {0, "ECONNECT"},
  };
  for (const Case& c : cases) EXPECT_EQ(connect_error_code(c.os_error), c.code) << c.os_error;
}

TEST(ConnectError, OnlyARefusalLeavesOutTheSystemText) {
  const PhaseRecorder recorder = connecting_recorder(MonotonicClock::now());

  // The endpoint in the message is the text passed in, here the proxy, while remote_addr still
  // comes from the recorder.
  const EngineError refused = connect_error(recorder, "proxy 10.0.0.1:3128", {ECONNREFUSED, "Connection refused"});
  EXPECT_EQ(refused.phase, "connect");
  EXPECT_EQ(refused.code, "ECONNREFUSED");
  EXPECT_EQ(refused.message, "Nothing is listening on proxy 10.0.0.1:3128");
  EXPECT_EQ(refused.remote_addr, "10.0.0.7:8443");

  const EngineError unreachable = connect_error(recorder, "[::1]:8080", {101, "Network is unreachable"});
  EXPECT_EQ(unreachable.code, "ENETUNREACH");
  EXPECT_EQ(unreachable.message, "Could not connect to [::1]:8080: Network is unreachable");

  // The code matches that of deadline_error, but the message keeps the system text instead of
  // naming a time limit.
  const EngineError timed_out = connect_error(recorder, "example.com:8443", {ETIMEDOUT, "Connection timed out"});
  EXPECT_EQ(timed_out.code, "ETIMEDOUT");
  EXPECT_EQ(timed_out.message, "Could not connect to example.com:8443: Connection timed out");
}

TEST(TlsHandshakeError, CertificateWordDecidesTheCode) {
  struct Case {
    const char* description;
    const char* code;
  };
  // The word is found anywhere in the description, as "certificate" or "Certificate", so
  // BadCertificate and CertificateRequired count. All capitals do not match and give the general
  // ETLS.
  const Case cases[] = {
      {"invalid peer certificate: UnknownIssuer", "CERT_INVALID"},
      {"received fatal alert: BadCertificate", "CERT_INVALID"},
      {"received fatal alert: CertificateRequired", "CERT_INVALID"},
      {"received fatal alert: HandshakeFailure", "ETLS"},
      {"tls handshake eof", "ETLS"},
      {"CERTIFICATE", "ETLS"},
  };
  const PhaseRecorder recorder = connecting_recorder(MonotonicClock::now());
  for (const Case& c : cases) {
    const EngineError error = tls_handshake_error(recorder, "example.com", c.description);
    EXPECT_EQ(error.phase, "tls");
    EXPECT_EQ(error.code, c.code) << c.description;
    EXPECT_EQ(error.message, std::string("TLS handshake with example.com failed: ") + c.description);
  }
}

TEST(ClassifyExchangeError, CodesAndMessages) {
  using Kind = ExchangeFailureKind;
  // The true flag marks this cause as a timeout; the ordinary causes below carry false.
  const FailureCause timeout_marker{"operation timed out", true};
  struct Case {
    ExchangeFailure failure;
    const char* code;
    const char* message;
  };
  // A cause that speaks of a connection reset still gives EHTTP under Kind::other, since that
  // wording does not choose the code; ECONNRESET comes from the kinds incomplete_message and
  // channel_closed. A failure with no cause has the description alone as its message, without a
  // colon.
  const Case cases[] = {
      {{Kind::malformed_message, "invalid HTTP status-code parsed", {}}, "EPROTO", "invalid HTTP status-code parsed"},
      // The chain is searched for the timeout marker only when the category decides nothing.
      {{Kind::malformed_message, "message head is too large", {timeout_marker}},
       "EPROTO", "message head is too large: operation timed out"},
      {{Kind::incomplete_message, "connection closed before message completed", {}},
       "ECONNRESET", "connection closed before message completed"},
      {{Kind::channel_closed, "channel closed", {timeout_marker}}, "ECONNRESET", "channel closed: operation timed out"},
      {{Kind::layer_timeout, "read header from client timeout", {}}, "ETIMEDOUT", "read header from client timeout"},
      {{Kind::other, "connection error", {{"Connection reset by peer", false}}},
       "EHTTP", "connection error: Connection reset by peer"},
      // Only the immediate cause is named, but the whole chain is searched.
      {{Kind::other, "error reading a body from connection", {{"io failure", false}, timeout_marker}},
       "ETIMEDOUT", "error reading a body from connection: io failure"},
      {{Kind::other, "http2 error", {}}, "EHTTP", "http2 error"},
  };
  const PhaseRecorder recorder = connecting_recorder(MonotonicClock::now());
  for (const Case& c : cases) {
    // The phase is the word the caller passes, although the last phase this recorder started is
    // connect.
    const EngineError error = classify_exchange_error(recorder, "download", c.failure);
    EXPECT_EQ(error.code, c.code) << c.failure.description;
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.phase, "download");
    EXPECT_EQ(error.host, "example.com");
    EXPECT_EQ(error.timing.dns_us, 120u);
  }
}

}  // namespace
}  // namespace halvero
