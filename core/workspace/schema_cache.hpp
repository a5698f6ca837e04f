// The workspace's cache of schemas fetched from servers: `.halvero/schemas/{key}.json`, each
// holding the text last stored under its key, and a `.gitignore` that keeps the folder out of
// git.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace halvero {

// The file of `key`. Fails with "bad schema key" for an empty key or one holding anything but
// ASCII letters and digits.
Result<std::filesystem::path> schema_cache_path(const std::filesystem::path& root, std::string_view key);

// The text stored under `key`; nothing for a bad key or a file that is missing or unreadable.
std::optional<std::string> read_schema_cache(const std::filesystem::path& root, std::string_view key);

// Stores `text` under `key`, creating the folder and its `.gitignore` when missing. Fails with
// "bad schema key", "path is outside the workspace: .halvero/schemas" when the folder leads out
// of the workspace through a link, or the system's error text.
Status<> write_schema_cache(const std::filesystem::path& root, std::string_view key, std::string_view text);

}  // namespace halvero
