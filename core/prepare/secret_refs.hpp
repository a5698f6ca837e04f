// Resolving the "secret://" references among a request's variables, the first step of
// preparing a request: each reference is replaced by its secret, and the secrets are listed
// for masking. Resolved references are kept for 60 seconds in one cache for the whole process.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/engine/engine_error.hpp"
#include "core/model/send_options.hpp"
#include "core/prepare/secret_host.hpp"
#include "core/prepare/vars.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

struct SecretResolution {
  Variables variables;                     // every reference replaced by its secret
  std::vector<std::string> secret_values;  // collect_secret_values of the input and `variables`
};

// Reference text -> the secret and when it was stored. An entry serves lookups for 60 seconds
// (whole elapsed seconds at most 59; a clock reading before the stored instant counts as no
// time at all) and stays until the same reference is stored again. The lock is held for one
// lookup or one store, never while a provider works.
class SecretCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kReuse{60};

  explicit SecretCache(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

  std::optional<std::string> fresh(const std::string& reference);
  void store(const std::string& reference, std::string secret);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point stored_at;
    std::string secret;
  };
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The cache every command shares, created on first use.
SecretCache& process_secret_cache();

// Visits the variables in name order and resolves each reference (its value trimmed) from the
// cache or through `host`, one at a time. Without any reference it returns the variables at
// once and never calls `make_host`. The first failure ends the call with phase "invalid", code
// ESECRET and the message "{{name}}: " followed by the provider's message; secrets resolved
// before it stay cached.
Task<Result<SecretResolution, EngineError>> resolve_secret_refs(const Variables& variables, SecretCache& cache,
                                                                 const std::function<std::unique_ptr<SecretHost>()>& make_host);

// The same with the process's cache and a DesktopSecretHost holding a copy of `options`.
Task<Result<SecretResolution, EngineError>> resolve_secret_refs(const Variables& variables, const SendOptions& options);

}  // namespace halvero
