// A request as it will be sent once the settings of the folders around it apply: folder headers
// merged with its own, the auth that applies, the scripts of every level joined, its assertions
// turned into tests, and the folder variables.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/decode.hpp"
#include "core/model/folder_settings.hpp"
#include "core/model/model.hpp"

namespace halvero {

struct FolderLevel {
  std::string folder;  // workspace-relative, "" for the root
  FolderSettings settings;
};

struct EffectiveRequest {
  RequestSpec spec;
  StringMap vars;
};

// The folders above the file `rel` (root first, its own folder last) that hold settings.
// Folders whose settings cannot be read are left out silently.
std::vector<FolderLevel> load_folder_chain(const std::filesystem::path& root, std::string_view rel);

// The effective form of `spec`, which is being edited in the file `rel`. Never fails: unreadable
// settings are skipped, and an unreadable script file becomes a script that throws.
EffectiveRequest build_effective_request(const std::filesystem::path& root, std::string_view rel,
                                         const RequestSpec& spec);

// Whether a header called `name` stays when the request's auth is "none": every header but
// Authorization, and Authorization only when the request lists one itself.
bool keeps_authorization_header(const RequestSpec& spec, std::string_view name);

// The script itself, or the text of the script file it names (relative to `folder`, or
// absolute); an unreadable file gives `throw new Error("Couldn't read ...");`.
std::string load_script_file(const std::filesystem::path& root, std::string_view folder, std::string_view script);

}  // namespace halvero
