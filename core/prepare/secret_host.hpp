// What the secret providers may ask of the program: environment variables, files under the
// home folder, command-line tools, the desktop keychain and HTTP requests. Providers never
// touch any of these themselves, so each can be tested against a host of the test's making.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/model/model.hpp"
#include "core/model/send_options.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

struct FetchResult {
  std::uint16_t status = 0;
  std::string body;  // the response's text body; empty when it had none (a binary body)
};

class SecretHost {
 public:
  virtual ~SecretHost() = default;

  // The variable's value, untrimmed; none when it is unset, empty or not valid UTF-8.
  virtual std::optional<std::string> host_env_var(std::string_view name) = 0;

  // The whole text of HOME joined with `relative_path`; none when HOME is unset or the file
  // cannot be read or is not valid UTF-8.
  virtual std::optional<std::string> host_read_home_file(std::string_view relative_path) = 0;

  // run_command's output, or its message.
  virtual Task<Result<std::string>> host_run_command(std::string program, std::vector<std::string> arguments) = 0;

  // The keychain entry (service "Halvero", account `name`): its text, or none when there is no
  // such entry. Fails with the keychain's description when the name cannot address an entry,
  // and with "The keychain refused: {description}" for every other keychain failure.
  virtual Task<Result<std::optional<std::string>>> host_keychain_get(std::string name) = 0;

  // Sends the request; any status is an answer. Fails with "{code}: {message}" of the engine's
  // error (for example "ETIMEDOUT: ...").
  virtual Task<Result<FetchResult>> host_http_fetch(RequestSpec request) = 0;
};

// The program's host. Its HTTP requests go through the engine with a copy of the user's send
// options (proxy, TLS checks, CA file, client certificates, time-out, redirects, user agent)
// and report no progress. Tools and keychain calls run on the runtime's blocking pool, so a
// tool that waits for the user holds no worker thread.
class DesktopSecretHost final : public SecretHost {
 public:
  explicit DesktopSecretHost(SendOptions options) : options_(std::move(options)) {}

  std::optional<std::string> host_env_var(std::string_view name) override;
  std::optional<std::string> host_read_home_file(std::string_view relative_path) override;
  Task<Result<std::string>> host_run_command(std::string program, std::vector<std::string> arguments) override;
  Task<Result<std::optional<std::string>>> host_keychain_get(std::string name) override;
  Task<Result<FetchResult>> host_http_fetch(RequestSpec request) override;

 private:
  SendOptions options_;
};

}  // namespace halvero
