/*
 * Sets up new workspace folders on disk and picks file names for new requests. new_workspace
 * checks the name, then the target folder, and writes the sample request, the environment file and
 * the ignore file in that order, stopping at the first failure. new_request_file turns a name into
 * a slug and probes the disk for the first free candidate. It reserves nothing, so its answer
 * holds only until something else creates that file.
 */
#include "core/workspace/new_workspace.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/model/env_doc.hpp"
#include "core/workspace/env_files.hpp"
#include "core/workspace/file_text.hpp"
#include "core/model/model.hpp"
#include "core/workspace/request_file.hpp"
#include "core/base/text.hpp"
#include "core/workspace/workspace_path.hpp"

namespace halvero {
namespace {

// A public echo service: the sample request gets an answer without any setup.
constexpr std::string_view kSampleBaseUrl = "https://httpbin.org";

RequestSpec sample_request() {
  RequestSpec spec;
  spec.name = "Get started";
  spec.method = "GET";
  spec.url = "{{baseUrl}}/get?hello=halvero";
  spec.headers = {{"Accept", "application/json", true}};
  spec.description =
      "Your first request. Press Cmd/Ctrl+Enter to send it.\nVariables like {{baseUrl}} live in http-client.env.json.";
  return spec;
}

EnvDoc sample_environment() {
  EnvDoc doc;
  doc.names = {"local"};
  // The key has to match the {{baseUrl}} that sample_request puts in its URL and description.
  doc.public_["local"] = Json{{"baseUrl", kSampleBaseUrl}};
  return doc;
}

// Numbers go by general category, so "½" (other number) passes as well as the decimal digits of
// any script.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const std::int32_t category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// A regular file at `target` fails here too, because the iterator cannot open it as a directory.
// Hidden entries count as content.
Status<WorkspaceError> require_empty(const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::directory_iterator entries(target, error);
  if (error) return fail(WorkspaceError::io(error));
  if (entries != std::filesystem::directory_iterator()) {
    return fail(WorkspaceError::io(target.string() + " already exists and isn't empty"));
  }
  return ok_unit;
}

}  // namespace

std::string request_file_slug(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  std::string slug;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  const auto length = static_cast<std::int32_t>(trimmed.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves `i` past the whole sequence and makes `c` negative for ill-formed bytes, which then
    // fail both tests below and become "-".
    U8_NEXT(bytes, i, length, c);
    if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else if (c == '_' || (c >= 0 && is_alphanumeric(c))) {
      slug.append(trimmed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      slug += '-';
    }
  }
  // Only the ends are trimmed, inner runs stay: "Get users (v2)!" becomes "get-users--v2--" and
  // then "get-users--v2".
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "new-request";
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

Result<std::string, WorkspaceError> new_request_file(const std::filesystem::path& root, std::string_view dir,
                                                     std::string_view name) {
  const std::string slug = request_file_slug(name);
  std::string prefix(dir);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // Tests `dir`, not the stripped prefix: "a//" gives "a/", while a `dir` made only of slashes
  // keeps a leading "/" instead of quietly meaning the root.
  if (!dir.empty()) prefix += '/';
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = prefix + slug + (n == 0 ? "" : "-" + std::to_string(n)) + ".http";
    auto path = resolve_workspace_path(root, candidate);
    if (!path) return fail(std::move(path).error());
    std::error_code unknown;
    if (!std::filesystem::exists(*path, unknown)) return candidate;
  }
  return fail(WorkspaceError::io("No free file name for " + slug + " in " + std::string(dir)));
}

Result<std::filesystem::path, WorkspaceError> new_workspace(const std::filesystem::path& parent, std::string_view name) {
  const std::string trimmed(trim_white_space(name));
  // The name must add exactly one component to `parent`: ".." or a separator would lead elsewhere,
  // and an absolute name would replace `parent` altogether.
  if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.find_first_of("/\\") != std::string::npos) {
    return fail(WorkspaceError::outside(trimmed));
  }
  const std::filesystem::path target = parent / trimmed;
  if (std::error_code missing; std::filesystem::exists(target, missing)) {
    if (auto empty = require_empty(target); !empty) return fail(std::move(empty).error());
  }
  // An existing empty folder is no error here, so both cases continue on the same path.
  std::error_code error;
  std::filesystem::create_directories(target, error);
  if (error) return fail(WorkspaceError::io(error));
  if (auto saved = save_request_file(target, "get-started.http", sample_request()); !saved) {
    return fail(std::move(saved).error());
  }
  if (auto written = write_env_files(target, sample_environment()); !written) return fail(std::move(written).error());
  if (auto ignored = write_file_in_place(target / ".gitignore", "http-client.private.env.json\n.halvero/\n"); !ignored) {
    return fail(std::move(ignored).error());
  }
  return target;
}

}  // namespace halvero
