// Decoding and re-encoding the arguments of one `send_request` call with a 1 MiB body and 50
// headers: parse the call's JSON text, decode every argument as the dispatcher does, write the
// request back as the answer's `resolved` member. Prints the median and the slowest round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/args.hpp"
#include "core/json/json.hpp"
#include "core/model/model.hpp"

using namespace halvero;
using Clock = std::chrono::steady_clock;

namespace {

std::string make_call_text() {
  Json headers = Json::array();
  for (int i = 0; i < 50; ++i) {
    headers.push_back({{"name", "X-Header-" + std::to_string(i)}, {"value", "value {{token}} " + std::to_string(i)}});
  }
  std::string body;
  body.reserve(1 << 20);
  while (body.size() < (1u << 20)) body += "{\"line\": \"some \\\"quoted\\\" text\\n\", \"n\": 12345}\n";
  Json args = {
      {"id", "tab-1"},
      {"spec", {{"name", "Upload"}, {"method", "POST"}, {"url", "https://example.test/upload?x={{x}}"},
                {"headers", headers}, {"body", body}}},
      {"variables", {{"token", "abc"}, {"x", "1"}}},
      {"runs", nullptr},
      {"baseDir", "/tmp"},
      {"options", {{"timeoutMs", 30000}, {"followRedirects", true}, {"maxRedirects", 10}, {"verifyTls", true},
                   {"http2", true}, {"maxBodyBytes", 104857600}, {"userAgent", "Halvero/1.0.1"}}},
      {"onProgress", "$channel"},
  };
  return to_compact(args);
}

// One round; returns the size of what was written so the work cannot be optimised away.
std::size_t round_trip(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) {
    std::fprintf(stderr, "parse failed: %s\n", parsed.error().c_str());
    std::exit(1);
  }
  app::Call call{"send_request", std::move(parsed).value(), nullptr, nullptr};
  auto id = app::decode_string_arg(app::ArgRequest(call, "id"));
  auto spec = app::decode_request_spec_arg(app::ArgRequest(call, "spec"));
  auto variables = app::decode_variables_arg(app::ArgRequest(call, "variables"));
  auto runs = app::decode_runs_arg(app::ArgRequest(call, "runs"));
  auto base_dir = app::decode_opt_string_arg(app::ArgRequest(call, "baseDir"));
  auto options = app::decode_send_options_arg(app::ArgRequest(call, "options"));
  if (!id || !spec || !variables || !runs || !base_dir || !options) {
    std::fprintf(stderr, "decoding failed\n");
    std::exit(1);
  }
  return to_json(*spec).size();
}

}  // namespace

int main() {
  const std::string text = make_call_text();
  constexpr int kRounds = 50;
  std::vector<double> ms;
  std::size_t written = 0;
  for (int i = 0; i < kRounds + 5; ++i) {
    const auto start = Clock::now();
    written += round_trip(text);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i >= 5) ms.push_back(elapsed);  // the first rounds warm the allocator and caches
  }
  std::sort(ms.begin(), ms.end());
  std::printf("send_request arguments (%zu bytes, 1 MiB body, 50 headers): median %.2f ms, slowest %.2f ms "
              "over %d rounds (%zu bytes written)\n",
              text.size(), ms[ms.size() / 2], ms.back(), kRounds, written / (kRounds + 5));
  return 0;
}
