/*
 * Replaces the secret references among a set of variables, trying a timed cache before it asks a
 * provider. The general resolve_secret_refs works on a copy of the variables, one reference after
 * another, and stores each new secret as it arrives. The overload at the end supplies the
 * process's cache and a desktop host.
 */
#include "core/prepare/secret_refs.hpp"

#include <algorithm>
#include <utility>

#include "core/base/text.hpp"
#include "core/prepare/masking.hpp"
#include "core/prepare/secret_providers.hpp"

namespace halvero {

std::optional<std::string> SecretCache::fresh(const std::string& reference) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(reference);
  if (found == entries_.end()) return std::nullopt;
  // The clock is read before the lock is taken, so another thread can store an entry in between
  // and leave `stored_at` later than `now`. Such an entry has just been made and counts as new.
  const auto elapsed = now < found->second.stored_at ? std::chrono::steady_clock::duration::zero()
                                                     : now - found->second.stored_at;
  // The cast drops fractions: 59.9 seconds become 59 and are served, 60 are not.
  if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= kReuse) return std::nullopt;
  return found->second.secret;
}

void SecretCache::store(const std::string& reference, std::string secret) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(reference, Entry{now, std::move(secret)});
}

SecretCache& process_secret_cache() {
  static SecretCache cache;
  return cache;
}

Task<Result<SecretResolution, EngineError>> resolve_secret_refs(const Variables& variables, SecretCache& cache,
                                                                 const std::function<std::unique_ptr<SecretHost>()>& make_host) {
  const bool any = std::any_of(variables.begin(), variables.end(),
                               [](const auto& entry) { return is_secret_reference(entry.second); });
  if (!any) co_return SecretResolution{variables, {}};

  std::unique_ptr<SecretHost> host = make_host();
  Variables resolved = variables;
  for (const auto& [name, value] : variables) {
    if (!is_secret_reference(value)) continue;
    // Trimmed before the lookup, so the same reference with different spacing shares one entry.
    const std::string reference(trim_white_space(value));
    if (auto cached = cache.fresh(reference)) {
      resolved[name] = std::move(*cached);
      continue;
    }
    auto secret = co_await resolve_secret_ref(reference, *host);
    if (!secret) {
      co_return fail(error_without_connection(phase_word::invalid, codes::esecret,
                                              "{{" + name + "}}: " + secret.error()));
    }
    cache.store(reference, *secret);
    resolved[name] = std::move(secret).value();
  }
  std::vector<std::string> secret_values = collect_secret_values(variables, resolved);
  co_return SecretResolution{std::move(resolved), std::move(secret_values)};
}

Task<Result<SecretResolution, EngineError>> resolve_secret_refs(const Variables& variables, const SendOptions& options) {
  // Borrows `options`, which must live until the awaited call has made its host.
  const std::function<std::unique_ptr<SecretHost>()> make_host = [&options] {
    return std::make_unique<DesktopSecretHost>(options);
  };
  co_return co_await resolve_secret_refs(variables, process_secret_cache(), make_host);
}

}  // namespace halvero
