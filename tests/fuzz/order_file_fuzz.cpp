// `.halvero/order.json` as a cloned repository may hold it: any text reads as some order (or
// none), and writing the root's list keeps what was read for the root.
#include <fstream>

#include "core/workspace/order_file.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

namespace {
fuzz::Scratch scratch("order_file");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& root = scratch.fresh();
  std::filesystem::create_directories(root / ".halvero");
  std::ofstream(root / ".halvero" / "order.json", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                         static_cast<std::streamsize>(size));
  const OrderMap order = read_order_file(root);
  const auto listed = order.find("");
  std::vector<std::string> names{"a.http"};
  if (listed != order.end() && !listed->second.empty()) names = listed->second;
  FUZZ_CHECK(write_order_file(root, "", names).ok());
  const OrderMap written = read_order_file(root);
  const auto kept = written.find("");
  FUZZ_CHECK(kept != written.end() && kept->second == names);
  return 0;
}
