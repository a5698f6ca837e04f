/*
 * Reads the two environment files, merges them into per-environment variables and edits single
 * values in place. `read_env_files` keeps public and private values apart, and `load_environments`
 * layers them so that later layers win. `set_env_var_in_file` works on the file's own JSON instead
 * of the merged result, so it changes one entry and writes the rest back. All reading goes through
 * `parse_env_text`, which treats a blank file as empty and refuses text whose top level is not an
 * object.
 */
#include "core/workspace/environments.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "core/workspace/file_text.hpp"
#include "core/base/text.hpp"
#include "core/workspace/write_inside.hpp"

namespace halvero {
namespace {

constexpr std::string_view kSharedSection = "$shared";

// The file's top-level object, or nothing for a blank text.
Result<std::optional<Json>, WorkspaceError> parse_env_text(std::string_view text, std::string_view file) {
  if (trim_white_space(text).empty()) return std::optional<Json>{};
  // The JSON reader would skip the mark; the file is not plain JSON then and says so.
  if (text.starts_with(kByteOrderMark)) {
    return fail(WorkspaceError::invalid_json(std::string(file), "a byte order mark is not JSON at line 1 column 1"));
  }
  auto parsed = parse_json(text);
  if (!parsed) return fail(WorkspaceError::invalid_json(std::string(file), parsed.error()));
  if (!parsed->is_object()) {
    return fail(WorkspaceError::invalid_json(std::string(file), "the top level is not an object"));
  }
  return std::optional<Json>(std::move(parsed).value());
}

// Adds one file's environments to `names` and `into`.
Status<WorkspaceError> read_env_file(const std::filesystem::path& root, std::string_view file,
                                     std::vector<std::string>& names, std::map<std::string, Json>& into) {
  auto text = read_utf8_file(root / file);
  if (!text) return ok_unit;  // an unreadable file counts as absent
  auto object = parse_env_text(*text, file);
  if (!object) return fail(std::move(object).error());
  if (!*object) return ok_unit;
  for (auto& [key, variables] : (*object)->items()) {
    // `names` is shared by both files, so an environment found in both is listed once, at its
    // first place, and one found only in the second file comes after those of the first. "$shared"
    // is a section, not an environment, but its values are still stored.
    if (key != kSharedSection && std::find(names.begin(), names.end(), key) == names.end()) names.push_back(key);
    // An entry that is not an object, such as `"dev": 5`, counts as an environment without
    // variables.
    into[key] = variables.is_object() ? std::move(variables) : Json::object();
  }
  return ok_unit;
}

std::string value_text(const Json& value) {
  // A string is taken without its quotes; other values become their JSON text, so 8080 gives
  // "8080" and true gives "true".
  return value.is_string() ? value.get<std::string>() : to_compact(value);
}

void apply(std::map<std::string, std::string>& target, const std::map<std::string, Json>& source,
           const std::string& key, std::vector<std::string>* secret_names = nullptr) {
  const auto found = source.find(key);
  if (found == source.end()) return;
  for (const auto& [name, value] : found->second.items()) {
    // Overwrites what an earlier call put there, so the order of the calls decides which layer
    // wins. A section the source does not have leaves `target` as it was.
    target[name] = value_text(value);
    if (secret_names) secret_names->push_back(name);
  }
}

void write_string_map(JsonWriter& out, const std::map<std::string, std::string>& map) {
  out.begin_object();
  for (const auto& [key, value] : map) out.key(key).string(value);
  out.end_object();
}

}  // namespace

Result<EnvDoc, WorkspaceError> read_env_files(const std::filesystem::path& root) {
  EnvDoc doc;
  // The public file is read first, which puts its environments ahead of the private-only ones. If
  // it holds invalid JSON, the private file is not read.
  if (auto read = read_env_file(root, kPublicEnvFile, doc.names, doc.public_); !read) return fail(read.error());
  if (auto read = read_env_file(root, kPrivateEnvFile, doc.names, doc.private_); !read) return fail(read.error());
  return doc;
}

Result<EnvironmentSet, WorkspaceError> load_environments(const std::filesystem::path& root) {
  auto doc = read_env_files(root);
  if (!doc) return fail(std::move(doc).error());
  EnvironmentSet set;
  const std::string shared_key(kSharedSection);
  apply(set.shared, doc->public_, shared_key);
  apply(set.shared, doc->private_, shared_key);
  for (const std::string& name : doc->names) {
    // Starts from a copy of the shared values, so `set.shared` must be complete before this loop.
    // If host is "a" in public shared, "b" in private shared, "c" in public dev and "d" in private
    // dev, then dev gets "d", while an environment that does not set it gets "b".
    std::map<std::string, std::string>& vars = set.vars[name] = set.shared;
    apply(vars, doc->public_, name);
    std::vector<std::string> secret;
    // Collects the names from this environment's own private section. They are stored only if
    // there are some, so an environment without them has no entry in `set.secret`.
    apply(vars, doc->private_, name, &secret);
    if (!secret.empty()) set.secret[name] = std::move(secret);
  }
  set.names = std::move(doc->names);
  return set;
}

// Writes one object with the keys `names`, `vars`, `secret` and `shared`, in that order. Values in
// `secret` are variable names; the variables' text is under `vars`, private ones included.
void write_environment_set(JsonWriter& out, const EnvironmentSet& set) {
  out.begin_object();
  out.key("names").begin_array();
  for (const std::string& name : set.names) out.string(name);
  out.end_array();
  out.key("vars").begin_object();
  for (const auto& [name, vars] : set.vars) {
    out.key(name);
    write_string_map(out, vars);
  }
  out.end_object();
  out.key("secret").begin_object();
  for (const auto& [name, list] : set.secret) {
    out.key(name).begin_array();
    for (const std::string& variable : list) out.string(variable);
    out.end_array();
  }
  out.end_object();
  out.key("shared");
  write_string_map(out, set.shared);
  out.end_object();
}

// Reads, changes and checks before it writes, so a failure in any of those steps leaves the file
// as it was. A missing or blank file starts as an empty object.
Status<WorkspaceError> set_env_var_in_file(const std::filesystem::path& root, const std::string& env,
                                           const std::string& name, const std::string& value, bool is_private) {
  const std::string_view file = is_private ? kPrivateEnvFile : kPublicEnvFile;
  const std::filesystem::path path = root / file;
  Json object = Json::object();
  std::error_code missing;
  // A file that is there but cannot be read must not be replaced by the one edited variable.
  if (std::filesystem::exists(path, missing)) {
    auto text = read_utf8_file(path);
    if (!text) return fail(std::move(text).error());
    auto parsed = parse_env_text(*text, file);
    if (!parsed) return fail(std::move(parsed).error());
    if (*parsed) object = std::move(**parsed);
  }
  if (!object.contains(env)) {
    object[env] = Json::object();
  } else if (!object[env].is_object()) {
    // Reading treats such an entry as empty, but here that would discard the value already in the
    // file, so the edit is refused.
    return fail(WorkspaceError::invalid_json(std::string(file), "\"" + env + "\" is not an object"));
  }
  // Stored as a JSON string whatever it looks like: 8080 is written as "8080". A variable of that
  // name is replaced, and other entries stay.
  object[env][name] = value;
  // The file itself may be a link: it is replaced, so only the folder that holds it must be inside.
  if (auto inside = check_write_inside(root, path.parent_path(), file); !inside) return inside;
  // Private values stay with their owner: a new private file is not readable by others.
  return write_file_replacing(path, temp_file_for(path, "json.tmp"), to_pretty(object) + "\n",
                              is_private ? 0600 : 0666);
}

}  // namespace halvero
