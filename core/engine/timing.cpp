/*
 * Measures the phases of an exchange, keeps the results in a record shared by all copies of a
 * recorder, and writes them as JSON. start_phase and record_phase change the record first and then
 * call the sink, with the lock already released, so a sink may read the recorder from inside its
 * callback. reset belongs before each exchange, since the total is counted from the start it
 * stores. Matching a certificate's host entry at the end is separate and uses none of this state.
 */
#include "core/engine/timing.hpp"

#include "core/base/text.hpp"

#include <cassert>
#include <utility>

namespace halvero {

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::dns: return "dns";
    case Phase::connect: return "connect";
    case Phase::tls: return "tls";
    case Phase::send: return "send";
    case Phase::ttfb: return "ttfb";
    case Phase::download: return "download";
  }
  // Reached only by a value outside the enumeration; without assertions it is treated as dns.
  assert(false && "unknown phase");
  return "dns";
}

std::uint64_t elapsed_us(Instant start, Instant now) {
  // Without this a negative difference would wrap: -1 would become 18446744073709551615.
  if (now < start) return 0;
  // Truncation of a non-negative duration is rounding down.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - start).count());
}

std::optional<std::uint64_t>& Timings::duration(Phase phase) {
  // The const overload makes the choice; casting const away is valid because this object is not
  // const here.
  return const_cast<std::optional<std::uint64_t>&>(std::as_const(*this).duration(phase));
}

const std::optional<std::uint64_t>& Timings::duration(Phase phase) const {
  switch (phase) {
    case Phase::dns: return dns_us;
    case Phase::connect: return connect_us;
    case Phase::tls: return tls_us;
    case Phase::send: return send_us;
    case Phase::ttfb: return ttfb_us;
    case Phase::download: return download_us;
  }
  assert(false && "unknown phase");
  return dns_us;
}

namespace {

void write_optional_number(JsonWriter& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    out.number(*value);
  } else {
    out.null();
  }
}

}  // namespace

void write_phase_timing(JsonWriter& out, const PhaseTiming& event) {
  out.begin_object();
  out.key("phase").string(phase_name(event.phase));
  out.key("done").boolean(event.done);
  out.key("durationUs");
  write_optional_number(out, event.duration_us);
  out.key("detail").optional_string(event.detail ? &*event.detail : nullptr);
  out.end_object();
}

std::string to_json(const PhaseTiming& event) {
  std::string text;
  JsonWriter out(text);
  write_phase_timing(out, event);
  return text;
}

void write_timings(JsonWriter& out, const Timings& timings) {
  // The order must follow the numbers of Phase, because the index is cast to one: 4 pairs "ttfbUs"
  // with Phase::ttfb.
  static constexpr std::string_view kKeys[kPhaseCount] = {"dnsUs",  "connectUs", "tlsUs",
                                                          "sendUs", "ttfbUs",    "downloadUs"};
  out.begin_object();
  for (std::size_t i = 0; i < kPhaseCount; ++i) {
    out.key(kKeys[i]);
    write_optional_number(out, timings.duration(static_cast<Phase>(i)));
  }
  out.key("totalUs").number(timings.total_us);
  out.end_object();
}

std::string to_json(const Timings& timings) {
  std::string text;
  JsonWriter out(text);
  write_timings(out, timings);
  return text;
}

namespace {

class IgnoreProgress final : public ProgressSink {
 public:
  void call(PhaseTiming) override {}
};

}  // namespace

ProgressSink& ignore_progress() {
  // Created on the first call, once even when several threads arrive together.
  static IgnoreProgress sink;
  return sink;
}

PhaseRecorder::PhaseRecorder(ProgressSink& sink) : sink_(&sink), shared_(std::make_shared<Shared>()) {}

PhaseRecord PhaseRecorder::snapshot() const {
  std::lock_guard lock(shared_->mutex);
  // The copy is complete before the lock is released.
  return shared_->record;
}

void PhaseRecorder::reset(Instant start) {
  std::lock_guard lock(shared_->mutex);
  // Clearing and setting the start share one lock, so no snapshot sees a cleared record without
  // its start.
  shared_->record = PhaseRecord{};
  shared_->record.start = start;
}

void PhaseRecorder::set_target(std::string host, std::uint16_t port) {
  // One lock covers both fields, so a snapshot never pairs a new host with an old port.
  std::lock_guard lock(shared_->mutex);
  shared_->record.host = std::move(host);
  shared_->record.port = port;
}

void PhaseRecorder::set_remote_addr(std::string remote_addr) {
  std::lock_guard lock(shared_->mutex);
  shared_->record.remote_addr = std::move(remote_addr);
}

void PhaseRecorder::set_current_phase(Phase phase) {
  std::lock_guard lock(shared_->mutex);
  shared_->record.current_phase = phase;
}

void PhaseRecorder::set_duration(Phase phase, std::uint64_t duration_us) {
  std::lock_guard lock(shared_->mutex);
  shared_->record.timings.duration(phase) = duration_us;
}

Timings PhaseRecorder::complete_timings(Instant now) {
  std::lock_guard lock(shared_->mutex);
  PhaseRecord& record = shared_->record;
  // Ends no phase and tells the sink nothing; a later call replaces the total.
  record.timings.total_us = record.start ? elapsed_us(*record.start, now) : 0;
  return record.timings;
}

Instant start_phase(PhaseRecorder& recorder, Phase phase) {
  // Set before the event, so a snapshot taken by the sink already shows this phase.
  recorder.set_current_phase(phase);
  recorder.sink().call(PhaseTiming{phase, false, std::nullopt, std::nullopt});
  return MonotonicClock::now();
}

void end_phase(PhaseRecorder& recorder, Phase phase, Instant start, std::optional<std::string> detail) {
  // The elapsed time is worked out before record_phase runs, which keeps the sink's own time out
  // of it.
  record_phase(recorder, phase, elapsed_us(start, MonotonicClock::now()), std::move(detail));
}

std::uint64_t record_phase(PhaseRecorder& recorder, Phase phase, std::uint64_t duration_us,
                           std::optional<std::string> detail) {
  recorder.set_duration(phase, duration_us);
  recorder.sink().call(PhaseTiming{phase, true, duration_us, std::move(detail)});
  return duration_us;
}

namespace {

// True for empty text as well, so the caller tests for that itself.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The number the digits spell, or nothing when it is above 65535.
std::optional<std::uint16_t> port_number(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value never passes 655359 and cannot overflow, however long the
    // text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// For "*.example.com:8443" the port must be 8443 and the domain is "example.com".
// "api.example.com" matches, "myexample.com" fails because no dot stands before the domain, and
// "example.com" fails because it is not longer than the domain.
bool host_pattern_matches(std::string_view pattern, std::string_view host, std::uint16_t port) {
  const std::string entry = ascii_lower(trim_white_space(pattern));
  std::string_view host_part = entry;
  const std::size_t colon = entry.rfind(':');
  if (colon != std::string::npos) {
    const std::string_view digits = std::string_view(entry).substr(colon + 1);
    // A suffix that is empty or not all digits stays part of the host text, so "host:" is compared
    // with its colon.
    if (!digits.empty() && all_digits(digits)) {
      host_part = std::string_view(entry).substr(0, colon);
      const std::optional<std::uint16_t> wanted = port_number(digits);
      if (wanted && *wanted != port) return false;
    }
  }
  const std::string target = ascii_lower(host);
  if (host_part.size() > 1 && host_part.starts_with("*.")) {
    const std::string_view domain = host_part.substr(2);
    return target.size() > domain.size() && target.ends_with(domain) &&
           target[target.size() - domain.size() - 1] == '.';
  }
  return target == host_part;
}

}  // namespace halvero
