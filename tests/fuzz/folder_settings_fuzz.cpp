// `.folder.json`: a text that decodes is written as the file would be and decodes again to the
// same settings.
#include "core/model/folder_settings.hpp"
#include "core/workspace/folder_settings_file.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto settings = decode_folder_settings_text(fuzz::as_text(data, size));
  if (!settings) return 0;
  auto json = parse_json(to_json(*settings));
  FUZZ_CHECK(json.ok());
  auto again = decode_folder_settings_text(to_pretty(*json) + "\n");
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *settings);
  return 0;
}
