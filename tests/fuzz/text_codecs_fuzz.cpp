// The fast text codecs of response bodies against their byte-at-a-time versions: lossy UTF-8
// decoding, the UTF-8 check, JSON string escaping (whole and in two pieces cut at the first
// byte's position) and base64 must give exactly what the plain versions give, for any bytes.
#include "core/base/base64.hpp"
#include "core/base/utf8.hpp"
#include "core/json/json.hpp"
#include "tests/core/plain_text_codecs.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string valid = plain::lossy_utf8(bytes);
  FUZZ_CHECK(lossy_utf8(bytes) == valid);
  FUZZ_CHECK(utf8_valid(bytes) == (valid == bytes));
  FUZZ_CHECK(into_valid_utf8(std::string(bytes)) == valid);

  std::string written;
  write_json_string(written, bytes);
  FUZZ_CHECK(written == "\"" + plain::json_escaped(valid) + "\"");
  const std::size_t cut = size == 0 ? 0 : data[0] % (valid.size() + 1);
  std::string pieces;
  append_json_string_piece(pieces, std::string_view(valid).substr(0, cut));
  append_json_string_piece(pieces, std::string_view(valid).substr(cut));
  FUZZ_CHECK(pieces == plain::json_escaped(valid));

  FUZZ_CHECK(encode_base64(bytes) == plain::base64(bytes));
  return 0;
}
