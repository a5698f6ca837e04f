// The command dispatcher: matches the interface's 73 command names, decodes each argument by
// its key, and runs the command at once on the calling thread or starts it as a task.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/call.hpp"
#include "app/states.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero::app {

// What the shell gives the dispatcher. Everything here outlives every call and task.
struct DispatchContext {
  Runtime& runtime;
  ManagedStates& states;
  // The process's arguments, without the program's own path (read by `initial_folder`).
  std::vector<std::string> process_args;
};

enum class Handled { yes, no };

// Called by the shell on its main thread for every call not addressed to a shell plugin.
// A known name is always Handled::yes and the call is answered exactly once (now, or later from
// its task); an unknown name is Handled::no, the call is released unanswered and the shell
// rejects it with its own unknown-command error.
Handled invoke_dispatcher(Call call, DispatchContext& context);

// The shell's rejection text for a name the dispatcher does not handle.
std::string unknown_command_text(std::string_view name);

// The 73 command names, in table order, and whether each runs as a task.
struct CommandInfo {
  std::string_view name;
  bool task;
};
const std::vector<CommandInfo>& command_table();

}  // namespace halvero::app
