/*
 * Registers page listeners by event name and sends each event to them as compact JSON over their
 * channels. The plugin functions check the arguments and answer the call, while EventHub, reached
 * through the shell, holds the listeners. They last until unlisten, a failed send or the shell's
 * clearing of the hub when a new page is committed.
 */
#include "app/shell/event.hpp"

#include <vector>

#include "app/shell/shell.hpp"

namespace halvero::app {
namespace {

constexpr std::string_view kOnlyTarget = "main";

// JSON numbers arrive as doubles, so the value is cast to an integer and compared back: 3 passes,
// 2.5 becomes 2 and is refused, as is anything below 1.
Result<std::uint64_t> listener_id(const PluginCall& call) {
  auto id = number_arg(call, "eventId");
  if (!id) return fail(std::move(id).error());
  if (*id < 1 || *id != static_cast<double>(static_cast<std::uint64_t>(*id))) {
    return fail("invalid args `eventId` for command `" + call.name + "`: not a listener id");
  }
  return static_cast<std::uint64_t>(*id);
}

void listen(PluginCall& call, Shell& shell) {
  auto event = string_arg(call, "event");
  if (!event) return reject_with(call, event.error());
  const Json* handler = find_arg(call, "handler");
  if (!handler) return reject_with(call, "invalid args `handler` for command `" + call.name + "`: command " +
                                              call.name + " missing required key handler");
  // The channel is opened before anything is registered, so a bad handler leaves no listener
  // behind.
  auto channel = call.open_channel(*handler, "handler");
  if (!channel) return reject_with(call, "invalid args `handler` for command `" + call.name + "`: " + channel.error());
  resolve_with(call, shell.events().listen(*event, std::move(*channel)));
}

void unlisten(PluginCall& call, Shell& shell) {
  auto event = string_arg(call, "event");
  if (!event) return reject_with(call, event.error());
  auto id = listener_id(call);
  if (!id) return reject_with(call, id.error());
  // The result is dropped: removing an unknown or already removed listener still answers null.
  shell.events().unlisten(*event, *id);
  resolve_null(call);
}

void emit(PluginCall& call, Shell& shell, bool targeted) {
  if (targeted) {
    auto target = string_arg(call, "target");
    if (!target) return reject_with(call, target.error());
    // An event for another target is no error: the call resolves with null and nothing is sent.
    if (*target != kOnlyTarget) return resolve_null(call);
  }
  auto event = string_arg(call, "event");
  if (!event) return reject_with(call, event.error());
  const Json* payload = find_arg(call, "payload");
  shell.events().emit(*event, payload ? *payload : Json());
  resolve_null(call);
}

}  // namespace

// One counter serves all events, so an id is not reused under another name.
std::uint64_t EventHub::listen(const std::string& event, EventChannel channel) {
  const std::uint64_t id = next_id_++;
  listeners_[event].emplace(id, std::move(channel));
  return id;
}

bool EventHub::unlisten(const std::string& event, std::uint64_t id) {
  auto found = listeners_.find(event);
  if (found == listeners_.end() || found->second.erase(id) == 0) return false;
  // Empty entries are removed here and in emit, because has_listeners only looks for the name.
  if (found->second.empty()) listeners_.erase(found);
  return true;
}

bool EventHub::has_listeners(std::string_view event) const { return listeners_.find(event) != listeners_.end(); }

void EventHub::emit(std::string_view event, const Json& payload) {
  auto found = listeners_.find(event);
  if (found == listeners_.end()) return;
  // Failed listeners are collected and erased after the loop, since erasing the current entry
  // would invalidate the iteration.
  std::vector<std::uint64_t> gone;
  for (const auto& [id, channel] : found->second) {
    Json message = Json::object();
    message["event"] = event;
    message["id"] = id;
    message["payload"] = payload;
    if (!channel.send(to_compact(message))) gone.push_back(id);
  }
  for (std::uint64_t id : gone) found->second.erase(id);
  if (found->second.empty()) listeners_.erase(found);
}

Handled EventPlugin::handle(PluginCall& call, Shell& shell) {
  if (call.command == "listen") {
    listen(call, shell);
  } else if (call.command == "unlisten") {
    unlisten(call, shell);
  } else if (call.command == "emit") {
    emit(call, shell, false);
  } else if (call.command == "emit_to") {
    emit(call, shell, true);
  } else {
    return Handled::no;
  }
  return Handled::yes;
}

}  // namespace halvero::app
