/*
 * Checks that writes stay inside the workspace even when symbolic links point elsewhere, and that
 * the schema cache keeps to this. A second temporary workspace plays the outside folder, so each
 * test can look there for files that must not appear. The cases cover the path check, the
 * replacing of a file through a temporary one, and the cache's key rule and ignore file.
 */
#include "core/workspace/write_inside.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/workspace/file_text.hpp"
#include "core/workspace/schema_cache.hpp"
#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

namespace fs = std::filesystem;
using test::TempWorkspace;

TEST(CheckWriteInside, FollowsLinksAndRefusesThoseThatLeave) {
  TempWorkspace ws;
  TempWorkspace outside;
  fs::create_directories(ws.path("api"));
  fs::create_directory_symlink(ws.path("api"), ws.path("inner-link"));
  fs::create_directory_symlink(outside.root(), ws.path("out-link"));
  // The target "gone" would lie inside the workspace but does not exist, so where the link leads
  // cannot be settled and the path is refused.
  fs::create_directory_symlink(ws.path("gone"), ws.path("dangling"));
  const fs::path root = ws.root();

  // Parts that do not exist yet are allowed, as in "api/new/deeper": what counts is where the
  // existing part leads once its links are followed.
  const struct {
    std::string rel;
    bool inside;
  } cases[] = {
      {"api", true},
      {"api/new/deeper", true},
      {"inner-link/new", true},
      {"", true},
      {"out-link", false},
      {"out-link/new/deeper", false},
      {"dangling/x", false},
  };
  for (const auto& c : cases) {
    auto checked = check_write_inside(root, root / c.rel, c.rel);
    EXPECT_EQ(bool(checked), c.inside) << c.rel;
    if (!checked) {
      EXPECT_EQ(checked.error().text(), "path is outside the workspace: " + c.rel);
    }
  }
  // The root itself may be reached through a link.
  TempWorkspace other;
  fs::create_directory_symlink(root, other.path("ws"));
  EXPECT_TRUE(check_write_inside(other.path("ws"), other.path("ws") / "api" / "x", "api/x"));
}

// Plain parent_path() would turn "/w/a/b/" into "/w/a/b", the folder itself and not the one that
// holds it.
TEST(HoldingFolder, IgnoresTrailingSeparatorsAndDots) {
  EXPECT_EQ(holding_folder("/w/a/b"), "/w/a");
  EXPECT_EQ(holding_folder("/w/a/b/"), "/w/a");
  EXPECT_EQ(holding_folder("/w/a/./b/."), "/w/a");
}

TEST(WriteFileReplacing, ReplacesALinkInsteadOfWritingThroughIt) {
  TempWorkspace ws;
  TempWorkspace outside;
  outside.write("target.txt", "outside");
  fs::create_symlink(outside.path("target.txt"), ws.path("file.txt"));
  // The temporary path is a link as well. Writing through it would create temp-target outside,
  // which the last check rules out.
  fs::create_symlink(outside.path("temp-target"), ws.path("file.tmp"));
  ASSERT_TRUE(write_file_replacing(ws.path("file.txt"), ws.path("file.tmp"), "inside"));
  EXPECT_FALSE(fs::is_symlink(ws.path("file.txt")));
  EXPECT_EQ(ws.read("file.txt"), "inside");
  EXPECT_EQ(outside.read("target.txt"), "outside");
  EXPECT_FALSE(outside.exists("temp-target"));
}

TEST(SchemaCache, WritesTheIgnoreFileOnceAndChecksKeys) {
  TempWorkspace ws;
  ASSERT_TRUE(write_schema_cache(ws.root(), "abc123", "{\"a\":1}"));
  EXPECT_EQ(ws.read(".halvero/schemas/abc123.json"), "{\"a\":1}");
  const std::string ignore = ws.read(".halvero/schemas/.gitignore");
  // The "*" makes Git ignore everything in the folder, this file included.
  EXPECT_EQ(ignore, "# Cached GraphQL schemas, made by Halvero\n*\n");
  EXPECT_EQ(ignore.size(), 44u);

  // An ignore file that already exists is left alone, so a user's edits survive later writes.
  ws.write(".halvero/schemas/.gitignore", "mine\n");
  ASSERT_TRUE(write_schema_cache(ws.root(), "abc123", "second"));
  EXPECT_EQ(read_schema_cache(ws.root(), "abc123"), "second");
  EXPECT_EQ(ws.read(".halvero/schemas/.gitignore"), "mine\n");

  // The key becomes a file name, so an empty key, punctuation and non-ASCII letters are refused. A
  // read with such a key gives nothing, just as for a schema that was never stored.
  for (std::string_view key : {"", "a-b", "../x", "k\u00e9y"}) {
    auto written = write_schema_cache(ws.root(), key, "x");
    ASSERT_FALSE(written) << key;
    EXPECT_EQ(written.error(), "bad schema key");
    EXPECT_EQ(read_schema_cache(ws.root(), key), std::nullopt);
  }
  EXPECT_EQ(read_schema_cache(ws.root(), "missing"), std::nullopt);
}

TEST(SchemaCache, RefusesACacheFolderThatLinksOutside) {
  TempWorkspace ws;
  TempWorkspace outside;
  fs::create_directory_symlink(outside.root(), ws.path(".halvero"));
  auto written = write_schema_cache(ws.root(), "k", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "path is outside the workspace: .halvero/schemas");
  // The refusal has to come before any folder is created, or "schemas" would already exist behind
  // the link.
  EXPECT_FALSE(outside.exists("schemas"));
}

}  // namespace
}  // namespace halvero
