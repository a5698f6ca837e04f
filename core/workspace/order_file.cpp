/*
 * Keeps the arrangement of all folders in one JSON file that is read and rewritten whole.
 * write_order_file starts from what read_order_file returns, changes one folder's list, prunes the
 * rest and replaces the file.
 */
#include "core/workspace/order_file.hpp"

#include "core/workspace/file_text.hpp"
#include "core/json/json.hpp"

namespace halvero {
namespace {

std::filesystem::path order_file_path(const std::filesystem::path& root) { return root / ".halvero" / "order.json"; }

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

OrderMap read_order_file(const std::filesystem::path& root) {
  auto text = read_utf8_file(order_file_path(root));
  if (!text) return {};
  auto json = parse_json(*text);
  if (!json || !json->is_object()) return {};
  OrderMap order;
  for (auto it = json->begin(); it != json->end(); ++it) {
    // One entry of the wrong type discards the whole map, including the lists already read.
    if (!it.value().is_array()) return {};
    std::vector<std::string> names;
    for (const Json& name : it.value()) {
      if (!name.is_string()) return {};
      names.push_back(name.get<std::string>());
    }
    order.insert_or_assign(it.key(), std::move(names));
  }
  return order;
}

Status<WorkspaceError> write_order_file(const std::filesystem::path& root, const std::string& dir,
                                        const std::vector<std::string>& names) {
  OrderMap order = read_order_file(root);
  if (names.empty()) {
    order.erase(dir);
  } else {
    order.insert_or_assign(dir, names);
  }
  // Runs after the insert, so a list just set for a `dir` that is not a folder is dropped as well.
  // The root's key "" survives, since `root / ""` still names the root.
  std::erase_if(order, [&](const auto& entry) { return !is_folder(root / entry.first); });
  const std::filesystem::path target = order_file_path(root);
  if (order.empty()) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    return ok_unit;
  }
  // The temporary file needs this folder to exist before it can be written.
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) return fail(WorkspaceError::io(error));
  Json json = Json::object();
  for (const auto& [key, list] : order) json[key] = list;
  return write_file_replacing(target, temp_file_for(target, "json.tmp"), to_pretty(json) + "\n");
}

}  // namespace halvero
