/*
 * Tests the start-up helpers: choosing the folder to open from the arguments, measuring and
 * wording the launch time, and the two commands that write diagnostics to stderr. The folder tests
 * work on a real directory tree made afresh for each test. The command tests capture stderr while
 * they change the HALVERO_TIMING environment variable, which belongs to the whole process.
 */
#include "app/commands/diagnostics.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/commands/commands.hpp"

namespace halvero::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InitialFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself be reached through a link. Expected values are compared with
    // canonical paths, so the root has to be canonical too. The process id and test name keep
    // parallel runs apart.
    root = fs::canonical(fs::temp_directory_path()) /
           ("halvero-initial-folder-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "work" / "inner");
    std::ofstream(root / "file.txt") << "x";
    fs::create_directory_symlink(root / "work", root / "link");
  }
  void TearDown() override { fs::remove_all(root); }

  std::string at(const char* rel) const { return (root / rel).string(); }

  fs::path root;
};

TEST_F(InitialFolderTest, AnswersTheFirstFolderArgumentAsItsCanonicalPath) {
  const std::string work = at("work");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> folder;
  };
  // Options, files, empty strings and paths that don't exist are passed over until a folder turns
  // up. Links and ".." parts are resolved in the answer, so "link/inner" comes back as
  // "work/inner".
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--verbose", work}, work},
      {{at("file.txt"), work}, work},
      {{"", work}, work},
      {{"-", at("work/inner")}, at("work/inner")},
      {{at("link")}, work},
      {{at("work/inner/..")}, work},
      {{at("missing"), at("file.txt")}, std::nullopt},
      {{"--", at("link/inner"), work}, at("work/inner")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(initial_folder_of(c.args), c.folder) << (c.args.empty() ? "(none)" : c.args.front());
  }
}

TEST(Diagnostics, ElapsedMillisecondsDropTheRemainder) {
  const MonotonicClock::time_point now = MonotonicClock::now();
  EXPECT_EQ(elapsed_ms(std::nullopt, now), 0u);
  // A start later than now gives 0 instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(elapsed_ms(now + 1ms, now), 0u);
  // 1999999 microseconds are 1999.999 ms, so rounding to nearest would give 2000 here.
  EXPECT_EQ(elapsed_ms(now - 1999999us, now), 1999u);
  EXPECT_EQ(elapsed_ms(now - 3s, now), 3000u);
}

TEST(Diagnostics, InteractiveLineRoundsPageTimeHalfToEven) {
  // 2.5, 3.5 and 0.5 are exact ties and go to the even neighbour. 1e20 is beyond 64-bit integers
  // and must still print in full, without an exponent.
  const std::vector<std::pair<double, std::string>> cases = {
      {1234.56, "1235"}, {2.5, "2"}, {3.5, "4"}, {0.5, "0"}, {40, "40"}, {1e20, "100000000000000000000"}};
  for (const auto& [ui_ms, shown] : cases) {
    EXPECT_EQ(interactive_line(17, ui_ms),
              "[timing] interactive 17 ms after launch (page itself: " + shown + " ms)");
  }
}

// The switch is read at each call: set (even empty) writes, unset writes nothing.
class TimingSwitchTest : public ::testing::Test {
 protected:
  // Keeps the variable from leaking into the next test in this process.
  void TearDown() override { ::unsetenv("HALVERO_TIMING"); }

  std::string stderr_of(const std::function<void()>& run) {
    ::testing::internal::CaptureStderr();
    run();
    return ::testing::internal::GetCapturedStderr();
  }

  // Members are built in declaration order, so the states and the runtime must stand before the
  // context made from them.
  ManagedStates states{[](std::string) -> Status<> { return ok_unit; }, nullptr};
  Runtime runtime{1, 1};
  DispatchContext context{runtime, states, {}};
};

TEST_F(TimingSwitchTest, JsErrorWritesTheMessageOnlyWhenTimingIsOn) {
  ::unsetenv("HALVERO_TIMING");
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(js_error(context, "boom").json, "null"); }), "");
  ::setenv("HALVERO_TIMING", "", 1);
  EXPECT_EQ(stderr_of([&] { js_error(context, ""); }), "[ui error] \n");
  EXPECT_EQ(stderr_of([&] { js_error(context, "x at app.js:1:2"); }), "[ui error] x at app.js:1:2\n");
}

TEST_F(TimingSwitchTest, AppReadyAnswersElapsedTimeAndWritesOnlyWhenTimingIsOn) {
  mark_process_start();
  ::unsetenv("HALVERO_TIMING");
  Answer quiet;
  EXPECT_EQ(stderr_of([&] { quiet = app_ready(context, 2.5); }), "");
  EXPECT_TRUE(quiet.resolved);
  EXPECT_FALSE(quiet.json.empty());
  // The answer must be a bare unsigned integer, which the std::stoull calls below also rely on.
  EXPECT_EQ(quiet.json.find_first_not_of("0123456789"), std::string::npos) << quiet.json;

  ::setenv("HALVERO_TIMING", "1", 1);
  Answer loud;
  const std::string line = stderr_of([&] { loud = app_ready(context, 2.5); });
  // The line has to carry the same number as the answer, so the expected text is built from it.
  // The page time of 2.5 shows as 2.
  EXPECT_EQ(line, "[timing] interactive " + loud.json + " ms after launch (page itself: 2 ms)\n");
  EXPECT_GE(std::stoull(loud.json), std::stoull(quiet.json));
}

}  // namespace
}  // namespace halvero::app
