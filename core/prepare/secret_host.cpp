/*
 * Gives secret providers the real environment, home folder, tools, keychain and network.
 * Environment and file reads run directly on the caller's thread; tools and keychain calls are
 * moved to the blocking pool and awaited, and HTTP requests are awaited from the engine with the
 * host's stored options. Absent values come back as none, while failures of the awaited calls come
 * back as messages.
 */
#include "core/prepare/secret_host.hpp"

#include <cstdlib>
#include <utility>

#include "core/base/file_bytes.hpp"
#include "core/engine/send_loop.hpp"
#include "core/engine/timing.hpp"
#include "core/json/json.hpp"
#include "core/prepare/keychain.hpp"
#include "core/prepare/run_command.hpp"

namespace halvero {

std::optional<std::string> DesktopSecretHost::host_env_var(std::string_view name) {
  // getenv needs a terminating NUL, which a string_view does not promise, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> DesktopSecretHost::host_read_home_file(std::string_view relative_path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  std::string path(home);
  // Both "/home/u" and "/home/u/" joined with "a/b" give "/home/u/a/b".
  if (!path.ends_with('/')) path += '/';
  path += relative_path;
  auto bytes = read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(bytes).value();
}

Task<Result<std::string>> DesktopSecretHost::host_run_command(std::string program, std::vector<std::string> arguments) {
  // The lambda owns the program and arguments, so they last until the pool has run it.
  auto run = [program = std::move(program), arguments = std::move(arguments)] {
    return run_command(program, arguments);
  };
  co_return co_await run_blocking(std::move(run));
}

Task<Result<std::optional<std::string>>> DesktopSecretHost::host_keychain_get(std::string name) {
  auto read = [name = std::move(name)] { return keychain_read(name); };
  auto found = co_await run_blocking(std::move(read));
  if (found) co_return std::move(found).value();
  KeychainError error = std::move(found).error();
  if (error.kind == KeychainError::Kind::unaddressable) co_return fail(std::move(error.description));
  co_return fail("The keychain refused: " + error.description);
}

Task<Result<FetchResult>> DesktopSecretHost::host_http_fetch(RequestSpec request) {
  auto sent = co_await send_http_request(request, std::nullopt, options_, ignore_progress());
  if (!sent) co_return fail(sent.error().code + ": " + sent.error().message);
  co_return FetchResult{sent->status, sent->bodyText.value_or(std::string())};
}

}  // namespace halvero
