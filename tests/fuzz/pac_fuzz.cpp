// PAC evaluation: the script (before the first NUL byte) runs for one target and must end
// within its interrupt, with an answer or a failure; its answer, and the text after the NUL
// byte, are read as FindProxyForURL answers.
#include <chrono>

#include "core/engine/proxy/pac_script.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

namespace {
// The interpreter is stopped 2 seconds after it was created. A run ten times that long means a
// way around the interrupt (a native loop that never asks the handler), not a slow machine.
constexpr auto kTenLimits = std::chrono::seconds(20);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::pieces(fuzz::as_text(data, size), 2);
  const auto start = std::chrono::steady_clock::now();
  auto answer = run_pac_script(parts[0], "https://www.example.com/a?b", "www.example.com",
                               std::string("93.184.216.34"), "10.1.2.3");
  const bool stopped_within_ten_limits = std::chrono::steady_clock::now() - start < kTenLimits;
  FUZZ_CHECK(stopped_within_ten_limits);
  if (answer) (void)normalize_proxy_url(*answer);
  (void)normalize_proxy_url(parts[1]);
  return 0;
}
