// N sequential GETs of one URL through the engine, each on a fresh connection as the app sends
// them: spawn the send on the runtime, wait for it, and write the success answer as the JSON
// text the interface receives. Every answer must be 200 with the same body size.
//
// Usage: send-bench URL N [--expect-bytes B] [--ca CA_FILE]
// Prints one JSON line: {"url":..,"requests":N,"bodyBytes":..,"answerBytes":..,
// "meanUs":..,"medianUs":..,"minUs":..,"maxUs":..}. bench/http_bench.py sets it against curl.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/engine/response.hpp"
#include "core/runtime/runtime.hpp"
#include "core/engine/send_loop.hpp"

using namespace halvero;
using Clock = std::chrono::steady_clock;
using SendResult = Result<ResponseData, EngineError>;

namespace {

struct Settings {
  std::string url;
  std::uint64_t count = 0;
  std::optional<std::uint64_t> expect_bytes;
  std::optional<std::string> ca_file;  // a CA to trust besides the usual ones, for a test server
};

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Settings> parse_settings(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) return std::nullopt;
  Settings settings;
  settings.url = argv[1];
  const auto count = parse_count(argv[2]);
  if (!count || *count == 0) return std::nullopt;
  settings.count = *count;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--expect-bytes") {
      settings.expect_bytes = parse_count(argv[i + 1]);
      if (!settings.expect_bytes) return std::nullopt;
    } else if (flag == "--ca") {
      settings.ca_file = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  return settings;
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "send-bench: %s\n", why.c_str());
  std::exit(1);
}

// One send as the send_request command runs it: a task of its own, joined from outside.
SendResult send_once(Runtime& runtime, const RequestSpec& request, const SendOptions& options) {
  auto handle = runtime.spawn([&]() -> Task<SendResult> {
    co_return co_await send_http_request(request, std::nullopt, options, ignore_progress());
  });
  auto done = std::make_shared<std::promise<TaskOutcome<SendResult>>>();
  auto outcome_future = done->get_future();
  handle.on_complete([done](TaskOutcome<SendResult> outcome) { done->set_value(std::move(outcome)); });
  auto outcome = outcome_future.get();
  if (outcome.is_failed()) give_up("the send failed: " + outcome.error());
  if (outcome.is_aborted()) give_up("the send was aborted");
  return std::move(outcome).value();
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// What one timed send left behind to check, once its response and answer text are freed.
struct SendFacts {
  double us = 0;
  std::uint16_t status = 0;
  bool truncated = false;
  std::uint64_t size_bytes = 0;
  std::uint64_t decoded_bytes = 0;
  std::uint64_t answer_bytes = 0;
  std::string http_version;
};

// The clock runs until the response and the answer are freed, as they are in the app.
SendFacts timed_send(Runtime& runtime, const RequestSpec& request, const SendOptions& options, std::uint64_t index) {
  const auto start = Clock::now();
  SendFacts facts;
  {
    SendResult sent = send_once(runtime, request, options);
    if (!sent) give_up("request " + std::to_string(index) + ": " + sent.error().message);
    std::string answer;
    JsonWriter out(answer);
    write_send_answer(out, *sent, request);
    facts = SendFacts{0,           sent->status,  sent->truncated, sent->sizeBytes, sent->decodedBytes,
                      answer.size(), sent->httpVersion};
  }
  facts.us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return facts;
}

}  // namespace

int main(int argc, char** argv) {
  const auto settings = parse_settings(argc, argv);
  if (!settings) {
    std::fprintf(stderr, "usage: send-bench URL N [--expect-bytes B] [--ca CA_FILE]\n");
    return 2;
  }
  RequestSpec request;
  request.method = "GET";
  request.url = settings->url;
  SendOptions options = default_send_options();
  options.caCertPath = settings->ca_file;

  Runtime runtime;
  std::optional<std::uint64_t> body_bytes = settings->expect_bytes;
  std::uint64_t answer_bytes = 0;
  std::string http_version;
  std::vector<double> us;
  us.reserve(settings->count);
  for (std::uint64_t i = 0; i < settings->count; ++i) {
    const SendFacts facts = timed_send(runtime, request, options, i);
    const std::string which = "request " + std::to_string(i) + ": ";
    if (facts.status != 200) give_up(which + "status " + std::to_string(facts.status));
    if (facts.truncated) give_up(which + "the body was truncated");
    if (!body_bytes) body_bytes = facts.size_bytes;
    if (facts.size_bytes != *body_bytes || facts.decoded_bytes != *body_bytes) {
      give_up(which + std::to_string(facts.size_bytes) + " bytes, expected " + std::to_string(*body_bytes));
    }
    us.push_back(facts.us);
    answer_bytes = facts.answer_bytes;
    http_version = facts.http_version;
  }
  runtime.shutdown();

  const double mean = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
  const auto [fastest, slowest] = std::minmax_element(us.begin(), us.end());
  std::string line;
  JsonWriter out(line);
  out.begin_object();
  out.key("url").string(settings->url);
  out.key("requests").number(settings->count);
  out.key("httpVersion").string(http_version);
  out.key("bodyBytes").number(*body_bytes);
  out.key("answerBytes").number(answer_bytes);
  out.key("meanUs").number_double(mean);
  out.key("medianUs").number_double(median_of(us));
  out.key("minUs").number_double(*fastest);
  out.key("maxUs").number_double(*slowest);
  out.end_object();
  std::printf("%s\n", line.c_str());
  return 0;
}
