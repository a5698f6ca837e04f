// What every fuzz target shares: cutting one input into the pieces a parser takes, a check that
// stops the run when a property does not hold, and a private scratch folder for the parsers that
// read files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace halvero::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of an input cut at each NUL byte: text formats never hold one, so a seed stays
// readable and the fuzzer still finds the cut points easily. Missing pieces are empty.
inline std::vector<std::string_view> pieces(std::string_view input, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) break;
    out.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  out.push_back(input);
  out.resize(count);
  return out;
}

// A broken property is a finding like a crash: abort, so that libFuzzer saves the input.
#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)

// A folder of this process's own under the system's temporary folder, emptied before each use.
// HOME points at it too, so that "~/..." references never reach the real home folder.
class Scratch {
 public:
  explicit Scratch(std::string_view name) {
    root_ = std::filesystem::temp_directory_path() /
            ("halvero-fuzz-" + std::string(name) + "-" + std::to_string(::getpid()));
    ::setenv("HOME", root_.c_str(), 1);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The folder, empty.
  const std::filesystem::path& fresh() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::create_directories(root_);
    return root_;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace halvero::fuzz
