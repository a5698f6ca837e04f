// Window events for the page: the page listens through "plugin:event|listen" with a channel, and
// the shell (or the page itself, with "emit") sends each event to every listener of its name.
// Every message is {"event": name, "id": listener id, "payload": value}.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "app/shell/plugin.hpp"

namespace halvero::app {

// The events the shell itself sends.
inline constexpr std::string_view kResizedEvent = "resized";
inline constexpr std::string_view kCloseRequestedEvent = "close-requested";

// Listeners by event name. Used on the GTK main thread only.
class EventHub {
 public:
  // Adds a listener; returns its id (never 0).
  std::uint64_t listen(const std::string& event, EventChannel channel);
  // Removes the listener; false when there was none with that id under that name.
  bool unlisten(const std::string& event, std::uint64_t id);
  bool has_listeners(std::string_view event) const;
  // Sends `payload` to each listener of `event`; a listener whose page is gone is dropped.
  void emit(std::string_view event, const Json& payload);
  // Drops every listener: the page that set them has gone.
  void clear() { listeners_.clear(); }

 private:
  std::map<std::string, std::map<std::uint64_t, EventChannel>, std::less<>> listeners_;
  std::uint64_t next_id_ = 1;
};

// "plugin:event|listen" {event, handler: channel} -> listener id; "unlisten" {event, eventId};
// "emit" {event, payload}; "emit_to" {target, event, payload} (the only target is "main").
class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  Handled handle(PluginCall& call, Shell& shell) override;
};

}  // namespace halvero::app
