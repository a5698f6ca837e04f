/*
 * Writes the environments to the public and private files. `environments_object` builds the
 * content of either one, with a flag for how to treat environments without variables, and
 * `write_env_file` stores it through a temporary file.
 */
#include "core/workspace/env_files.hpp"

#include "core/workspace/file_text.hpp"
#include "core/json/json.hpp"

namespace halvero {
namespace {

constexpr std::string_view kShared = "$shared";

Json environments_object(const EnvDoc& doc, const std::map<std::string, Json>& values, bool is_public) {
  Json object = Json::object();
  const auto add = [&](const std::string& name) {
    // A name that is repeated, or that is "$shared" itself, is added once.
    if (object.contains(name)) return;
    const auto found = values.find(name);
    if (found != values.end() && !found->second.empty()) {
      object[name] = found->second;
    } else if (is_public && name != kShared) {
      // An empty entry keeps an environment without public variables known by name; "$shared" is
      // no environment, so it is left out when empty.
      object[name] = Json::object();
    }
  };
  add(std::string(kShared));
  for (const std::string& name : doc.names) add(name);
  return object;
}

Status<WorkspaceError> write_env_file(const std::filesystem::path& target, const Json& object, mode_t new_mode) {
  return write_file_replacing(target, temp_file_for(target, "json.tmp"), to_pretty(object) + "\n", new_mode);
}

}  // namespace

Status<WorkspaceError> write_env_files(const std::filesystem::path& root, const EnvDoc& doc) {
  if (auto written = write_env_file(root / "http-client.env.json", environments_object(doc, doc.public_, true), 0666);
      !written) {
    return written;
  }
  const std::filesystem::path private_file = root / "http-client.private.env.json";
  const Json private_object = environments_object(doc, doc.private_, false);
  std::error_code missing;
  // An existing private file is rewritten even when nothing is left, so values that were removed
  // do not stay on disk.
  if (private_object.empty() && !std::filesystem::exists(private_file, missing)) return ok_unit;
  // Private values are the user's alone: a new private file is created for its owner only, and
  // an existing one keeps its permissions.
  return write_env_file(private_file, private_object, 0600);
}

}  // namespace halvero
