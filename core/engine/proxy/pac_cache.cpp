#include "core/engine/proxy/pac_cache.hpp"

namespace halvero {

std::optional<std::string> PacScriptCache::fresh_script(const std::string& location, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(location);
  if (found == entries_.end()) return std::nullopt;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - found->second.fetched_at);
  if (age >= kLifetime) return std::nullopt;
  return found->second.script;
}

void PacScriptCache::store(const std::string& location, Clock::time_point fetched_at, std::string script) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(location, Entry{fetched_at, std::move(script)});
}

PacScriptCache& pac_script_cache() {
  static PacScriptCache cache;
  return cache;
}

}  // namespace halvero
