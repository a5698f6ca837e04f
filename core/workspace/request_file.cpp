#include "core/workspace/request_file.hpp"

#include <string_view>
#include <system_error>

#include "core/workspace/file_text.hpp"
#include "core/workspace/httpfile.hpp"
#include "core/json/json.hpp"
#include "core/workspace/workspace_path.hpp"

namespace halvero {
namespace {

// The file's text with `spec` in place of its first request. The other requests are rendered
// anew; variable lines stay in their blocks, and a block that holds nothing else is written
// again in its place. A byte order mark at the start stays, so that saving does not change
// how other editors take the file's encoding.
std::string rewritten_file(std::string_view existing, const RequestSpec& spec) {
  std::string text;
  if (existing.starts_with(kByteOrderMark)) text = kByteOrderMark;
  const std::size_t start = text.size();
  const auto append_block = [&](const std::string& block) {
    if (text.size() > start) text += '\n';
    text += block;
  };
  bool placed = false;
  for (const HttpFileBlock& block : read_http_file_blocks(existing)) {
    if (block.request) {
      append_block(render_request(placed ? *block.request : spec, block.variable_lines));
      placed = true;
    } else if (!block.variable_lines.empty()) {
      std::string lines = block.separated ? "### " + block.name + "\n" : "";
      for (const std::string& line : block.variable_lines) lines += line + '\n';
      append_block(lines);
    }
  }
  if (!placed) append_block(render_request(spec));
  return text;
}

}  // namespace

Result<RequestSpec, WorkspaceError> read_request_file(const std::filesystem::path& root, std::string_view rel) {
  auto path = resolve_workspace_path(root, rel);
  if (!path) return fail(std::move(path).error());
  auto text = read_utf8_file(*path);
  if (!text) return fail(std::move(text).error());
  std::vector<RequestSpec> requests = parse_http_file(*text);
  if (requests.empty()) return fail(WorkspaceError::no_request(std::string(rel)));
  RequestSpec first = std::move(requests.front());
  if (first.name.empty()) first.name = lossy_utf8(path->filename().stem().native());
  return first;
}

Status<WorkspaceError> save_request_file(const std::filesystem::path& root, std::string_view rel,
                                         const RequestSpec& spec) {
  auto path = resolve_workspace_path(root, rel);
  if (!path) return fail(std::move(path).error());
  if (auto problem = request_file_problem(spec)) return fail(WorkspaceError::io(std::move(*problem)));
  if (const std::filesystem::path parent = path->parent_path(); !parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return fail(WorkspaceError::io(error));
  }
  std::string text;
  // Only a file that is not there starts afresh: one that cannot be read would lose its other
  // requests.
  if (std::error_code unknown; std::filesystem::exists(*path, unknown)) {
    auto existing = read_utf8_file(*path);
    if (!existing) return fail(std::move(existing).error());
    text = rewritten_file(*existing, spec);
  } else {
    text = render_request(spec);
  }
  return write_file_replacing(*path, temp_file_for(*path, "http.tmp"), text);
}

}  // namespace halvero
