// The text of a request file kept under tests/fixtures/httpfiles/.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace halvero::test {

inline std::string httpfile_fixture(const std::string& name) {
  std::ifstream in(std::string(HALVERO_SOURCE_DIR) + "/tests/fixtures/httpfiles/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace halvero::test
