/*
 * Covers the saved window states as text and as a file on disk. parse_window_states and
 * window_states_json are checked without touching the disk; write_window_states and
 * read_window_states take a path. Unusable input does not throw: a bad entry is dropped while its
 * neighbours stay, and text that is no object gives an empty map.
 */
#include "app/shell/window_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace halvero::app {
namespace {

TEST(WindowStateFile, RoundTripsEveryField) {
  WindowStates states;
  states["main"] = WindowState{1000, 700, 40, -20, true, false, false, true};
  // The flags are the exact opposite of those in the first entry, so one that is lost or fixed at
  // a default shows in one of the two.
  states["other"] = WindowState{900, 560, std::nullopt, std::nullopt, false, true, true, false};
  EXPECT_EQ(parse_window_states(window_states_json(states)), states);
}

TEST(WindowStateFile, KeepsOnlyUsableEntries) {
  const auto states = parse_window_states(R"({
    "main": {"width": 1200, "height": 800, "x": 5, "maximized": true},
    "no-height": {"width": 1200},
    "fractional": {"width": 12.5, "height": 800},
    "negative": {"width": -1, "height": 800},
    "huge": {"width": 99999999999, "height": 800},
    "not-an-object": 3
  })");
  ASSERT_EQ(states.size(), 1u);
  const WindowState& main = states.at("main");
  EXPECT_EQ(main.width, 1200);
  EXPECT_EQ(main.height, 800);
  // A position needs both coordinates.
  EXPECT_FALSE(main.x.has_value());
  EXPECT_FALSE(main.y.has_value());
  EXPECT_TRUE(main.maximized);
  // The entry names only "maximized"; the flags it omits take these defaults.
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.decorated);
  EXPECT_FALSE(main.fullscreen);
}

TEST(WindowStateFile, TextThatIsNotAnObjectHoldsNoStates) {
  for (const char* text : {"", "[]", "null", "{\"main\":", "\xff"}) {
    EXPECT_TRUE(parse_window_states(text).empty()) << text;
  }
}

TEST(WindowStateFile, WritesThroughAFolderItCreates) {
  // The process id keeps simultaneous runs out of each other's folder.
  const auto root = std::filesystem::temp_directory_path() / ("window-state-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const std::string path = (root / "deep" / ".window-state.json").string();
  // A position of 0, 0 is a real one and must not come back as missing.
  WindowStates states{{"main", WindowState{1440, 900, 0, 0, false, true, false, false}}};
  ASSERT_TRUE(write_window_states(path, states).ok());
  EXPECT_EQ(read_window_states(path), states);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  std::filesystem::remove_all(root);
}

TEST(WindowStateFile, WriteFailsWithTheSystemsText) {
  // /proc/version is a file, so no folder can be created beneath it, whatever rights the test runs
  // with.
  const auto written = write_window_states("/proc/version/.window-state.json", {});
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("/proc/version"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace halvero::app
