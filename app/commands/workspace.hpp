// The commands that open and create workspaces and edit their environment files. Each rejects
// with the text of the workspace operation's error.
#pragma once

#include <string>

#include "app/answer.hpp"
#include "app/dispatcher.hpp"
#include "core/model/env_doc.hpp"

namespace halvero::app {

// {root, name, tree, environments, envError}; rejects with "{root} is not a folder" or the
// tree walk's error.
Answer open_workspace(DispatchContext& context, std::string root);
// The new workspace folder's path (invalid UTF-8 replaced).
Answer create_workspace(DispatchContext& context, std::string parent, std::string name);
// Both environment files as {names, public, private}; an empty document when there are none.
Answer read_env_doc(DispatchContext& context, std::string root);
// Writes both environment files from `doc`; answers null. A rewritten private file keeps its
// permissions, a new one is its owner's alone.
Answer write_env_doc(DispatchContext& context, std::string root, EnvDoc doc);
// Sets one variable in one environment file; answers null.
Answer set_env_var(DispatchContext& context, std::string root, std::string env, std::string name,
                   std::string value, bool is_private);

}  // namespace halvero::app
