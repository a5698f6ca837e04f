/*
 * Carries out the commands on picked files, folder checks, body files and the schema cache by
 * calling the workspace helpers and turning their results into answers. Helper failures become
 * rejections carrying the helper's text, except where the result is a plain list or an optional
 * value, which always resolves.
 */
#include "app/commands/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/base/base64.hpp"
#include "core/workspace/body_files.hpp"
#include "core/workspace/file_text.hpp"
#include "core/workspace/schema_cache.hpp"

namespace halvero::app {
namespace {

// 5,242,880 bytes; a file of exactly this size is still accepted because the check is strictly
// greater.
constexpr std::uint64_t text_file_limit = 5 * 1024 * 1024;

// Standard base64 with its padding: the decoder alone would also take unpadded text.
Result<std::string> decode_padded_base64(std::string_view text) {
  // "QQ==" has length 4 and goes on to the decoder, while "QQ" has length 2 and is refused here.
  // Empty text passes this check.
  if (text.size() % 4 != 0) return fail("invalid padding: the length " + std::to_string(text.size()) +
                                        " is not a multiple of 4");
  return decode_base64(text);
}

}  // namespace

Answer read_text_file(DispatchContext&, std::string path) {
  struct stat info {};
  // errno is read at once, before another call can overwrite it.
  if (::stat(path.c_str(), &info) != 0) return reject_text(os_error_text({errno, std::system_category()}));
  // The size is checked before reading, so a file already too large is refused without loading its
  // contents into memory.
  if (static_cast<std::uint64_t>(info.st_size) > text_file_limit) return reject_text("That file is larger than 5 MB");
  auto text = read_utf8_file(path);
  if (!text) return reject_text(text.error().text());
  return resolve_written([&](JsonWriter& out) { out.string(*text); });
}

Answer save_bytes(DispatchContext&, std::string path, std::optional<std::string> base64,
                  std::optional<std::string> text) {
  std::string bytes;
  // base64 wins when both are given, and with neither the file is written empty. Decoding finishes
  // before the file is opened, so bad input leaves an existing file untouched.
  if (base64) {
    auto decoded = decode_padded_base64(*base64);
    if (!decoded) return reject_text("Invalid base64: " + decoded.error());
    bytes = std::move(decoded).value();
  } else if (text) {
    bytes = std::move(*text);
  }
  if (auto written = write_file_in_place(path, bytes); !written) return reject_text(written.error().text());
  return resolve_null();
}

Answer paths_exist(DispatchContext&, std::vector<std::string> paths) {
  return resolve_written([&](JsonWriter& out) {
    out.begin_array();
    for (const std::string& path : paths) {
      std::error_code ignored;
      // The error code overload does not throw; a path that cannot be examined counts as false,
      // which keeps the answers aligned with the paths by position.
      out.boolean(std::filesystem::is_directory(path, ignored));
    }
    out.end_array();
  });
}

Answer body_files(DispatchContext&, std::string base_dir, std::string body, std::optional<std::string> content_type) {
  const std::vector<ListedBodyFile> files = list_body_files(base_dir, body, content_type);
  return resolve_written([&](JsonWriter& out) {
    out.begin_array();
    for (const ListedBodyFile& file : files) {
      out.begin_object().key("path").string(file.path).key("size");
      // Tests whether a size is present, not its value, so an empty file reports 0 rather than
      // null.
      if (file.size) {
        out.number(*file.size);
      } else {
        out.null();
      }
      out.end_object();
    }
    out.end_array();
  });
}

Answer schema_cache_read(DispatchContext&, std::string root, std::string key) {
  const std::optional<std::string> text = read_schema_cache(root, key);
  // The pointer refers to the local text, which is still alive because resolve_written runs the
  // lambda before it returns.
  return resolve_written([&](JsonWriter& out) { out.optional_string(text ? &*text : nullptr); });
}

Answer schema_cache_write(DispatchContext&, std::string root, std::string key, std::string text) {
  // This error is already plain text, unlike the file helpers' errors above, which need text().
  if (auto written = write_schema_cache(root, key, text); !written) return reject_text(written.error());
  return resolve_null();
}

}  // namespace halvero::app
