// Preparing one request with 200 variables and a 1 MiB body full of placeholders, as
// send_request does before it sends: look for response references, then resolve the URL, the
// headers and the body (values that hold placeholders themselves included). Prints the median
// and the slowest round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/prepare/chain.hpp"
#include "core/model/model.hpp"
#include "core/prepare/vars.hpp"

using namespace halvero;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kVariables = 200;

std::string variable_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "var%03d", i);
  return name;
}

Variables make_variables() {
  Variables variables;
  for (int i = 0; i < kVariables; ++i) {
    // Every tenth value refers to two others, so expansion goes a level deeper there.
    variables[variable_name(i)] = i % 10 == 0 ? "{{" + variable_name((i + 1) % kVariables) + "}}-{{" +
                                                     variable_name((i + 2) % kVariables) + "}}"
                                              : "value-" + std::to_string(i) + "-abcdefgh";
  }
  return variables;
}

RequestSpec make_request() {
  RequestSpec request;
  request.name = "Upload";
  request.method = "POST";
  request.url = "https://example.test/{{var001}}/items?page={{var002}}&stamp={{$timestamp}}";
  for (int i = 0; i < 20; ++i) request.headers.push_back({"X-H" + std::to_string(i), "{{" + variable_name(i * 7) + "}}", true});
  std::string body;
  body.reserve((1 << 20) + 128);
  for (int line = 0; body.size() < (1u << 20); ++line) {
    body += "{\"a\": \"{{" + variable_name(line % kVariables) + "}}\", \"b\": \"{{ " +
            variable_name((line * 13) % kVariables) + " }}\", \"text\": \"plain words\"}\n";
  }
  request.body = std::move(body);
  return request;
}

// One round on a request the caller owns, as send_request does; returns the resolved body's size
// so the work cannot be optimised away.
std::size_t prepare(RequestSpec request, const Variables& variables) {
  auto with_refs = resolve_response_refs(request, variables, nullptr);
  if (!with_refs) {
    std::fprintf(stderr, "references failed: %s\n", ref_error_text(with_refs.error()).c_str());
    std::exit(1);
  }
  const ResolvedRequest resolved = resolve_request(std::move(request), *with_refs);
  if (!resolved.missing.empty() || resolved.request.body->find("{{") != std::string::npos) {
    std::fprintf(stderr, "the request did not resolve completely\n");
    std::exit(1);
  }
  return resolved.request.body->size();
}

}  // namespace

int main() {
  const Variables variables = make_variables();
  const RequestSpec request = make_request();
  std::size_t placeholders = 0;
  for (std::size_t at = request.body->find("{{"); at != std::string::npos; at = request.body->find("{{", at + 2)) {
    ++placeholders;
  }
  constexpr int kRounds = 50;
  std::vector<double> ms;
  std::size_t written = 0;
  for (int i = 0; i < kRounds + 5; ++i) {
    RequestSpec owned = request;
    const auto start = Clock::now();
    written = prepare(std::move(owned), variables);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i >= 5) ms.push_back(elapsed);  // the first rounds warm the allocator and caches
  }
  std::sort(ms.begin(), ms.end());
  std::printf("resolve a request (%d variables, %zu-byte body with %zu placeholders, %zu bytes resolved): "
              "median %.2f ms, slowest %.2f ms over %d rounds\n",
              kVariables, request.body->size(), placeholders, written, ms[ms.size() / 2], ms.back(), kRounds);
  return 0;
}
