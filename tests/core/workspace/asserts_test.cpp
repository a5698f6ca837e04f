// The assertion script is written twice: here, for the effective request, and by the interface
// when it sends. Both read the same golden cases, so the two can never drift apart.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/model/model.hpp"
#include "core/workspace/asserts.hpp"
#include "tests/core/parsed_json.hpp"

namespace halvero {
namespace {

TEST(AssertsScript, MatchesTheGoldenCasesTheInterfaceAlsoReads) {
  std::ifstream in(std::string(HALVERO_SOURCE_DIR) + "/tests/fixtures/asserts-script.json", std::ios::binary);
  ASSERT_TRUE(in) << "tests/fixtures/asserts-script.json is missing";
  std::stringstream text;
  text << in.rdbuf();
  const Json cases = parsed(text.str());
  ASSERT_TRUE(cases.is_array());
  ASSERT_FALSE(cases.empty());
  for (const Json& golden : cases) {
    // The rows go through the same decoder as a request sent by the interface.
    Json request = {{"method", "GET"}, {"url", "http://localhost/"}, {"asserts", golden.at("rows")}};
    auto spec = decode_request_spec(request);
    ASSERT_TRUE(spec.ok()) << to_compact(golden.at("rows")) << ": " << spec.error();
    std::string script;
    for (const std::string& line : asserts_to_script(spec->asserts)) {
      script += (script.empty() ? "" : "\n") + line;
    }
    EXPECT_EQ(script, golden.at("script").get<std::string>()) << to_compact(golden.at("rows"));
  }
}

}  // namespace
}  // namespace halvero
