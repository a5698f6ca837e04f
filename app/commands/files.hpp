// Commands on files that are not request files: a text file or bytes at a path the user picked
// (anywhere, not only in the workspace), which folders still exist, the files a request body
// names, and the workspace's schema cache.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/answer.hpp"
#include "app/dispatcher.hpp"

namespace halvero::app {

// The file's text. Rejects with "That file is larger than 5 MB" above 5 MiB, or the system's or
// the UTF-8 check's text.
Answer read_text_file(DispatchContext& context, std::string path);
// Writes the decoded `base64` when given, else `text`, else nothing, to `path` (created or
// truncated; its folder must exist). Rejects with the decoder's text, writing nothing, or the
// system's text. Answers null.
Answer save_bytes(DispatchContext& context, std::string path, std::optional<std::string> base64,
                  std::optional<std::string> text);
// One boolean per path: whether it names an existing folder. Never rejects.
Answer paths_exist(DispatchContext& context, std::vector<std::string> paths);
// [{path, size}] for the files the body names; size null when not a regular file. Never rejects.
Answer body_files(DispatchContext& context, std::string base_dir, std::string body,
                  std::optional<std::string> content_type);
// The text cached under `key`, or null (a bad key, a missing or unreadable file).
Answer schema_cache_read(DispatchContext& context, std::string root, std::string key);
// Caches `text` under `key`; rejects with "bad schema key" or the system's text. Answers null.
Answer schema_cache_write(DispatchContext& context, std::string root, std::string key, std::string text);

}  // namespace halvero::app
