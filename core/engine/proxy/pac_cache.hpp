// The PAC script texts fetched so far, so that a PAC file is read or downloaded at most once
// every five minutes per location while it is evaluated for every target.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace halvero {

class PacScriptCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{300};

  // The script stored for `location` when fewer than 300 whole seconds lie between its fetch
  // and `now`; nullopt otherwise (also when none is stored).
  std::optional<std::string> fresh_script(const std::string& location, Clock::time_point now) const;

  // Stores the script fetched at `fetched_at`, replacing what `location` held.
  void store(const std::string& location, Clock::time_point fetched_at, std::string script);

 private:
  struct Entry {
    Clock::time_point fetched_at;
    std::string script;
  };

  // Held only while one entry is looked up or stored, never across a fetch.
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The cache of the process, created empty on first use.
PacScriptCache& pac_script_cache();

}  // namespace halvero
