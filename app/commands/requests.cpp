/*
 * Turns a workspace root and a relative path into file system work and a JSON answer. The commands
 * that write check the folder concerned against the root before the write itself, and the first
 * step that fails ends the command with its text. Saving, creating and duplicating a request share
 * save_checked, while moving and trashing check the folder that holds the entry. No state is kept
 * here between calls.
 */
#include "app/commands/requests.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/workspace/effective_request.hpp"
#include "core/workspace/folder_settings_file.hpp"
#include "core/workspace/new_workspace.hpp"
#include "core/workspace/order_file.hpp"
#include "core/workspace/request_file.hpp"
#include "core/base/text.hpp"
#include "core/workspace/workspace_path.hpp"
#include "core/workspace/write_inside.hpp"

namespace halvero::app {
namespace {

namespace fs = std::filesystem;

Answer reject(const WorkspaceError& error) { return reject_text(error.text()); }

// Goes through the JSON writer because a path may hold quotes or backslashes, which must be
// escaped in the answer.
Answer answer_path(const std::string& rel) {
  return resolve_written([&](JsonWriter& out) { out.string(rel); });
}

// Saves only once the folder that will hold the file is known to be inside the workspace.
Status<WorkspaceError> save_checked(const std::string& root, const std::string& rel, const RequestSpec& spec) {
  auto path = resolve_workspace_path(root, rel);
  if (!path) return fail(path.error());
  if (auto inside = check_write_inside(root, holding_folder(*path), rel); !inside) return inside;
  return save_request_file(root, rel, spec);
}

// The workspace folder itself: nothing but "." parts, separators and white space.
bool names_root(std::string_view rel) {
  // Goes part by part: "./ /." gives ".", "" after trimming, and ".", so it names the root, while
  // "./a" stops at "a" with false. An empty path never enters the loop and counts as the root.
  for (std::size_t at = 0; at < rel.size();) {
    // For the last part find returns npos, the largest size, so min ends the part at the end of
    // the text; `at` then becomes size + 1 and the loop stops.
    const std::size_t end = std::min(rel.find('/', at), rel.size());
    const std::string_view part = trim_white_space(rel.substr(at, end - at));
    if (!part.empty() && part != ".") return false;
    at = end + 1;
  }
  return true;
}

// Blocks until GIO has tried the move. The GFile reference is this function's own and is dropped
// on both paths; the error text is copied into `why` before g_error_free releases the memory it
// came from.
Status<> move_to_trash(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean trashed = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (trashed) return ok_unit;
  std::string why = error ? error->message : "the trash did not say why";
  if (error) g_error_free(error);
  return fail("Error during a `trash` operation: " + why);
}

}  // namespace

Answer read_request(DispatchContext&, std::string root, std::string rel) {
  auto spec = read_request_file(root, rel);
  if (!spec) return reject(spec.error());
  return resolve_written([&](JsonWriter& out) { write_request_spec(out, *spec); });
}

Answer save_request(DispatchContext&, std::string root, std::string rel, RequestSpec spec) {
  if (auto saved = save_checked(root, rel, spec); !saved) return reject(saved.error());
  return resolve_null();
}

Answer create_request(DispatchContext&, std::string root, std::string dir, RequestSpec spec) {
  // Only chooses the path from the spec's name; save_checked writes the file, and the path is
  // answered only once that has worked.
  auto rel = new_request_file(root, dir, spec.name);
  if (!rel) return reject(rel.error());
  if (auto saved = save_checked(root, *rel, spec); !saved) return reject(saved.error());
  return answer_path(*rel);
}

Answer duplicate_request(DispatchContext&, std::string root, std::string rel) {
  auto spec = read_request_file(root, rel);
  if (!spec) return reject(spec.error());
  // Comes before new_request_file, which makes the file name from the request's name, so the
  // copy's file and its stored name agree.
  spec->name += " copy";
  // "api/users" gives the folder "api"; "users" has no slash and gives "", the workspace root.
  const std::size_t slash = rel.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  auto copy = new_request_file(root, dir, spec->name);
  if (!copy) return reject(copy.error());
  if (auto saved = save_checked(root, *copy, *spec); !saved) return reject(saved.error());
  return answer_path(*copy);
}

Answer effective_request(DispatchContext&, std::string root, std::string rel, RequestSpec spec) {
  const EffectiveRequest effective = build_effective_request(root, rel, spec);
  return resolve_written([&](JsonWriter& out) {
    // The writer emits text in call order, so the spec must be complete before the "vars" key
    // starts. Of the two closing calls at the end, the first closes "vars" and the second the
    // whole answer.
    out.begin_object().key("spec");
    write_request_spec(out, effective.spec);
    out.key("vars").begin_object();
    for (const auto& [name, value] : effective.vars) out.key(name).string(value);
    out.end_object().end_object();
  });
}

Answer create_folder(DispatchContext&, std::string root, std::string rel) {
  auto path = resolve_workspace_path(root, rel);
  if (!path) return reject(path.error());
  // Checks the folder itself rather than its holding folder, because the last part of the path is
  // created too.
  if (auto inside = check_write_inside(root, *path, rel); !inside) return reject(inside.error());
  std::error_code error;
  // With an error_code the call reports failure instead of throwing, and it leaves the code clear
  // when the folder is already there.
  fs::create_directories(*path, error);
  if (error) return reject(WorkspaceError::io(error));
  return resolve_null();
}

Answer rename_path(DispatchContext&, std::string root, std::string from, std::string to) {
  auto source = resolve_workspace_path(root, from);
  if (!source) return reject(source.error());
  auto target = resolve_workspace_path(root, to);
  if (!target) return reject(target.error());
  std::error_code error;
  // A POSIX rename silently replaces an existing file, so an existing target has to be refused
  // beforehand.
  if (fs::exists(*target, error)) return reject_text(to + " already exists");
  // A move changes two folders, the one that loses the entry and the one that gains it, so both
  // are checked. Holding folders are what count, since rename acts on a link itself and not on
  // what it points to.
  if (auto inside = check_write_inside(root, holding_folder(*source), from); !inside) return reject(inside.error());
  if (auto inside = check_write_inside(root, holding_folder(*target), to); !inside) return reject(inside.error());
  // Runs after both checks, so a move they refuse leaves no new folders behind. `error` can be
  // shared by these calls because each one sets or clears it.
  fs::create_directories(holding_folder(*target), error);
  if (error) return reject(WorkspaceError::io(error));
  fs::rename(*source, *target, error);
  if (error) return reject(WorkspaceError::io(error));
  return resolve_null();
}

Answer trash_path(DispatchContext&, std::string root, std::string rel) {
  auto path = resolve_workspace_path(root, rel);
  if (!path) return reject(path.error());
  // Asked before the folder check, so "", "." and "./" get this message whatever that check would
  // say about the folder above the root.
  if (names_root(rel)) return reject_text("Refusing to delete the workspace folder");
  if (auto inside = check_write_inside(root, holding_folder(*path), rel); !inside) return reject(inside.error());
  if (auto trashed = move_to_trash(*path); !trashed) return reject_text(trashed.error());
  return resolve_null();
}

Answer read_folder(DispatchContext&, std::string root, std::string dir) {
  auto settings = read_folder_settings(root, dir);
  if (!settings) return reject(settings.error());
  return resolve_written([&](JsonWriter& out) { write_folder_settings_json(out, *settings); });
}

Answer write_folder(DispatchContext&, std::string root, std::string dir, FolderSettings settings) {
  auto path = resolve_workspace_path(root, dir);
  if (!path) return reject(path.error());
  // Here `path` is the folder whose settings are written, so it is checked itself and not the
  // folder above it.
  if (auto inside = check_write_inside(root, *path, dir); !inside) return reject(inside.error());
  if (auto written = write_folder_settings(root, dir, settings); !written) return reject(written.error());
  return resolve_null();
}

Answer set_order(DispatchContext&, std::string root, std::string dir, std::vector<std::string> names) {
  // The check is on the ".halvero" folder at the root, the same one whichever folder's order is
  // stored; `dir` is used only by the write below.
  if (auto inside = check_write_inside(root, fs::path(root) / ".halvero", ".halvero"); !inside) {
    return reject(inside.error());
  }
  if (auto written = write_order_file(root, dir, names); !written) return reject(written.error());
  return resolve_null();
}

}  // namespace halvero::app
