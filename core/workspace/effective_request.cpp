/*
 * Merges a request with the settings of the folders above it. `load_folder_chain` lists those
 * folders from the root inwards, and `build_effective_request` goes through that list so that
 * inner levels override outer ones and the request overrides them all. Pre-scripts run from the
 * outside in and post-scripts from the inside out, so folder scripts wrap around the request's
 * own. Script files are read at this point, and a failed read is turned into script code instead
 * of an error result.
 */
#include "core/workspace/effective_request.hpp"

#include <algorithm>

#include "core/workspace/asserts.hpp"
#include "core/workspace/file_text.hpp"
#include "core/workspace/folder_settings_file.hpp"
#include "core/workspace/httpfile.hpp"
#include "core/base/text.hpp"
#include "core/workspace/workspace_path.hpp"

namespace halvero {
namespace {

// Header names compare by ASCII case only; white space counts.
bool is_authorization(std::string_view name) { return equal_ignoring_ascii_case(name, "authorization"); }

bool present(const std::optional<std::string>& text) { return text && !trim_white_space(*text).empty(); }

std::string_view own_folder(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

void remove_matching(std::vector<KeyValue>& headers, std::string_view name) {
  std::erase_if(headers, [&](const KeyValue& header) { return equal_ignoring_ascii_case(header.name, name); });
}

std::optional<std::string> join_scripts(const std::vector<std::string>& scripts) {
  if (scripts.empty()) return std::nullopt;
  std::string joined = scripts.front();
  // The line break ends a trailing `//` comment, and the semicolon keeps a script that starts with
  // "(" from being read as a call on the end of the one before.
  for (std::size_t i = 1; i < scripts.size(); ++i) joined += "\n;\n" + scripts[i];
  return joined;
}

std::optional<Auth> applied_auth(const RequestSpec& spec, const std::optional<Auth>& inherited) {
  const auto inherit = [&]() -> std::optional<Auth> {
    if (!inherited || inherited->kind == "none") return std::nullopt;
    return inherited;
  };
  // No auth setting at all differs from "inherit": here an enabled Authorization header of the
  // request's own blocks the folder auth, whereas an explicit "inherit" takes it regardless.
  if (!spec.auth) {
    const bool own_authorization = std::any_of(spec.headers.begin(), spec.headers.end(), [](const KeyValue& header) {
      return header.enabled && is_authorization(header.name);
    });
    return own_authorization ? std::nullopt : inherit();
  }
  if (spec.auth->kind == "inherit") return inherit();
  if (spec.auth->kind == "none") return std::nullopt;
  return spec.auth;
}

}  // namespace

std::vector<FolderLevel> load_folder_chain(const std::filesystem::path& root, std::string_view rel) {
  std::vector<std::string> folders = {""};
  // Each slash closes one folder, so "a/b/c.http" gives "", "a" and "a/b". The part after the last
  // slash is the file and is not added.
  for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
    folders.emplace_back(rel.substr(0, slash));
  }
  std::vector<FolderLevel> chain;
  for (std::string& folder : folders) {
    auto settings = read_folder_settings(root, folder);
    if (!settings || folder_settings_empty(*settings)) continue;
    chain.push_back(FolderLevel{std::move(folder), std::move(settings).value()});
  }
  return chain;
}

bool keeps_authorization_header(const RequestSpec& spec, std::string_view name) {
  if (!is_authorization(name)) return true;
  return std::any_of(spec.headers.begin(), spec.headers.end(),
                     [](const KeyValue& header) { return is_authorization(header.name); });
}

std::string load_script_file(const std::filesystem::path& root, std::string_view folder, std::string_view script) {
  const auto path = is_script_file_path(script);
  if (!path) return std::string(script);
  std::filesystem::path file = folder.empty() ? root : root / folder;
  file /= *path;  // an absolute path replaces the folder
  auto text = read_utf8_file(file);
  // The text is joined with other scripts, where a byte order mark would end up in the middle of
  // the code.
  if (text) return std::string(without_byte_order_mark(*text));
  // The failure becomes a statement that throws when the script runs. The message is quoted as a
  // literal so that quotes or line breaks in a path cannot break the syntax.
  return "throw new Error(" + json_string_literal("Couldn't read " + std::string(*path) + ": " + text.error().text()) +
         ");";
}

EffectiveRequest build_effective_request(const std::filesystem::path& root, std::string_view rel,
                                         const RequestSpec& spec) {
  const std::vector<FolderLevel> chain = load_folder_chain(root, rel);
  const std::string_view folder = own_folder(rel);
  EffectiveRequest effective{spec, {}};
  RequestSpec& result = effective.spec;

  std::vector<KeyValue> inherited_headers;
  std::optional<Auth> inherited_auth;
  for (const FolderLevel& level : chain) {
    // The chain starts at the root, so a variable set again by an inner folder replaces the outer
    // value.
    for (const auto& [name, value] : level.settings.variables) effective.vars.insert_or_assign(name, value);
    for (const KeyValue& header : level.settings.headers) {
      if (!header.enabled || trim_white_space(header.name).empty()) continue;
      // A later header replaces earlier ones of the same name, ignoring case: "X-Team: a" at the
      // root and "x-team: b" in a folder leave just "x-team: b". This holds within one level too,
      // so its last row stays.
      remove_matching(inherited_headers, header.name);
      inherited_headers.push_back(header);
    }
    // A level set to "inherit" leaves the outer auth in place. One set to "none" is stored, and
    // `applied_auth` later turns it into no auth, which cuts off the levels above it.
    if (level.settings.auth && level.settings.auth->kind != "inherit") inherited_auth = level.settings.auth;
  }
  for (const KeyValue& header : spec.headers) {
    // A disabled row of the request does not displace the folder's header. Repeated names among
    // the request's own rows are kept, since they are added whole afterwards.
    if (header.enabled) remove_matching(inherited_headers, header.name);
  }
  result.headers = std::move(inherited_headers);
  result.headers.insert(result.headers.end(), spec.headers.begin(), spec.headers.end());

  result.auth = applied_auth(spec, inherited_auth);
  if (spec.auth && spec.auth->kind == "none") {
    // The test looks at `spec`, the request's own rows. `result.headers` already holds the folder
    // headers, and an inherited Authorization found there would justify keeping itself.
    std::erase_if(result.headers, [&](const KeyValue& header) { return !keeps_authorization_header(spec, header.name); });
  }

  std::vector<std::string> pre;
  for (const FolderLevel& level : chain) {
    // A script file is looked for relative to the folder whose settings name it, not the request's
    // folder.
    if (present(level.settings.preScript)) pre.push_back(load_script_file(root, level.folder, *level.settings.preScript));
  }
  if (present(spec.preScript)) pre.push_back(load_script_file(root, folder, *spec.preScript));
  result.preScript = join_scripts(pre);

  std::vector<std::string> post;
  if (present(spec.postScript)) post.push_back(load_script_file(root, folder, *spec.postScript));
  if (const std::vector<std::string> tests = asserts_to_script(spec.asserts); !tests.empty()) {
    std::string joined = tests.front();
    // A line break is enough here because each test line already ends with a semicolon.
    for (std::size_t i = 1; i < tests.size(); ++i) joined += "\n" + tests[i];
    post.push_back(std::move(joined));
  }
  // Reverse order: the request's own script and its tests come first, then the nearest folder, and
  // the root last.
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
    if (present(level->settings.postScript)) {
      post.push_back(load_script_file(root, level->folder, *level->settings.postScript));
    }
  }
  result.postScript = join_scripts(post);
  // The assertions now live in the post-script as tests; leaving them here would let a second pass
  // turn them into tests again.
  result.asserts.clear();
  return effective;
}

}  // namespace halvero
