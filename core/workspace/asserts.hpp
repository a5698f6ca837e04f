// Assertions of a request turned into tests for the interface's script sandbox.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/model/model.hpp"

namespace halvero {

// One `client.test(...)` line per enabled assertion whose trimmed target and op are both
// non-empty (a blank row in the editor must not become a script syntax error), in order.
// The sandbox provides `client.test`, `halvero.check`, `halvero.get` and `response`.
std::vector<std::string> asserts_to_script(std::span<const Assertion> assertions);

}  // namespace halvero
