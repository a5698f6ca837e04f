/*
 * Runs small shell scripts through run_command and checks what comes back: cleaned standard output
 * on success, or a message built from the failure. The fixture writes each script into a temporary
 * folder and hands over its path, and outcome turns either result into one string to compare.
 */
#include "core/prepare/run_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

// The "<ok ...>" wrapper keeps output apart from an error with the same text and makes spaces at
// the ends visible.
std::string outcome(const Result<std::string>& run) { return run ? "<ok " + *run + ">" : run.error(); }

// Tools are scripts in the test's folder, named by path, so PATH plays no part.
class RunCommand : public ::testing::Test {
 protected:
  std::string tool(const std::string& name, const std::string& script, bool executable = true) {
    folder_.write(name, "#!/bin/sh\n" + script);
    // Without the execute bit the system refuses to start the file, which is what the permission
    // case relies on.
    std::filesystem::permissions(folder_.path(name),
                                 executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
    return folder_.path(name).string();
  }
  test::TempWorkspace folder_;
};

TEST_F(RunCommand, OutputLosesOnlyItsTrailingLineEnds) {
  // The output ends in two CRLF pairs; all four characters go, but the space before them and the
  // two leading ones stay.
  const std::string token = tool("token", "printf '  tok en \\r\\n\\r\\n'\n");
  EXPECT_EQ(outcome(run_command(token, {})), "<ok   tok en >");
  const std::string bytes = tool("bytes", "printf 'a\\377b\\n'\n");
  // The byte 0xFF isn't valid UTF-8 and comes back as the replacement character. The literal is
  // split so that "b" isn't read as part of the hex escape.
  EXPECT_EQ(outcome(run_command(bytes, {})), "<ok a\xEF\xBF\xBD" "b>");
}

TEST_F(RunCommand, ArgumentsArriveAsGivenWithoutAShell) {
  const std::string echo = tool("echo-args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  const std::vector<std::string> arguments{"read", "op://v/it em/$(touch pwned); `id`", "", "a\"b'c|d>e"};
  EXPECT_EQ(outcome(run_command(echo, arguments)), "<ok [read][op://v/it em/$(touch pwned); `id`][][a\"b'c|d>e]>");
  // A shell would have run the substitution and left this file in the working directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(RunCommand, StandardInputIsEmptyAndBothOutputsAreDrained) {
  // 200 KB on standard error before standard output: more than a pipe holds.
  const std::string noisy = tool("noisy", "head -c 200000 /dev/zero >&2; cat; echo done\n");
  EXPECT_EQ(outcome(run_command(noisy, {})), "<ok done>");
}

TEST_F(RunCommand, Failures) {
  // The message takes the trimmed standard error and leaves out the partial output. A tool killed
  // by a signal is reported in the same way.
  const std::string failing = tool("failing", "echo partial; printf '  error: not signed in\\n' >&2; exit 1\n");
  EXPECT_EQ(outcome(run_command(failing, {})), failing + " failed: error: not signed in");
  const std::string killed = tool("killed", "echo bye >&2; kill -9 $$\n");
  EXPECT_EQ(outcome(run_command(killed, {})), killed + " failed: bye");
  const std::string not_executable = tool("plain", "exit 0\n", false);
  EXPECT_EQ(outcome(run_command(not_executable, {})), "Couldn't run " + not_executable + ": Permission denied");
  EXPECT_EQ(outcome(run_command("halvero-no-such-tool", {"x"})), "`halvero-no-such-tool` isn't installed or isn't on the PATH");
}

}  // namespace
}  // namespace halvero
