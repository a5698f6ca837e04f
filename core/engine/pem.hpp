// The sections of a PEM text: a "-----BEGIN {label}-----" line, base64 lines, and the
// matching "-----END {label}-----" line. Lines end at LF or CR; text between sections is
// skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace halvero {

struct PemSection {
  std::string label;  // "CERTIFICATE", "PRIVATE KEY", ...
  std::string der;    // the decoded bytes
};

// Reads the sections one at a time from the start, so that a caller can stop at the one it
// needs. The text must outlive the reader.
class PemReader {
 public:
  explicit PemReader(std::string_view text) : rest_(text) {}

  // The next section, or none at the end of the text. Fails on a malformed section with
  // "missing section end marker: -----END {label}-----", "illegal section start: {line}",
  // "base64 decode error: {reason}" or "PEM section exceeds maximum allowed size of 256 MB";
  // reading stops there.
  Result<std::optional<PemSection>> next();

 private:
  std::optional<std::string_view> next_line();

  std::string_view rest_;
};

}  // namespace halvero
