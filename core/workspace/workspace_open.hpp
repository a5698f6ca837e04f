// Opening a folder as the current workspace: everything the interface shows of it at once.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace halvero {

// The last component of `root`, ignoring repeated and trailing "/" and "." components, with
// invalid UTF-8 replaced; `root` itself when there is no such name ("/", ".", or ending in "..").
std::string workspace_display_name(std::string_view root);

// The JSON object {root, name, tree, environments, envError}: `root` as given, the tree of the
// whole workspace and its merged environments. An environment file that does not parse leaves
// the environments empty and its error text in envError. Fails with "{root} is not a folder"
// when `root` is missing or not a folder (links followed), or with the text of the walk's
// error.
Result<std::string> open_workspace_json(const std::string& root);

}  // namespace halvero
