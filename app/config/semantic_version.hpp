// Semantic versions (major.minor.patch, an optional pre-release after "-", optional build
// metadata after "+") and the order in which releases follow one another.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace halvero::app {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build-metadata identifiers

  // Semantic-version precedence, then, between versions that differ only there, the build
  // metadata: identifier by identifier, numeric ones by value and before alphanumeric ones,
  // alphanumeric ones as text, a list that starts the other first, no metadata before any.
  // So 1.0.0-rc.1 < 1.0.0 < 1.0.0+1 < 1.0.0+2 < 1.0.1.
  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

// Reads the strict text form ("1.0.1", "2.0.0-beta.2+exp.sha.5114f85"). Fails with
// "invalid semantic version `{}`: {}" and the reason (a missing part, a leading zero, an empty
// identifier, a character outside [0-9A-Za-z-], a number too large).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// The normal text form: "1.0.1", "1.0.1-rc.1+7".
std::string to_string(const SemanticVersion& version);

}  // namespace halvero::app
