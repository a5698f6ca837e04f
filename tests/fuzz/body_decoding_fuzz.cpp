// Body decoding: the first byte picks the content coding, the next two the output limit, the
// rest is the body as received. The output never passes the limit, a body that was not
// decoded comes back exactly as received, and the text-or-base64 choice never fails.
#include "core/engine/body_decoding.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

namespace {
constexpr std::optional<std::string_view> kCodings[] = {
    std::nullopt, "br", "gzip", "x-gzip", "deflate", "identity", " gzip ", "gzip, br", "compress",
};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto coding = kCodings[data[0] % std::size(kCodings)];
  const std::size_t limit = static_cast<std::size_t>(data[1]) << 8 | data[2];
  const std::string body(fuzz::as_text(data + 3, size - 3));

  const DecodedBody decoded = decode_body(coding, body, limit);
  if (decoded.decoded) {
    FUZZ_CHECK(decoded.bytes.size() <= limit);
  } else {
    FUZZ_CHECK(decoded.bytes == body);
    FUZZ_CHECK(!decoded.truncated);
  }
  (void)is_text_content_type(std::nullopt, decoded.bytes);
  (void)is_text_content_type(coding, body);
  return 0;
}
