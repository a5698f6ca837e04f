/*
 * Turns request assertions into script text, one `client.test` line per usable row. The two
 * helpers give the pieces of a `halvero.check` call: the expression that reads the response and
 * the literal to compare it with. A check that returns a message makes its test throw.
 */
#include "core/workspace/asserts.hpp"

#include "core/workspace/httpfile.hpp"
#include "core/json/json.hpp"
#include "core/base/text.hpp"

namespace halvero {
namespace {

std::string target_expression(std::string_view target) {
  if (target == "res.status") return "response.status";
  if (target == "res.body") return "response.body";
  if (target.starts_with("res.body.")) {
    // The rest of the path is passed as one quoted string, so `res.body.user.id` gives
    // `halvero.get(response.body, "user.id")`.
    return "halvero.get(response.body, " + json_string_literal(target.substr(9)) + ")";
  }
  if (target.starts_with("res.headers.")) {
    return "response.headers.valueOf(" + json_string_literal(target.substr(12)) + ")";
  }
  return std::string(target);
}

std::string expected_value(const Assertion& assertion) {
  const std::string_view value = trim_white_space(assertion.value);
  if (assertion.op.starts_with("is") || value.empty()) return "undefined";
  // A value that parses as JSON keeps its type: `42` is compared as a number and `"42"`, typed
  // with its quotes, as a string. Other text, such as `abc`, becomes a string below.
  if (auto json = parse_json(value)) return to_compact(*json);
  return json_string_literal(value);
}

}  // namespace

std::vector<std::string> asserts_to_script(std::span<const Assertion> assertions) {
  std::vector<std::string> lines;
  for (const Assertion& assertion : assertions) {
    const std::string_view target = trim_white_space(assertion.target);
    if (!assertion.enabled || target.empty() || trim_white_space(assertion.op).empty()) continue;
    lines.push_back("client.test(" + json_string_literal(format_assertion(assertion)) +
                    ", function () { var __e = halvero.check(" + target_expression(target) + ", " +
                    json_string_literal(assertion.op) + ", " + expected_value(assertion) +
                    "); if (__e) throw new Error(__e); });");
  }
  return lines;
}

}  // namespace halvero
