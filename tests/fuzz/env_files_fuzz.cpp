// The environment files: the public and the private text (cut at a NUL byte) either fail with
// a message or load; what loads is written back by the writer and reads back as the same environments; setting
// one variable in a file that loaded keeps the file loadable and holds the new value.
#include <fstream>

#include "core/workspace/env_files.hpp"
#include "core/workspace/environments.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

namespace {

fuzz::Scratch scratch("env_files");

void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::pieces(fuzz::as_text(data, size), 2);
  const std::filesystem::path& root = scratch.fresh();
  const std::filesystem::path files = root / "files";
  const std::filesystem::path copy = root / "copy";
  std::filesystem::create_directories(files);
  std::filesystem::create_directories(copy);
  if (!parts[0].empty()) write(files / kPublicEnvFile, parts[0]);
  if (!parts[1].empty()) write(files / kPrivateEnvFile, parts[1]);

  auto doc = read_env_files(files);
  auto set = load_environments(files);
  FUZZ_CHECK(doc.ok() == set.ok());
  if (!doc) return 0;

  // The writer lists every environment in the public file, so a first write may add empty
  // public entries: the merged view stays the same, and a second write changes nothing.
  FUZZ_CHECK(write_env_files(copy, *doc).ok());
  auto copied = read_env_files(copy);
  FUZZ_CHECK(copied.ok());
  auto copied_set = load_environments(copy);
  FUZZ_CHECK(copied_set.ok());
  FUZZ_CHECK(*copied_set == *set);
  FUZZ_CHECK(write_env_files(copy, *copied).ok());
  auto rewritten = read_env_files(copy);
  FUZZ_CHECK(rewritten.ok());
  FUZZ_CHECK(*rewritten == *copied);

  const std::string env = doc->names.empty() ? std::string("dev") : doc->names.front();
  if (set_env_var_in_file(files, env, "fuzzed", "value", true).ok()) {
    auto changed = load_environments(files);
    FUZZ_CHECK(changed.ok());
    const auto vars = changed->vars.find(env);
    FUZZ_CHECK(vars != changed->vars.end());
    const auto value = vars->second.find("fuzzed");
    FUZZ_CHECK(value != vars->second.end() && value->second == "value");
  }
  return 0;
}
