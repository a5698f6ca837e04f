// Phase timings of a send: the six phases of one exchange with a server, the progress events
// reported as each phase starts and ends, and the shared record from which a response's timing
// and an error's connection facts are taken.
//
// Also the rule by which a client certificate's host entry applies to a target.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace halvero {

// Numbered in exchange order, which is also the order of the durations in Timings.
enum class Phase : std::uint8_t { dns = 0, connect = 1, tls = 2, send = 3, ttfb = 4, download = 5 };
inline constexpr std::size_t kPhaseCount = 6;

// "dns", "connect", "tls", "send", "ttfb", "download".
std::string_view phase_name(Phase phase);

// Durations are always measured on the monotonic clock.
using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

// Whole microseconds from `start` to `now`, rounded down; 0 when `now` is earlier than `start`.
std::uint64_t elapsed_us(Instant start, Instant now);

// One progress event: the start (done false, no duration, no detail) or the end of a phase.
struct PhaseTiming {
  Phase phase = Phase::dns;
  bool done = false;
  std::optional<std::uint64_t> duration_us;
  std::optional<std::string> detail;

  bool operator==(const PhaseTiming&) const = default;
};

// The durations of one exchange in microseconds; a phase that did not run is absent.
struct Timings {
  std::optional<std::uint64_t> dns_us;
  std::optional<std::uint64_t> connect_us;
  std::optional<std::uint64_t> tls_us;
  std::optional<std::uint64_t> send_us;
  std::optional<std::uint64_t> ttfb_us;
  std::optional<std::uint64_t> download_us;
  std::uint64_t total_us = 0;

  std::optional<std::uint64_t>& duration(Phase phase);
  const std::optional<std::uint64_t>& duration(Phase phase) const;

  bool operator==(const Timings&) const = default;
};

// {"phase":"dns","done":false,"durationUs":null,"detail":null}: all four keys, always.
void write_phase_timing(JsonWriter& out, const PhaseTiming& event);
std::string to_json(const PhaseTiming& event);

// {"dnsUs":..,"connectUs":..,"tlsUs":..,"sendUs":..,"ttfbUs":..,"downloadUs":..,"totalUs":N},
// an absent duration written as null.
void write_timings(JsonWriter& out, const Timings& timings);
std::string to_json(const Timings& timings);

// Receives the progress events of a send. Delivery cannot fail towards the engine: a sink that
// cannot pass an event on drops it.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void call(PhaseTiming event) = 0;
};

// A stateless sink that discards every event, for the sends the program makes on its own behalf.
ProgressSink& ignore_progress();

// The fields shared by the send loop, the hop and the error builder of one send.
struct PhaseRecord {
  Timings timings;
  std::optional<std::string> host;
  std::optional<std::string> remote_addr;
  std::optional<Instant> start;
  std::optional<std::uint16_t> port;
  std::optional<Phase> current_phase;  // the phase most recently started; ending it keeps it
};

// A handle on one send's record. Copies share the same record and the same borrowed sink, which
// must outlive every copy. The record's mutex is held only while fields are read or written,
// never while the sink is called.
class PhaseRecorder {
 public:
  explicit PhaseRecorder(ProgressSink& sink);

  ProgressSink& sink() const { return *sink_; }

  // A copy of the whole record, taken in one step.
  PhaseRecord snapshot() const;

  // Before each exchange: no durations, totalUs 0, no host, port or remote address, no current
  // phase, and the exchange's start at `start`.
  void reset(Instant start = MonotonicClock::now());
  void set_target(std::string host, std::uint16_t port);
  void set_remote_addr(std::string remote_addr);
  // Stores totalUs as the time from the exchange's start to `now` (0 without a start) and
  // returns the timings including it.
  Timings complete_timings(Instant now = MonotonicClock::now());

 private:
  // The current phase and the durations change only together with an event to the sink.
  friend Instant start_phase(PhaseRecorder& recorder, Phase phase);
  friend std::uint64_t record_phase(PhaseRecorder& recorder, Phase phase, std::uint64_t duration_us,
                                    std::optional<std::string> detail);
  void set_current_phase(Phase phase);
  // A second duration of the same phase replaces the first.
  void set_duration(Phase phase, std::uint64_t duration_us);

  struct Shared {
    std::mutex mutex;
    PhaseRecord record;
  };

  ProgressSink* sink_;
  std::shared_ptr<Shared> shared_;
};

// Marks `phase` begun (it becomes the current phase), reports its start event, and returns the
// instant from which its duration counts, read after the sink returned.
Instant start_phase(PhaseRecorder& recorder, Phase phase);

// Records the time elapsed since `start` through record_phase.
void end_phase(PhaseRecorder& recorder, Phase phase, Instant start, std::optional<std::string> detail);

// Stores a duration measured by the caller, reports the end event, and returns the duration.
// The current phase is left as it is.
std::uint64_t record_phase(PhaseRecorder& recorder, Phase phase, std::uint64_t duration_us,
                           std::optional<std::string> detail);

// Whether a client certificate's host entry applies to `host` on `port`. The entry is trimmed
// and ASCII-lower-cased; an all-digit suffix after its last ":" is a port that must equal `port`
// (ignored when above 65535); "*.domain" matches hosts below the domain, not the domain itself;
// any other entry must equal the ASCII-lower-cased host.
bool host_pattern_matches(std::string_view pattern, std::string_view host, std::uint16_t port);

}  // namespace halvero
