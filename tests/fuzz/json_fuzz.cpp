// The JSON reader and writers: any text either fails or reads back the same after compact and
// pretty writing; the string writer always produces a literal that reads back as lossy UTF-8.
#include "core/json/json.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  if (auto json = parse_json(text)) {
    auto compact = parse_json(to_compact(*json));
    FUZZ_CHECK(compact.ok());
    FUZZ_CHECK(*compact == *json);
    auto pretty = parse_json(to_pretty(*json));
    FUZZ_CHECK(pretty.ok());
    FUZZ_CHECK(*pretty == *json);
    FUZZ_CHECK(to_compact(*compact) == to_compact(*json));
  }

  const std::string lossy = lossy_utf8(text);
  FUZZ_CHECK(is_valid_utf8(lossy));
  FUZZ_CHECK(is_valid_utf8(text) == (lossy == text));
  std::string literal;
  write_json_string(literal, text);
  auto read_back = parse_json(literal);
  FUZZ_CHECK(read_back.ok() && read_back->is_string());
  FUZZ_CHECK(read_back->get<std::string>() == lossy);
  return 0;
}
