// The `.http` reader and writer: every request read from any text is either refused by the
// writer or written as a block that reads back as that same request.
#include "core/base/text.hpp"
#include "core/json/json.hpp"
#include "core/workspace/httpfile.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

namespace {

// The writer's known losses, left out of the comparison until the reader and the writer agree
// on them (reported with issue 22), so that the target keeps looking for others:
// - an empty inline script ("< {% %}") is read as "" but not written;
// - an auth setting with an empty value ("flag", "name=") is read but not written;
// - a header line with an empty name (":") is read but not written;
// - a body or script line ending in a carriage return ("a\r\r\n") is written with it, and the
//   reader takes that "\r\n" as the line's end;
// - a request line continued over several lines can end in " HTTP/1.1" (or in several such
//   versions), which the reader strips once the writer has put it on one line;
// - an @ref or @forceRef name that begins or ends with white space other than a plain space
//   ("a\f", a no-break space) loses it when read back, and one made of such white space only
//   is lost whole;
// - a snippet text that begins or ends with white space ("a\r") is written unquoted and loses
//   it too.

std::string without_line_end_returns(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      while (out.ends_with('\r')) out.pop_back();
    }
    out.push_back(c);
  }
  while (out.ends_with('\r')) out.pop_back();
  return out;
}

RequestSpec without_known_losses(RequestSpec request) {
  if (request.preScript && request.preScript->empty()) request.preScript.reset();
  if (request.postScript && request.postScript->empty()) request.postScript.reset();
  if (request.auth) std::erase_if(request.auth->params, [](const auto& param) { return param.second.empty(); });
  std::erase_if(request.headers, [](const KeyValue& header) { return header.name.empty(); });
  for (auto* text : {&request.body, &request.preScript, &request.postScript}) {
    if (*text) *text = without_line_end_returns(**text);
  }
  std::string_view url = request.url;
  while (strip_http_version(url) != url) url = strip_http_version(url);
  request.url = std::string(url);
  for (auto* names : {&request.refs, &request.forceRefs}) {
    for (std::string& name : *names) name = std::string(trim_white_space(name));
    std::erase(*names, "");
  }
  for (Snippet& snippet : request.snippets) snippet.text = std::string(trim_white_space(snippet.text));
  return request;
}

}  // namespace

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
    FUZZ_CHECK(without_known_losses(back[0]) == without_known_losses(request));
  }
  return 0;
}
