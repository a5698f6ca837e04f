// The command-line tool shipped beside the program: the file "halvero" in the running
// executable's folder, and the fixed link /usr/local/bin/halvero that puts it on the command
// path.
#pragma once

#include "app/answer.hpp"
#include "app/dispatcher.hpp"

namespace halvero::app {

// {bundled, link, linkTarget, installed}: the shipped tool's path or null, the link path, the
// target stored in the link (not resolved) or null when no link can be read there, and whether
// that target names the shipped tool. Never rejects.
Answer cli_status(DispatchContext& context);

// Replaces whatever link is at the link path with one to the shipped tool and answers the link
// path. Rejects with "This build of Halvero doesn't include the command-line tool" when there is
// no tool, with "<link> already exists and isn't a link. Remove it first, or run: <command>"
// when a file or folder sits there (left untouched), and with "ESUDO:<command>" when the change
// needs administrator rights; <command> is the shell command that makes the link as root.
Answer cli_install(DispatchContext& context);

}  // namespace halvero::app
