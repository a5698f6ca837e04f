// The URL parser, serialiser and resolver. An input without a NUL byte is one URL: once it
// parses, its text parses to the same URL and serialises to the same text. With a NUL byte the
// input is a base and a reference, and a resolved URL must be as stable. The percent and form
// codecs ride along on the same bytes.
#include "core/url/url.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

namespace {

void check_stable(const Url& url) {
  const std::string href = url.href();
  auto again = Url::parse(href);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(*again == url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  if (input.find('\0') == std::string_view::npos) {
    if (auto url = Url::parse(input)) check_stable(*url);
  } else {
    const auto parts = fuzz::pieces(input, 2);
    if (auto base = Url::parse(parts[0])) {
      if (auto joined = join(*base, parts[1])) check_stable(*joined);
    }
  }

  FUZZ_CHECK(percent_decode(percent_encode(input, EncodeSet::component)) == input);
  const FormPairs pairs = form_urlencoded_parse(input);
  FUZZ_CHECK(form_urlencoded_parse(form_urlencoded_serialize(pairs)) == pairs);
  return 0;
}
