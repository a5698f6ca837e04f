// What a shell plugin is: a named set of operations that the page calls as
// "plugin:<name>|<operation>", after the capability check, on the GTK main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "app/dispatcher.hpp"
#include "core/json/json.hpp"
#include "core/base/result.hpp"

namespace halvero::app {

class Shell;

// One call of a plugin operation.
struct PluginCall {
  std::string name;     // as called: "plugin:window|set_size"
  std::string command;  // the operation: "set_size"
  Json args;            // the call's arguments; anything but an object reads as no arguments
  std::shared_ptr<ReplyOnce> reply;
  ChannelOpener open_channel;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs once the window exists and before it is first shown or loads its page. A failure stops
  // the program's start with the sentence given.
  virtual Status<> setup(Shell& shell);
  // Runs just before the window is destroyed (closed by the page, the window system or a stop
  // signal), while it can still be read.
  virtual void closing(Shell& shell);
  // Answers `call` now or later (exactly once); Handled::no, without answering, when the plugin
  // has no such operation.
  virtual Handled handle(PluginCall& call, Shell& shell);
};

// ---- Reading a plugin call's arguments ------------------------------------------------------
// Failures are the whole rejection text: "invalid args `{key}` for command `{name}`: {reason}".

// The value under `key`, or nullptr when it is absent (or the arguments are not an object).
const Json* find_arg(const PluginCall& call, std::string_view key);
Result<std::string> string_arg(const PluginCall& call, std::string_view key);
Result<double> number_arg(const PluginCall& call, std::string_view key);
// Absent and null give none.
Result<std::optional<std::string>> opt_string_arg(const PluginCall& call, std::string_view key);
Result<bool> opt_bool_arg(const PluginCall& call, std::string_view key, bool fallback);

// ---- Answering ------------------------------------------------------------------------------

void resolve_with(PluginCall& call, const Json& value);
void resolve_null(PluginCall& call);
void reject_with(PluginCall& call, std::string_view text);

// "{name} is not supported by this shell": the answer for a granted operation that the shell
// does not carry out.
std::string unsupported_text(std::string_view name);

}  // namespace halvero::app
