#include "core/workspace/request_file.hpp"

#include <system_error>

#include "core/workspace/file_text.hpp"
#include "core/workspace/httpfile.hpp"
#include "core/json/json.hpp"
#include "core/workspace/workspace_path.hpp"

namespace halvero {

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
  std::string text = render_request(spec);
  // Only a file that is not there starts afresh: one that cannot be read would lose its other
  // requests.
  if (std::error_code unknown; std::filesystem::exists(*path, unknown)) {
    auto existing = read_utf8_file(*path);
    if (!existing) return fail(std::move(existing).error());
    std::vector<RequestSpec> kept = parse_http_file(*existing);
    for (std::size_t i = 1; i < kept.size(); ++i) {
      text += '\n';
      text += render_request(kept[i]);
    }
  }
  return write_file_replacing(*path, temp_file_for(*path, "http.tmp"), text);
}

}  // namespace halvero
