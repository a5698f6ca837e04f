// Multipart assembly and body-file lines. The input is the limit (two bytes), then the
// Content-Type value and the body, cut at a NUL byte; the files the body can name live in a
// scratch folder (which is also HOME). Assembly gives the body, or the first file's error, and
// never more than the body's own lines, their part headers and files within the limit.
#include <fstream>

#include "core/workspace/body_files.hpp"
#include "core/workspace/multipart.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

namespace {

fuzz::Scratch scratch("multipart");

// The scratch folder with a text file, a binary file and a folder holding a JSON file.
const std::string& base() {
  static const std::string folder = [] {
    const std::filesystem::path& root = scratch.fresh();
    std::filesystem::create_directories(root / "dir");
    std::ofstream(root / "a.txt") << "some text\n";
    std::ofstream(root / "b.bin") << std::string(1000, '\x01');
    std::ofstream(root / "dir" / "c.json") << "{\"a\":1}";
    return root.string();
  }();
  return folder;
}

// Whether every file line of the body stays inside the scratch folder.
bool names_only_scratch_files(std::string_view body) {
  for (std::string_view line : body_lines(body)) {
    const auto reference = body_file_ref(line);
    if (reference && (reference->starts_with('/') || reference->find("..") != std::string_view::npos)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t limit = static_cast<std::uint64_t>(data[0]) << 8 | data[1];
  const auto parts = fuzz::pieces(fuzz::as_text(data + 2, size - 2), 2);
  const std::string_view body = parts[1];
  if (!names_only_scratch_files(body)) return 0;

  RequestSpec spec;
  spec.method = "POST";
  spec.url = "http://127.0.0.1/upload";
  spec.headers = {{"Content-Type", std::string(parts[0]), true}};
  spec.body = std::string(body);

  (void)multipart_boundary(parts[0]);
  (void)list_body_files(base(), body, std::string(parts[0]));
  auto built = build_multipart_body(spec, base(), limit);
  if (built && *built) {
    const std::size_t lines = body_lines(body).size() + 1;
    FUZZ_CHECK((*built)->size() <= body.size() + 100 * lines + limit);
  }
  return 0;
}
