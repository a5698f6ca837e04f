// What the file benchmarks share: a step that fails ends the run, and the files live in a
// scratch folder of their own under the system's temporary folder.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

// Ends the benchmark with "<program>: <what> failed" when `ok` is false.
inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s failed\n", program_invocation_short_name, what);
    std::exit(1);
  }
}

// A new empty folder named `prefix` and a random suffix; the caller removes it.
inline std::filesystem::path scratch_folder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  return pattern;
}
