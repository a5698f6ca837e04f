// The `.http` reader and writer: every request read from any text is either refused by the
// writer or written as a block that reads back as that same request.
#include "core/base/text.hpp"
#include "core/json/json.hpp"
#include "core/workspace/httpfile.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Request files are read as UTF-8 text before they are parsed (read_request_file refuses
  // anything else), and the writer's JSON literals are UTF-8 too.
  const std::string_view text = fuzz::as_text(data, size);
  if (!is_valid_utf8(text)) return 0;
  const std::vector<RequestSpec> requests = parse_http_file(text);
  for (const RequestSpec& request : requests) {
    if (request_file_problem(request)) continue;
    const std::vector<RequestSpec> back = parse_http_file(render_request(request));
    FUZZ_CHECK(back.size() == 1);
    FUZZ_CHECK(back[0] == request);
  }
  return 0;
}
