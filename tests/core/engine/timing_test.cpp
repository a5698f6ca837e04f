/*
 * Checks how phase durations are measured, recorded, announced and written as JSON, and how a host
 * pattern is compared with a host and port. The recorder tests start a phase, end or record it,
 * and then compare the events the sink received with the recorder's snapshot. Instants are passed
 * in where the functions take them, which gives exact results; where the real clock runs, the
 * tests use bounds that hold on a slow machine as well.
 */
#include "core/engine/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace halvero {
namespace {

using namespace std::chrono_literals;

// Keeps every event and, for each, the record as the sink saw it while handling the event.
class RecordingSink final : public ProgressSink {
 public:
  void call(PhaseTiming event) override {
    // Taken before the event is stored, so seen[i] belongs to events[i] as long as the recorder
    // was set before the first event.
    if (recorder) seen.push_back(recorder->snapshot());
    events.push_back(std::move(event));
  }

  // The recorder is built from the sink and can't exist before it, so a test sets this afterwards.
  // While it is null, `seen` stays empty.
  const PhaseRecorder* recorder = nullptr;
  std::vector<PhaseTiming> events;
  std::vector<PhaseRecord> seen;
};

// The result is unsigned, so a negative difference must be caught before the conversion: -1 us
// would otherwise become 18446744073709551615. Fractions are cut off, so 1 s + 2500 ns, which is
// 1000002.5 us, gives 1000002.
TEST(ElapsedUs, RoundsDownAndNeverGoesNegative) {
  const Instant start = MonotonicClock::now();
  struct Case {
    MonotonicClock::duration after;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0ns, 0}, {999ns, 0}, {1000ns, 1}, {1999ns, 1}, {1s + 2500ns, 1'000'002}, {-1ns, 0}, {-5s, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elapsed_us(start, start + c.after), c.expected) << c.after.count() << " ns";
  }
}

TEST(PhaseTimingJson, StartAndEndEventsHaveAllFourKeys) {
  EXPECT_EQ(to_json(PhaseTiming{Phase::dns, false, std::nullopt, std::nullopt}),
            R"({"phase":"dns","done":false,"durationUs":null,"detail":null})");
  EXPECT_EQ(to_json(PhaseTiming{Phase::ttfb, true, 1234, std::nullopt}),
            R"({"phase":"ttfb","done":true,"durationUs":1234,"detail":null})");
  EXPECT_EQ(to_json(PhaseTiming{Phase::dns, true, 18446744073709551615ULL, "example.com \u2192 10.0.0.1"}),
            "{\"phase\":\"dns\",\"done\":true,\"durationUs\":18446744073709551615,"
            "\"detail\":\"example.com \u2192 10.0.0.1\"}");
}

TEST(PhaseTimingJson, PhaseNamesInOrder) {
  const char* names[] = {"dns", "connect", "tls", "send", "ttfb", "download"};
  for (std::size_t i = 0; i < kPhaseCount; ++i) {
    // The cast relies on phases numbered from 0 without gaps, in the order of `names`. A new phase
    // needs its name added there, since the loop runs to kPhaseCount.
    const auto phase = static_cast<Phase>(i);
    EXPECT_EQ(phase_name(phase), names[i]);
    EXPECT_EQ(to_json(PhaseTiming{phase, false, std::nullopt, std::nullopt}),
              std::string(R"({"phase":")") + names[i] + R"(","done":false,"durationUs":null,"detail":null})");
  }
}

TEST(TimingsJson, AbsentPhasesAreNullAndTotalIsAlwaysANumber) {
  EXPECT_EQ(to_json(Timings{}),
            R"({"dnsUs":null,"connectUs":null,"tlsUs":null,"sendUs":null,"ttfbUs":null,"downloadUs":null,"totalUs":0})");

  Timings plain_http;
  plain_http.dns_us = 1;
  plain_http.connect_us = 2;
  // Zero is a measured duration and is written as 0; tls, which is never set here, is written as
  // null.
  plain_http.send_us = 0;
  plain_http.ttfb_us = 4;
  plain_http.download_us = 5;
  plain_http.total_us = 99;
  EXPECT_EQ(to_json(plain_http),
            R"({"dnsUs":1,"connectUs":2,"tlsUs":null,"sendUs":0,"ttfbUs":4,"downloadUs":5,"totalUs":99})");
}

TEST(TimingsJson, DurationAccessorFollowsPhaseOrder) {
  Timings timings;
  // duration() gives access to the field itself, so it can be assigned to. Every phase gets a
  // different value, and two swapped fields would show in the JSON.
  for (std::size_t i = 0; i < kPhaseCount; ++i) timings.duration(static_cast<Phase>(i)) = 10 + i;
  EXPECT_EQ(to_json(timings),
            R"({"dnsUs":10,"connectUs":11,"tlsUs":12,"sendUs":13,"ttfbUs":14,"downloadUs":15,"totalUs":0})");
}

TEST(PhaseRecorder, StartsEmpty) {
  RecordingSink sink;
  PhaseRecorder recorder(sink);
  const PhaseRecord record = recorder.snapshot();
  EXPECT_EQ(record.timings, Timings{});
  EXPECT_FALSE(record.host);
  EXPECT_FALSE(record.port);
  EXPECT_FALSE(record.remote_addr);
  // There is no start instant until reset() sets one.
  EXPECT_FALSE(record.start);
  EXPECT_FALSE(record.current_phase);
}

TEST(PhaseRecorder, PhaseEventsAndRecordChanges) {
  RecordingSink sink;
  PhaseRecorder recorder(sink);
  sink.recorder = &recorder;
  recorder.reset();

  start_phase(recorder, Phase::dns);
  // The duration passed in is also the return value, so a caller can record and use it in one
  // step.
  EXPECT_EQ(record_phase(recorder, Phase::dns, 250, "example.com \u2192 10.0.0.1"), 250u);
  start_phase(recorder, Phase::connect);

  // Three phase calls give three events, so reset() announces nothing.
  ASSERT_EQ(sink.events.size(), 3u);
  EXPECT_EQ(sink.events[0], (PhaseTiming{Phase::dns, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(sink.events[1], (PhaseTiming{Phase::dns, true, 250, "example.com \u2192 10.0.0.1"}));
  EXPECT_EQ(sink.events[2], (PhaseTiming{Phase::connect, false, std::nullopt, std::nullopt}));

  // The sink reads the recorder while being called (so the lock is free), and the record is
  // already up to date when each event is handed over.
  EXPECT_EQ(sink.seen[0].current_phase, Phase::dns);
  EXPECT_FALSE(sink.seen[0].timings.dns_us);
  EXPECT_EQ(sink.seen[1].timings.dns_us, 250u);
  EXPECT_EQ(sink.seen[1].current_phase, Phase::dns);  // recording does not clear the current phase
  EXPECT_EQ(sink.seen[2].current_phase, Phase::connect);

  // A connect phase that never ends leaves its duration absent and stays current.
  const PhaseRecord record = recorder.snapshot();
  EXPECT_EQ(record.timings.dns_us, 250u);
  EXPECT_FALSE(record.timings.connect_us);
  EXPECT_EQ(record.current_phase, Phase::connect);
}

TEST(PhaseRecorder, SecondRecordOfAPhaseReplacesTheFirst) {
  PhaseRecorder recorder(ignore_progress());
  record_phase(recorder, Phase::send, 7, std::nullopt);
  record_phase(recorder, Phase::send, 3, std::nullopt);
  // The later value replaces the earlier one: 7 and then 3 gives 3, not 10.
  EXPECT_EQ(recorder.snapshot().timings.send_us, 3u);
  // Only start_phase sets the current phase; recording a phase that was never started leaves it
  // empty.
  EXPECT_FALSE(recorder.snapshot().current_phase);
}

TEST(PhaseRecorder, SinkTimeIsNotCountedInThePhase) {
  class SlowSink final : public ProgressSink {
   public:
    void call(PhaseTiming) override {
      std::this_thread::sleep_for(20ms);
      returned_at = MonotonicClock::now();
    }
    Instant returned_at;
  } sink;
  PhaseRecorder recorder(sink);
  const Instant start = start_phase(recorder, Phase::tls);
  // The start has to be read after the sink returns. Read before the call, it would lie at least
  // the 20 ms of the sink's sleep too early, and the phase would be charged for it.
  EXPECT_GE(start, sink.returned_at);
}

TEST(PhaseRecorder, EndPhaseMeasuresFromTheStartInstant) {
  RecordingSink sink;
  PhaseRecorder recorder(sink);
  const Instant start = start_phase(recorder, Phase::download);
  std::this_thread::sleep_for(5ms);
  end_phase(recorder, Phase::download, start, "12 bytes");
  const Instant after = MonotonicClock::now();

  const std::optional<std::uint64_t> measured = recorder.snapshot().timings.download_us;
  // Fatal, because `measured` is dereferenced below.
  ASSERT_TRUE(measured);
  // The sleep lies wholly between the start and the end, and it lasts at least 5 ms, which is 5000
  // us.
  EXPECT_GE(*measured, 5000u);
  // `after` is read once end_phase has returned, so it is an upper limit. Both sides are rounded
  // down in the same way, which keeps the comparison valid.
  EXPECT_LE(*measured, elapsed_us(start, after));
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[1], (PhaseTiming{Phase::download, true, measured, "12 bytes"}));

  // A start instant in the future gives 0, not a wrapped-around number.
  end_phase(recorder, Phase::download, MonotonicClock::now() + 1h, std::nullopt);
  EXPECT_EQ(recorder.snapshot().timings.download_us, 0u);
}

TEST(PhaseRecorder, CopiesShareOneRecordAndResetClearsIt) {
  RecordingSink sink;
  PhaseRecorder recorder(sink);
  PhaseRecorder copy = recorder;

  copy.set_target("example.com", 443);
  copy.set_remote_addr("[::1]:443");
  start_phase(copy, Phase::tls);
  record_phase(copy, Phase::tls, 9, "TLS 1.3");
  EXPECT_EQ(recorder.snapshot().host, "example.com");
  EXPECT_EQ(recorder.snapshot().port, 443);
  EXPECT_EQ(recorder.snapshot().remote_addr, "[::1]:443");
  EXPECT_EQ(recorder.snapshot().timings.tls_us, 9u);
  // Only the start and the end of tls are events; setting the target and the remote address sends
  // nothing.
  EXPECT_EQ(sink.events.size(), 2u);

  const Instant hop_start = MonotonicClock::now();
  // Resetting through the original clears what was written through the copy, and the copy sees the
  // new start.
  recorder.reset(hop_start);
  const PhaseRecord record = copy.snapshot();
  EXPECT_EQ(record.timings, Timings{});
  EXPECT_FALSE(record.host);
  EXPECT_FALSE(record.port);
  EXPECT_FALSE(record.remote_addr);
  EXPECT_FALSE(record.current_phase);
  EXPECT_EQ(record.start, hop_start);
}

TEST(PhaseRecorder, CompleteTimingsCountsFromTheExchangeStart) {
  PhaseRecorder recorder(ignore_progress());
  EXPECT_EQ(recorder.complete_timings().total_us, 0u);  // no exchange started

  const Instant start = MonotonicClock::now();
  recorder.reset(start);
  record_phase(recorder, Phase::ttfb, 40, std::nullopt);
  // The end lies 3000.999 us after the start, which is rounded down to 3000.
  const Timings timings = recorder.complete_timings(start + 3ms + 999ns);
  EXPECT_EQ(timings.total_us, 3000u);
  EXPECT_EQ(timings.ttfb_us, 40u);
  // The total is also stored in the record, not just returned.
  EXPECT_EQ(recorder.snapshot().timings, timings);

  // An exchange that starts in the future has a total of 0, as a phase does.
  recorder.reset(MonotonicClock::now() + 1h);
  EXPECT_EQ(recorder.complete_timings().total_us, 0u);
}

TEST(HostPatternMatches, Table) {
  struct Case {
    const char* pattern;
    const char* host;
    std::uint16_t port;
    bool expected;
  };
  // The pattern is trimmed, Unicode spaces included, and letter case doesn't matter on either
  // side. Digits after the last colon are a port and must equal the given one; without a port, any
  // port matches. "*.example.com" needs something in front of ".example.com", so a.b.example.com
  // matches, while example.com and badexample.com don't.
  const Case cases[] = {
      {"api.example.com", "api.example.com", 443, true},
      {"api.example.com", "www.example.com", 443, false},
      {"  API.Example.COM\t", "api.example.com", 8080, true},
      {"\u00A0api.example.com\u3000", "api.example.com", 443, true},
      {"api.example.com", "API.EXAMPLE.COM", 443, true},
      {"api.example.com", " api.example.com", 443, false},  // the host is not trimmed
      {"*.example.com", "api.example.com", 443, true},
      {"*.example.com", "a.b.example.com", 443, true},
      {"*.example.com", "example.com", 443, false},
      {"*.example.com", "badexample.com", 443, false},
      {"*.Example.com:8443", "api.example.com", 8443, true},
      {"*.example.com:8443", "api.example.com", 443, false},
      {"api.example.com:8443", "api.example.com", 8443, true},
      {"api.example.com:8443", "api.example.com", 443, false},
      {"api.example.com:65535", "api.example.com", 65535, true},
      {"api.example.com:65536", "api.example.com", 443, true},   // too large a port is ignored
      {"api.example.com:99999999999999999999999", "api.example.com", 1, true},
      {"api.example.com:", "api.example.com", 443, false},      // taken whole as the host part
      {"api.example.com:https", "api.example.com", 443, false},
      {"api.example.com:", "api.example.com:", 443, true},
      {"::1", "::1", 1, false},                                 // host part ":" with port 1
      {"::1", ":", 1, true},
      {"*", "*", 443, true},                                    // one byte: compared as it is
      {"*", "example.com", 443, false},
      {"", "", 443, true},
      {"", "example.com", 443, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_pattern_matches(c.pattern, c.host, c.port), c.expected)
        << "pattern '" << c.pattern << "' host '" << c.host << "' port " << c.port;
  }
}

}  // namespace
}  // namespace halvero
