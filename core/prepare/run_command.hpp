// Running a command-line tool on the user's behalf (`op`, `az`, `gcloud`): the program is found
// through PATH and started with an argument vector, never through a shell, so no argument is
// ever read as shell syntax.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace halvero {

// Runs `program` with exactly `arguments`, the process's environment and working folder, an
// empty standard input, and waits for it to end (without a time limit). Gives its standard
// output (invalid UTF-8 replaced) without its trailing carriage returns and line feeds.
//
// Fails with "`{program}` isn't installed or isn't on the PATH" when no such program is found,
// "Couldn't run {program}: {system's reason}" when it cannot be started otherwise, or
// "{program} failed: {standard error, invalid UTF-8 replaced, trimmed}" when it exits with a
// status other than 0 or is killed by a signal.
Result<std::string> run_command(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace halvero
