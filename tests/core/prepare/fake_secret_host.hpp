// A SecretHost that answers from tables and records every tool run and request, so a test can
// check what a provider asked for and that a refused reference asked for nothing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/prepare/secret_host.hpp"

namespace halvero::test {

// Equality compares the program and its arguments in order, so a test can match a whole run list
// in one assertion.
struct ToolRun {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const ToolRun&) const = default;
};

class FakeSecretHost : public SecretHost {
 public:
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> home_files;
  // A program with no entry answers as if it weren't installed; an entry may itself hold a
  // failure.
  std::map<std::string, Result<std::string>> tools;  // program -> output or message
  std::map<std::string, std::string> keychain;
  // While set, keychain reads fail with this message, even for names the table holds.
  std::optional<std::string> keychain_failure;
  std::function<Result<FetchResult>(const RequestSpec&)> fetch = [](const RequestSpec&) {
    return Result<FetchResult>(FetchResult{200, "{}"});
  };

  std::vector<ToolRun> runs;
  std::vector<std::string> keychain_reads;
  std::vector<RequestSpec> requests;

  // Environment and home file reads aren't recorded, so a provider may consult them and this still
  // holds.
  bool touched_nothing() const { return runs.empty() && keychain_reads.empty() && requests.empty(); }

  std::optional<std::string> host_env_var(std::string_view name) override {
    const auto found = env.find(std::string(name));
    // An empty variable counts as unset: with VAULT_TOKEN set to "" the caller gets nullopt and
    // can try its next source.
    if (found == env.end() || found->second.empty()) return std::nullopt;
    return found->second;
  }

  std::optional<std::string> host_read_home_file(std::string_view relative_path) override {
    const auto found = home_files.find(std::string(relative_path));
    if (found == home_files.end()) return std::nullopt;
    // Unlike an empty variable, an empty file comes back as an empty string, so callers can tell
    // it from a missing one.
    return found->second;
  }

  Task<Result<std::string>> host_run_command(std::string program, std::vector<std::string> arguments) override {
    // Recorded before the lookup, so runs of missing tools show up too. The program is copied, not
    // moved, because the lookup below still needs it.
    runs.push_back({program, std::move(arguments)});
    const auto found = tools.find(program);
    if (found == tools.end()) co_return fail("`" + program + "` isn't installed or isn't on the PATH");
    co_return found->second;
  }

  Task<Result<std::optional<std::string>>> host_keychain_get(std::string name) override {
    keychain_reads.push_back(name);
    if (keychain_failure) co_return fail(*keychain_failure);
    const auto found = keychain.find(name);
    // A missing entry is a success holding no value, which keeps it apart from a keychain that
    // failed.
    if (found == keychain.end()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(found->second);
  }

  Task<Result<FetchResult>> host_http_fetch(RequestSpec request) override {
    requests.push_back(request);
    co_return fetch(request);
  }
};

// A fetch that answers every request with this status and body.
inline std::function<Result<FetchResult>(const RequestSpec&)> answering(std::uint16_t status, std::string body) {
  // The body is captured by value, so the returned function can outlive this call and answer
  // repeatedly.
  return [status, body](const RequestSpec&) { return Result<FetchResult>(FetchResult{status, body}); };
}

}  // namespace halvero::test
