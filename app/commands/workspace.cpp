/*
 * Calls the workspace functions and turns their results into answers: JSON for what was read or
 * made, null for a finished write, and the error's text for a failure. Nothing is kept between
 * calls, so each one names its root or parent folder again.
 */
#include "app/commands/workspace.hpp"

#include <filesystem>

#include "core/workspace/env_files.hpp"
#include "core/workspace/environments.hpp"
#include "core/json/json.hpp"
#include "core/workspace/new_workspace.hpp"
#include "core/workspace/workspace_open.hpp"
#include "core/workspace/write_inside.hpp"

namespace halvero::app {
namespace {

Answer done_or_reject(const Status<WorkspaceError>& status) {
  return status ? resolve_null() : reject_text(status.error().text());
}

}  // namespace

Answer open_workspace(DispatchContext&, std::string root) { return answer_from(open_workspace_json(root)); }

Answer create_workspace(DispatchContext&, std::string parent, std::string name) {
  auto made = new_workspace(parent, name);
  if (!made) return reject_text(made.error().text());
  // A path on Linux is plain bytes, while JSON text has to be UTF-8, hence the conversion before
  // writing.
  return resolve_written([&](JsonWriter& out) { out.string(lossy_utf8(made->native())); });
}

Answer read_env_doc(DispatchContext&, std::string root) {
  auto doc = read_env_files(root);
  if (!doc) return reject_text(doc.error().text());
  return resolve_written([&](JsonWriter& out) { halvero::write_env_doc(out, *doc); });
}

Answer write_env_doc(DispatchContext&, std::string root, EnvDoc doc) {
  // Taking the parent of the joined path keeps the checked folder in step with kPublicEnvFile. The
  // check comes before write_env_files, so a refusal leaves both files untouched.
  const std::filesystem::path public_file = std::filesystem::path(root) / kPublicEnvFile;
  if (auto inside = check_write_inside(root, public_file.parent_path(), kPublicEnvFile); !inside) {
    return done_or_reject(inside);
  }
  return done_or_reject(write_env_files(root, doc));
}

Answer set_env_var(DispatchContext&, std::string root, std::string env, std::string name, std::string value,
                   bool is_private) {
  return done_or_reject(set_env_var_in_file(root, env, name, value, is_private));
}

}  // namespace halvero::app
