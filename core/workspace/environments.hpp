// Reading a workspace's environments: the public file `http-client.env.json` and the private
// file `http-client.private.env.json`, each an object of environments, "$shared" applying to all
// of them. Also the quick edit of one variable in one file.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/model/env_doc.hpp"
#include "core/json/json.hpp"
#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

inline constexpr std::string_view kPublicEnvFile = "http-client.env.json";
inline constexpr std::string_view kPrivateEnvFile = "http-client.private.env.json";

// Every variable of every environment as text, after merging both files.
struct EnvironmentSet {
  std::vector<std::string> names;
  std::map<std::string, std::map<std::string, std::string>> vars;
  // Environment -> its variables that come from the private file, in that file's order.
  std::map<std::string, std::vector<std::string>> secret;
  std::map<std::string, std::string> shared;
  bool operator==(const EnvironmentSet&) const = default;
};

// Both files as they are. A file that is missing, unreadable, not UTF-8 or blank adds nothing.
// Fails with InvalidJson(bare file name, message) for a syntax error ("... at line L column C")
// or a top level that is not an object ("the top level is not an object"); a failed public file
// stops before the private one is read.
Result<EnvDoc, WorkspaceError> read_env_files(const std::filesystem::path& root);

// The merged view, weakest first: public "$shared", private "$shared", the public environment,
// the private environment. Non-text values become their compact JSON text. Fails as
// read_env_files does.
Result<EnvironmentSet, WorkspaceError> load_environments(const std::filesystem::path& root);

// Writes {names, vars, secret, shared}.
void write_environment_set(JsonWriter& out, const EnvironmentSet& set);

// Sets `name` to the text `value` in the environment `env` ("$shared" included) of the private
// or the public file, keeping everything else in the file and its order. The file is replaced
// whole, never written through a link; a rewritten file keeps its permissions and a new
// private file is readable by its owner alone. Fails, leaving the file as it was, with
// InvalidJson (as read_env_files, or "\"{env}\" is not an object"), or with Io for a file that
// exists but cannot be read as UTF-8 text, or a failed write.
Status<WorkspaceError> set_env_var_in_file(const std::filesystem::path& root, const std::string& env,
                                           const std::string& name, const std::string& value, bool is_private);

}  // namespace halvero
