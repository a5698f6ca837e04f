// The JSON document of a test's literal text; a text that does not parse fails the test.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace halvero {

inline Json parsed(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text << ": " << (value.ok() ? "" : value.error());
  return value.ok() ? *value : Json();
}

}  // namespace halvero
