/*
 * Answers the calls named __test_*, which put load on the page's channel and reply paths and
 * measure how the main loop copes. Streams and large replies are produced on detached threads, so
 * making them does not itself hold up the loop that stall measures. The heartbeat and the list of
 * page calls are process-wide state without a lock and belong to the main thread.
 */
#include "app/shell/test_hooks.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"

namespace halvero::app {
namespace {

using Clock = std::chrono::steady_clock;

// Anything but an unsigned integer reads as 0, be it a missing key, text, -3 or 2.5.
std::uint64_t count_arg(const Call& call, std::string_view key) {
  const Json* args = std::get_if<Json>(&call.args);
  if (args == nullptr || !args->is_object()) return 0;
  auto found = args->find(key);
  return found != args->end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

void reject(const Call& call, std::string_view text) { ReplyOnce(call.reply).reject_text(text); }

void stream(Call& call) {
  const Json* args = std::get_if<Json>(&call.args);
  const Json* reference = nullptr;
  if (args != nullptr && args->is_object()) {
    if (auto found = args->find("onEvent"); found != args->end()) reference = &*found;
  }
  if (reference == nullptr) return reject(call, "onEvent is missing");
  auto channel = call.open_channel(*reference, "onEvent");
  if (!channel) return reject(call, channel.error());
  const std::uint64_t count = count_arg(call, "count");
  // The thread takes its own count, channel and reply, since it can run on after this function has
  // returned. The reply comes after the last send and carries the count.
  std::thread([count, channel = std::move(*channel), reply = call.reply] {
    for (std::uint64_t n = 0; n < count; ++n) channel.send("{\"n\":" + std::to_string(n) + "}");
    ReplyOnce(reply).resolve(std::to_string(count));
  }).detach();
}

void blob(Call& call) {
  const std::uint64_t mib = std::min<std::uint64_t>(count_arg(call, "mib"), 512);
  std::thread([mib, reply = call.reply] {
    // The 2 extra bytes are the quotes that make it a JSON string: mib 1 gives 1048578 bytes, mib
    // 0 just the two quotes.
    std::string json(mib * 1024 * 1024 + 2, 'x');
    json.front() = '"';
    json.back() = '"';
    ReplyOnce(reply).resolve(std::move(json));
  }).detach();
}

// The main loop's heartbeat: how late each 5 ms tick comes.
struct Heartbeat {
  Clock::time_point last;
  Clock::duration longest{};
};
Heartbeat* heartbeat = nullptr;

gboolean beat(gpointer) {
  const auto now = Clock::now();
  // The whole gap between ticks is kept, not the delay beyond 5 ms: an idle loop shows about 5,
  // one blocked for 200 ms at least 200.
  heartbeat->longest = std::max(heartbeat->longest, now - heartbeat->last);
  heartbeat->last = now;
  return G_SOURCE_CONTINUE;
}

void stall(Call& call) {
  double longest_ms = 0;
  // The first call only starts the heartbeat and answers 0. Each later one answers the longest gap
  // since the call before it and starts measuring afresh.
  if (heartbeat == nullptr) {
    heartbeat = new Heartbeat{Clock::now(), {}};
    g_timeout_add(5, beat, nullptr);
  } else {
    longest_ms = std::chrono::duration<double, std::milli>(heartbeat->longest).count();
    heartbeat->longest = {};
    heartbeat->last = Clock::now();
  }
  ReplyOnce(call.reply).resolve(to_compact(Json(longest_ms)));
}

constexpr std::string_view kTestPrefix = "__test_";

// Only the main thread touches it: the bridge receives every call there.
std::vector<std::string>& page_calls() {
  static auto* calls = new std::vector<std::string>();
  return *calls;
}

void calls(Call& call) {
  Json names = Json::array();
  for (const std::string& name : page_calls()) names.push_back(name);
  ReplyOnce(call.reply).resolve(to_compact(names));
}

}  // namespace

void record_page_call(std::string_view name) {
  // The hooks' own calls are left out, so reading the list does not change it.
  if (!name.starts_with(kTestPrefix)) page_calls().emplace_back(name);
}

Handled invoke_test_hook(Call& call, Shell&) {
  if (call.name == "__test_stream") {
    stream(call);
  } else if (call.name == "__test_blob") {
    blob(call);
  } else if (call.name == "__test_stall") {
    stall(call);
  } else if (call.name == "__test_calls") {
    calls(call);
  } else {
    // The call is left unanswered here, for the caller to deal with.
    return Handled::no;
  }
  return Handled::yes;
}

}  // namespace halvero::app
