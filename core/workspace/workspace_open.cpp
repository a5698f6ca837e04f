/*
 * Gathers what the interface needs to show a folder into one JSON object. The folder is checked
 * first, then its tree is walked and its environments loaded, and writing starts after both. A
 * failed walk ends the call with an error, while failed environments are reported inside the
 * object.
 */
#include "core/workspace/workspace_open.hpp"

#include <sys/stat.h>

#include "core/workspace/environments.hpp"
#include "core/json/json.hpp"
#include "core/workspace/order_file.hpp"
#include "core/workspace/tree_walk.hpp"

namespace halvero {

std::string workspace_display_name(std::string_view root) {
  std::string_view last;
  std::size_t at = 0;
  while (at <= root.size()) {
    std::size_t slash = root.find('/', at);
    if (slash == std::string_view::npos) slash = root.size();
    const std::string_view part = root.substr(at, slash - at);
    // For "/a/b/./" the parts are "", "a", "b", "." and "", so last ends as "b".
    if (!part.empty() && part != ".") last = part;
    at = slash + 1;
  }
  if (last.empty() || last == "..") return std::string(root);
  return lossy_utf8(last);
}

Result<std::string> open_workspace_json(const std::string& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail(root + " is not a folder");
  const std::filesystem::path root_path(root);
  auto tree = walk_workspace(root_path, root_path, 0, read_order_file(root_path));
  if (!tree) return fail(tree.error().text());
  auto environments = load_environments(root_path);
  std::string json;
  JsonWriter out(json);
  out.begin_object();
  out.key("root").string(root);
  out.key("name").string(workspace_display_name(root));
  out.key("tree");
  write_tree(out, *tree);
  out.key("environments");
  // The key is written either way, so a reader finds an empty set beside a filled envError.
  write_environment_set(out, environments ? *environments : EnvironmentSet{});
  out.key("envError");
  if (environments) {
    out.null();
  } else {
    out.string(environments.error().text());
  }
  out.end_object();
  return json;
}

}  // namespace halvero
