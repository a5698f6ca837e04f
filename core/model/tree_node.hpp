// A node of the workspace tree that the interface shows: a folder or a request file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvero {

struct TreeNode {
  std::string name;  // a folder's name, or a file's name without its extension
  std::string path;  // workspace-relative, components joined with "/"
  bool isDir = false;
  std::optional<std::string> method;   // of the file's first request
  std::optional<std::string> refName;  // of the file's first request
  std::vector<TreeNode> children;
  bool operator==(const TreeNode&) const = default;
};

}  // namespace halvero
