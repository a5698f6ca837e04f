// Proxy addresses as the user and the environment write them, PAC answers, and the no-proxy
// rules. An address that parses names a host; an answer that names a proxy parses like its
// address.
#include "core/engine/proxy/pac_script.hpp"
#include "core/engine/proxy/proxy.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  if (auto address = parse_proxy_url(input)) FUZZ_CHECK(!address->host.empty());
  if (auto answer = normalize_proxy_url(input); answer && *answer) FUZZ_CHECK(!(*answer)->host.empty());

  const auto parts = fuzz::pieces(input, 2);
  std::vector<std::string> entries;
  std::string_view list = parts[1];
  for (;;) {
    const std::size_t comma = list.find(',');
    entries.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  (void)bypass_proxy(parts[0], entries);
  (void)bare_host_of(parts[0]);
  return 0;
}
