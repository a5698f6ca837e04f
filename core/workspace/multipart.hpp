// The bytes a request body stands for once the files it names are read in: a body that is one
// "< path" line becomes that file, a multipart body gets each part that names a file filled
// with the file's bytes, and any other body stays text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/model.hpp"
#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// The body bytes to send, or nothing when the body text goes as it is. Relative references are
// looked for under `base`. Fails with the first file's error, or with TooLarge for "The files
// in this body" when the files of a multipart body add up to more than `limit` bytes.
Result<std::optional<std::string>, BodyFileError> build_multipart_body(const RequestSpec& spec, std::string_view base,
                                                                       std::uint64_t limit);

}  // namespace halvero
