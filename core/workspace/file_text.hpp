// Whole-file reads and writes of workspace files. Writes that must never leave a torn file go
// through a temporary file beside the target, moved over it by a rename.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// The UTF-8 byte order mark (U+FEFF) that editors on Windows put at the start of a text file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text without one leading byte order mark, for files a person may have written in another
// editor: the mark tells the encoding and is no part of the text.
std::string_view without_byte_order_mark(std::string_view text);

// The file's bytes when they are UTF-8 text. Fails with Io: the system's error, or "... is not
// valid UTF-8 text" for other bytes.
Result<std::string, WorkspaceError> read_utf8_file(const std::filesystem::path& path);

// The temporary file for `target`: its extension replaced by `extension` ("http.tmp" turns
// "a.rest" into "a.http.tmp").
std::filesystem::path temp_file_for(const std::filesystem::path& target, std::string_view extension);

// Writes `text` to `temp`, created afresh (whatever was there, a link included, is removed
// first and never written through), and renames it over `target`, so that a link at `target` is
// replaced rather than followed. The new file keeps the permission bits of the regular file now
// at `target`, or gets `new_mode` less the umask when there is none. Fails with Io; the target
// then keeps its old content and the temporary file is removed.
Status<WorkspaceError> write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                                            std::string_view text, mode_t new_mode = 0666);

// Writes `text` to `path` directly (created or truncated). Fails with Io.
Status<WorkspaceError> write_file_in_place(const std::filesystem::path& path, std::string_view text);

}  // namespace halvero
