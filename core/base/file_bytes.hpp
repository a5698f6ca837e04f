// Reading a whole file into memory.
#pragma once

#include <string>

#include "core/base/result.hpp"

namespace halvero {

// The file's bytes. Fails with the system's description of the error, such as "No such file
// or directory", "Permission denied" or "Is a directory".
Result<std::string> read_file_bytes(const std::string& path);

}  // namespace halvero
