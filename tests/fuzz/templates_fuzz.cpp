// Templates and response references. The input is a text, a stored response body and two
// variables (name, value), cut at NUL bytes. Expansion must stay within its byte budget (plus
// the values it was writing when the budget ran out), and every reference in the text is read
// from a stored run holding the body. libFuzzer's time and memory limits catch the rest.
#include "core/prepare/chain.hpp"
#include "core/prepare/vars.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::pieces(fuzz::as_text(data, size), 6);
  const std::string_view text = parts[0];
  Variables variables;
  variables.insert_or_assign(std::string(parts[2]), std::string(parts[3]));
  variables.insert_or_assign(std::string(parts[4]), std::string(parts[5]));

  const ResolvedText resolved = resolve_text(text, variables);
  // The last substitutions before the budget ran out may each finish the value they began:
  // at most one value per level of nesting.
  FUZZ_CHECK(resolved.text.size() <= text.size() + kMaxExpansionBytes + 10 * size);
  (void)scan_template(text, &variables);

  RequestSpec request;
  request.method = "POST";
  request.url = std::string(text);
  request.headers = {{"X-Ref", std::string(parts[3]), true}};
  request.body = std::string(parts[1]);
  const RunSnapshot run{200, {{"Content-Type", "application/json", true}}, std::string(parts[1]), request};

  Runs runs;
  for (const ResponseRef& ref : find_response_refs(request)) {
    FUZZ_CHECK(parse_response_ref(ref.text) == ref);
    (void)extract_ref_value(ref, run);
    runs.insert_or_assign(ref.request, run);
  }
  (void)render_with_environment(request, variables, &runs);
  return 0;
}
