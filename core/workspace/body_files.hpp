// Files named in request bodies by "< path" lines: which lines name a file, where the file is
// looked for, reading it under the upload limit, its media type, and the boundary of a
// multipart Content-Type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/workspace/workspace_error.hpp"

namespace halvero {

// The path a body line names: "<", a space or tab, then a non-empty path that does not open a
// script block ("{%"). Nothing for any other line.
std::optional<std::string_view> body_file_ref(std::string_view line);

// Where a reference is looked for: "~/..." under HOME (the empty text when unset), an absolute
// path as it is, anything else under `base`.
std::filesystem::path resolve_body_path(std::string_view base, std::string_view reference);

// The file's bytes. Fails with Missing when its metadata cannot be read, IsFolder, TooLarge when
// it holds more than `limit` bytes, or Unreadable when the read itself fails.
Result<std::string, BodyFileError> read_body_file(std::string_view reference, std::string_view base,
                                                  std::uint64_t limit);

// "600 bytes", "1 KB", "57.2 MB": units of 1024, KB whole, MB with one decimal.
std::string format_byte_size(std::uint64_t bytes);

// The media type for the reference's extension (ASCII case ignored), application/octet-stream
// when it is not known.
std::string_view mime_for_extension(std::string_view reference);

// The boundary of a multipart Content-Type, with its case kept and quotes removed; nothing when
// the value is not multipart or names no (or an empty) boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The body's lines: split at "\n", a "\r" before it dropped, no empty line after a final "\n".
std::vector<std::string_view> body_lines(std::string_view body);

// Exactly one line of the body is not blank.
bool has_single_non_blank_line(const std::vector<std::string_view>& lines);

struct ListedBodyFile {
  std::string path;                  // the reference as written
  std::optional<std::uint64_t> size;  // set only for a regular file (links followed)
};

// The files a body refers to: its one reference when the body is that reference alone, every
// reference line of a multipart body (`content_type` names a boundary), nothing otherwise.
// Never fails.
std::vector<ListedBodyFile> list_body_files(std::string_view base, std::string_view body,
                                            const std::optional<std::string>& content_type);

}  // namespace halvero
