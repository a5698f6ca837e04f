// A workspace folder of its own for one test, removed afterwards, with small file helpers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace halvero::test {

// Creates a uniquely named folder under the system's temporary directory and resolves the helpers'
// names against it through path(); a file that write() or read() cannot open is a non-fatal gtest
// failure, so the test goes on.
class TempWorkspace {
 public:
  TempWorkspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvero-ws-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    // mkdtemp replaced the X's inside pattern itself, so it now holds the real folder name.
    root_ = pattern;
  }
  // A copy's destructor would delete the folder while the other object still uses it.
  TempWorkspace(const TempWorkspace&) = delete;
  TempWorkspace& operator=(const TempWorkspace&) = delete;
  ~TempWorkspace() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  // Joining an empty name would leave a trailing slash on the root; an absolute one would replace
  // the root.
  std::filesystem::path path(const std::string& rel) const { return rel.empty() ? root_ : root_ / rel; }

  void write(const std::string& rel, std::string_view text) const {
    // For "a/b.txt" this creates "a" first, since ofstream makes no folders.
    std::filesystem::create_directories(path(rel).parent_path());
    std::ofstream out(path(rel), std::ios::binary);
    out << text;
    EXPECT_TRUE(out.good()) << rel;
  }

  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    EXPECT_TRUE(in.good()) << rel;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool exists(const std::string& rel) const { return std::filesystem::exists(path(rel)); }

 private:
  std::filesystem::path root_;
};

}  // namespace halvero::test
