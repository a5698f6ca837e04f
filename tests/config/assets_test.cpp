/*
 * Checks the web interface compiled into the program, and the tool that embeds it, against results
 * worked out independently here. The fixture set is compared with its source folder file by file,
 * while the real interface is checked for agreement with itself, since its content varies from
 * build to build. The tool tests write a small folder, run the tool as a child process and judge
 * its exit code and output.
 */
#include "app/config/assets.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace halvero::app {

// Declared outside the unnamed namespace on purpose: inside it the name would be local to this
// translation unit and would not link to the generated definition.
const AssetSet& fixture_assets();  // generated from tests/fixtures/dist-sample by the build

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Must be the folder the fixture set was generated from. Adding a script to it also changes the
// hash count expected below.
const fs::path kFixture = fs::path(HALVERO_SOURCE_DIR) / "tests/fixtures/dist-sample";

// Binary mode keeps line endings as they are, which byte comparison needs. A file that cannot be
// opened reads as an empty string rather than an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a hash source as a Content-Security-Policy writes it, single quotes included, so that it
// can be compared directly with page_hashes.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // A SHA-256 digest of 32 bytes becomes 44 base64 characters, and EVP_EncodeBlock adds a
  // terminating zero that its return value does not count: 45 bytes, which fit in 64.
  unsigned char base64[64];
  int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(written)) + "'";
}

// Every file of the folder, keyed as the window asks for it.
std::vector<std::pair<std::string, fs::path>> files_of(const fs::path& root) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The iterator also yields the folders themselves, which have no entry in an asset set.
    if (!entry.is_regular_file()) continue;
    // Keys use forward slashes on every platform and start with one: assets/empty.txt below the
    // root becomes "/assets/empty.txt".
    files.emplace_back("/" + fs::relative(entry.path(), root).generic_string(), entry.path());
  }
  // Directory iteration has no defined order, while the round-trip test compares by position with
  // a list that is ascending by key.
  std::sort(files.begin(), files.end());
  return files;
}

// The script hashes the served bytes call for, ascending.
std::vector<std::string> expected_script_hashes(const AssetSet& assets) {
  // Hashes what read returns, not the files on disk, because a browser checks the bytes it
  // receives. Sorting matters, as the callers compare element by element in order.
  std::vector<std::string> hashes;
  for (const auto& entry : assets.list()) {
    if (entry.key.ends_with(".js")) hashes.push_back(sha256_source(*assets.read(entry.key)));
  }
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

TEST(FixtureAssets, EveryFileRoundTripsByteExactlyInKeyOrder) {
  const AssetSet& assets = fixture_assets();
  auto files = files_of(kFixture);
  // Has to stop the test on a mismatch, because the loop uses the index of one list to reach into
  // the other.
  ASSERT_EQ(assets.list().size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [key, path] = files[i];
    SCOPED_TRACE(key);
    EXPECT_EQ(assets.list()[i].key, key);
    auto served = assets.read(key);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(*served, read_file(path));
    // The recorded size is that of the served bytes, whatever form the entry is stored in.
    EXPECT_EQ(assets.list()[i].size, served->size());
  }
}

TEST(FixtureAssets, LookupIsByExactKey) {
  const AssetSet& assets = fixture_assets();
  EXPECT_EQ(assets.read("/index.html"), read_file(kFixture / "index.html"));
  // An empty file is found and has empty content, which is different from the missing result of
  // the keys below.
  EXPECT_EQ(assets.read("/assets/empty.txt"), std::string());
  // Near misses: no leading slash, a cut name, other case, a trailing or doubled slash, and
  // folders. Nothing is normalised, and "/" does not stand for the index page.
  for (const char* missing : {"index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html", "/assets",
                              "/assets/", "", "/", "/nothing.js"}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(assets.read(missing).has_value());
    EXPECT_EQ(assets.find(missing), nullptr);
  }
}

TEST(FixtureAssets, PageHashesAreTheScriptHashesOfTheServedScripts) {
  const AssetSet& assets = fixture_assets();
  auto expected = expected_script_hashes(assets);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_THAT(assets.page_hashes("/index.html"), ElementsAreArray(expected));
  // A page that does not exist gets the same list, so the hashes belong to the whole set and not
  // to one page.
  EXPECT_THAT(assets.page_hashes("/no-such-page.html"), ElementsAreArray(expected));
  // Opening quote and "sha256-" make 8 characters, the base64 digest 44 and the closing quote 1:
  // 53 together.
  for (const auto& hash : assets.page_hashes("/index.html")) EXPECT_EQ(hash.size(), 53u);
}

TEST(FixtureAssets, FontsAreStoredAsValidBrotliToo) {
  const AssetSet& assets = fixture_assets();
  const AssetEntry* font = assets.find("/assets/geist-latin-wght-normal-0a1B2c3D.woff2");
  ASSERT_NE(font, nullptr);
  // WOFF2 is already compressed internally, so Brotli gains little, but the entry must still carry
  // that form and reading it must give the full length.
  EXPECT_FALSE(font->brotli.empty());
  EXPECT_EQ(assets.read(font->key)->size(), font->size);
}

// The interface actually built into the program.
TEST(EmbeddedAssets, ServeThePageAndAdmitEveryScript) {
  const AssetSet& assets = embedded_assets();
  auto page = assets.read("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_THAT(*page, HasSubstr("<div id=\"root\"></div>"));
  EXPECT_FALSE(assets.read("index.html").has_value());
  for (const auto& entry : assets.list()) {
    SCOPED_TRACE(std::string(entry.key));
    auto served = assets.read(entry.key);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->size(), entry.size);
  }
  auto hashes = expected_script_hashes(assets);
  // Without this check, a build with no scripts would pass the comparisons below with two empty
  // lists.
  EXPECT_FALSE(hashes.empty());
  EXPECT_THAT(assets.page_hashes("/index.html"), ElementsAreArray(hashes));
  EXPECT_THAT(assets.page_hashes("/unknown"), ElementsAreArray(hashes));
}

TEST(MimeType, ByExtension) {
  // The text after the last dot of the file name decides, in either case, so ".PNG" counts as png.
  // A dot in a folder name, as in "/a.dir/README", does not make an extension, and unknown or
  // absent ones fall back to a general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Ab3d_9-Z.js", "text/javascript"},
      {"/assets/layout.worker-12345678.js", "text/javascript"},
      {"/assets/index-Qw3rTy12.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/geist-latin-wght-normal-0a1B2c3D.woff2", "font/woff2"},
      {"/assets/jetbrains-mono-latin-400-normal-0a1B2c3D.woff", "font/woff"},
      {"/icon.PNG", "image/png"},
      {"/data.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/a.dir/README", "application/octet-stream"},
      {"/archive.xyz", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(mime_type(key), type) << key;
}

// ---- what the build tool refuses ---------------------------------------------------------

struct ToolRun {
  // The tool's exit code, or -1 if it could not be started or did not exit normally.
  int status;
  std::string output;
};

class EmbedToolTest : public ::testing::Test {
 protected:
  // The process id keeps test programs that run at the same time apart. Clearing the folder first
  // removes what an interrupted run with the same id may have left.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("embed-assets-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "dist");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / "dist" / relative).parent_path());
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before the tool reads it.
    std::ofstream(root_ / "dist" / relative, std::ios::binary) << text;
  }

  ToolRun run_tool() {
    // The output file lies beside dist, not in it, so it is never taken for an input. Since popen
    // passes on standard output alone, error messages are redirected into it.
    std::string command = std::string(HALVERO_EMBED_ASSETS) + " " + (root_ / "dist").string() + " " +
                          (root_ / "out.cpp").string() + " --quality 1 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::string output;
    char buffer[512];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // The pipe is read to its end first, so the tool cannot block on a full pipe. pclose then
    // waits for it and returns a wait status, from which the macros extract the exit code.
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  fs::path root_;
};

TEST_F(EmbedToolTest, AcceptsAPlainFolder) {
  // This script has a src and no body, so it passes where the inline ones in the next test are
  // refused.
  write("index.html", "<script type=\"module\" src=\"/assets/a-1.js\"></script>");
  write("assets/a-1.js", "export {};");
  auto run = run_tool();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(read_file(root_ / "out.cpp"), HasSubstr("\"/assets/a-1.js\""));
}

TEST_F(EmbedToolTest, RefusesWhatTheWindowCouldNotServe) {
  // Covers names with a space, a non-ASCII letter or a percent sign, a folder without an index
  // page, and inline scripts. The expected text stops at "caf" so as not to depend on how the
  // other bytes are printed. In the last case the tag is in capitals, and data-src must not be
  // mistaken for src.
  const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
      {{{"index.html", ""}, {"assets/my file.js", ""}}, "cannot serve /assets/my file.js"},
      {{{"index.html", ""}, {"assets/caf\xC3\xA9.css", ""}}, "cannot serve /assets/caf"},
      {{{"index.html", ""}, {"a%20b.js", ""}}, "cannot serve /a%20b.js"},
      {{{"page.html", ""}}, "has no index.html"},
      {{{"index.html", "<body><script>alert(1)</script></body>"}}, "/index.html holds an inline script"},
      {{{"index.html", "<SCRIPT type=\"module\" data-src=\"x\">go()</SCRIPT>"}}, "/index.html holds an inline script"},
  };
  for (const auto& [files, message] : cases) {
    SCOPED_TRACE(message);
    // Each case starts from an empty folder, or a bad file from the previous case could cause the
    // refusal.
    fs::remove_all(root_ / "dist");
    fs::create_directories(root_ / "dist");
    for (const auto& [name, text] : files) write(name, text);
    auto run = run_tool();
    EXPECT_EQ(run.status, 1);
    // The prefix shows that the tool itself spoke, not the shell failing to run it.
    EXPECT_THAT(run.output, HasSubstr("embed_assets: "));
    EXPECT_THAT(run.output, HasSubstr(message));
  }
}

}  // namespace
}  // namespace halvero::app
