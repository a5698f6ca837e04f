/*
 * Finds the files that "< path" body lines point to and loads or lists them. `body_file_ref` picks
 * the path out of a line and `resolve_body_path` places it on disk; both `read_body_file` and
 * `list_body_files` go through that second step, so they look in the same place. Listing also
 * splits the body into lines and checks the Content-Type to decide whether such lines count at
 * all. The functions share no state, and several return views into the text they were given.
 */
#include "core/workspace/body_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/base/text.hpp"

namespace halvero {
namespace {

bool is_blank(std::string_view line) { return trim_white_space(line).empty(); }

std::error_code last_error() { return {errno, std::system_category()}; }

// The whole file, read through a descriptor so that the failure keeps the system's error.
Result<std::string, std::error_code> read_whole(const std::filesystem::path& path, std::uint64_t expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_error());
  std::string bytes;
  // The expected size only saves reallocations. The loop below reads until end of file, so a file
  // whose size has changed since it was measured still comes back as it is now.
  bytes.reserve(static_cast<std::size_t>(expected));
  std::array<char, 65536> chunk;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      // A signal interrupted the call before any byte arrived, so the read is tried again instead
      // of failing.
      if (errno == EINTR) continue;
      // Taken before `close`, which may overwrite `errno`.
      const std::error_code error = last_error();
      ::close(fd);
      return fail(error);
    }
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

// The result is a view into `line`, so the text behind it must outlive the result.
std::optional<std::string_view> body_file_ref(std::string_view line) {
  const std::string_view trimmed = trim_white_space(line);
  // The blank after "<" is what separates a reference from markup: "< data.xml" names a file,
  // "<html>" does not. A lone "<" followed by blanks is trimmed to one character and fails the
  // size test.
  if (trimmed.size() < 2 || trimmed[0] != '<' || (trimmed[1] != ' ' && trimmed[1] != '\t')) return std::nullopt;
  const std::string_view reference = trim_white_space(trimmed.substr(1));
  if (reference.empty() || reference.starts_with("{%")) return std::nullopt;
  return reference;
}

std::filesystem::path resolve_body_path(std::string_view base, std::string_view reference) {
  std::string path(reference);
  if (reference.size() >= 2 && reference.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    // With HOME=/home/u, "~/a.txt" becomes "/home/u/a.txt". With HOME unset it becomes the
    // relative "a.txt", which the last line then places under `base`. A "~" without a slash is an
    // ordinary name.
    path = (std::filesystem::path(home ? home : "") / std::string(reference.substr(2))).string();
  }
  if (path.starts_with("/")) return path;
  return std::filesystem::path(std::string(base)) / path;
}

Result<std::string, BodyFileError> read_body_file(std::string_view reference, std::string_view base,
                                                  std::uint64_t limit) {
  const std::filesystem::path path = resolve_body_path(base, reference);
  struct stat info {};
  // `stat` follows links, so the checks below apply to the link's target. A failure here is
  // reported as Missing whatever its cause, including a folder that may not be searched.
  if (::stat(path.c_str(), &info) != 0) {
    return fail(BodyFileError{BodyFileError::Kind::Missing, std::string(reference), std::string(base), {}});
  }
  if (S_ISDIR(info.st_mode)) return fail(BodyFileError{BodyFileError::Kind::IsFolder, std::string(reference), {}, {}});
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The size is compared before the file is opened, so a large file is refused without being
  // loaded. A file of exactly `limit` bytes passes.
  if (size > limit) {
    return fail(BodyFileError{BodyFileError::Kind::TooLarge, std::string(reference), format_byte_size(size),
                              format_byte_size(limit)});
  }
  auto bytes = read_whole(path, size);
  if (!bytes) {
    return fail(BodyFileError{BodyFileError::Kind::Unreadable, std::string(reference), os_error_text(bytes.error()),
                              {}});
  }
  return std::move(bytes).value();
}

std::string format_byte_size(std::uint64_t bytes) {
  char text[64];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

std::string_view mime_for_extension(std::string_view reference) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"js", "text/javascript"},   {"mjs", "text/javascript"},   {"md", "text/markdown"},
      {"gz", "application/gzip"},  {"xml", "application/xml"},   {"txt", "text/plain"},
      {"log", "text/plain"},       {"csv", "text/csv"},          {"htm", "text/html"},
      {"html", "text/html"},       {"css", "text/css"},          {"yml", "application/yaml"},
      {"yaml", "application/yaml"}, {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},         {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},     {"pdf", "application/pdf"},   {"zip", "application/zip"},
      {"mp3", "audio/mpeg"},       {"mp4", "video/mp4"},         {"wav", "audio/wav"},
      {"json", "application/json"}, {"webp", "image/webp"},
  };
  const std::size_t dot = reference.rfind('.');
  // Without a dot the whole reference is the extension. The last dot may also sit in a folder
  // name: "v1.2/data" gives "2/data", which matches no entry and falls through to the default
  // type.
  const std::string extension = ascii_lower(dot == std::string_view::npos ? reference : reference.substr(dot + 1));
  for (const auto& [known, type] : types) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  // Matching is done on the lowered copy and the value is cut from the original. ASCII lowering
  // keeps the length, so an offset found in one fits the other, and `Multipart/Mixed;
  // Boundary="AbC"; x=1` gives `AbC`.
  const std::string lower = ascii_lower(content_type);
  if (lower.find("multipart/") == std::string::npos) return std::nullopt;
  const std::size_t at = lower.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view value = content_type.substr(at + 9);
  value = trim_white_space(value.substr(0, value.find(';')));
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::vector<std::string_view> body_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    // A "\r" counts as part of a line ending only when "\n" follows, so "a\r\nb\r" gives "a" and
    // "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The last line has no "\n" to step over; without this stop, `end + 1` would wrap to 0 and the
    // loop would never finish.
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return lines;
}

bool has_single_non_blank_line(const std::vector<std::string_view>& lines) {
  std::size_t count = 0;
  for (std::string_view line : lines) count += is_blank(line) ? 0 : 1;
  return count == 1;
}

std::vector<ListedBodyFile> list_body_files(std::string_view base, std::string_view body,
                                            const std::optional<std::string>& content_type) {
  const std::vector<std::string_view> lines = body_lines(body);
  const bool multipart = content_type && multipart_boundary(*content_type);
  std::vector<ListedBodyFile> files;
  // Outside multipart, a "< path" line stands for a file only when it is the whole body; among
  // other lines it is plain text.
  if (!multipart && !has_single_non_blank_line(lines)) return files;
  for (std::string_view line : lines) {
    const auto reference = body_file_ref(line);
    if (!reference) continue;
    ListedBodyFile file{std::string(*reference), std::nullopt};
    struct stat info {};
    const std::filesystem::path path = resolve_body_path(base, *reference);
    // A missing file or a folder is still listed, with its size left unset, so the caller can show
    // the reference as not usable.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) file.size = static_cast<std::uint64_t>(info.st_size);
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace halvero
