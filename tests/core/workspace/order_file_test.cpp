/*
 * Exercises the JSON file that stores a list of names for each folder, with "" as the key of the
 * workspace root. write_order_file replaces one folder's list and rewrites the file, dropping
 * entries whose folder is gone; read_order_file returns the whole map, empty if the file isn't
 * valid.
 */
#include "core/workspace/order_file.hpp"

#include <gtest/gtest.h>

#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

TEST(OrderFile, FirstWriteCreatesTheFolderAndFile) {
  TempWorkspace ws;
  // The list is stored as given: order and the repeated b.http are kept, and none of the names has
  // to exist as a file.
  ASSERT_TRUE(write_order_file(ws.root(), "", {"b.http", "a \"q\" \u00e9.http", "b.http"}));
  EXPECT_EQ(ws.read(".halvero/order.json"), "{\n  \"\": [\n    \"b.http\",\n    \"a \\\"q\\\" \u00e9.http\",\n    \"b.http\"\n  ]\n}\n");
  EXPECT_FALSE(ws.exists(".halvero/order.json.tmp"));
  EXPECT_EQ(read_order_file(ws.root()), (OrderMap{{"", {"b.http", "a \"q\" \u00e9.http", "b.http"}}}));
}

TEST(OrderFile, KeysInByteOrderAndListsOfFoldersThatExist) {
  TempWorkspace ws;
  for (const char* dir : {"b", "B", "a/b"}) std::filesystem::create_directories(ws.path(dir));
  ws.write("file", "not a folder");
  // The writes for "file" and "missing" succeed too, but leave no entry. Byte order puts "B"
  // (0x42) before "a/b" (0x61) and "b" (0x62).
  for (const char* dir : {"b", "B", "a/b", "file", "missing"}) ASSERT_TRUE(write_order_file(ws.root(), dir, {"x"}));
  EXPECT_EQ(ws.read(".halvero/order.json"),
            "{\n  \"B\": [\n    \"x\"\n  ],\n  \"a/b\": [\n    \"x\"\n  ],\n  \"b\": [\n    \"x\"\n  ]\n}\n");

  std::filesystem::remove_all(ws.path("a"));
  // Writing to B also drops "a/b", whose folder was just removed, while "b" keeps its list.
  ASSERT_TRUE(write_order_file(ws.root(), "B", {"y", "z"}));
  EXPECT_EQ(read_order_file(ws.root()), (OrderMap{{"B", {"y", "z"}}, {"b", {"x"}}}));
}

TEST(OrderFile, EmptyListsRemoveEntriesAndTheLastOneRemovesTheFile) {
  TempWorkspace ws;
  std::filesystem::create_directories(ws.path("api"));
  ASSERT_TRUE(write_order_file(ws.root(), "", {"a"}));
  ASSERT_TRUE(write_order_file(ws.root(), "api", {"b"}));
  ASSERT_TRUE(write_order_file(ws.root(), "api", {}));
  EXPECT_EQ(read_order_file(ws.root()), (OrderMap{{"", {"a"}}}));
  ASSERT_TRUE(write_order_file(ws.root(), "", {}));
  EXPECT_FALSE(ws.exists(".halvero/order.json"));
  EXPECT_TRUE(ws.exists(".halvero"));
  // Clearing a list when there is no file counts as success.
  EXPECT_TRUE(write_order_file(ws.root(), "", {}));
  // A list for a folder that does not exist writes nothing at all.
  EXPECT_TRUE(write_order_file(ws.root(), "gone", {"x"}));
  EXPECT_FALSE(ws.exists(".halvero/order.json"));
}

TEST(OrderFile, InvalidFilesReadAsEmptyAndAreReplaced) {
  TempWorkspace ws;
  // Broken syntax, a wrong top-level type, a string in place of a list and a number inside a list:
  // each makes the whole file read as empty.
  for (const char* text : {"{ torn", "[]", R"({"":"x"})", R"({"":[1]})"}) {
    ws.write(".halvero/order.json", text);
    EXPECT_TRUE(read_order_file(ws.root()).empty()) << text;
  }
  ASSERT_TRUE(write_order_file(ws.root(), "", {"n"}));
  EXPECT_EQ(read_order_file(ws.root()), (OrderMap{{"", {"n"}}}));
}

TEST(OrderFile, FailsWhenTheFolderCannotBeMade) {
  TempWorkspace ws;
  // A plain file with the folder's name blocks its creation; the write must report this and leave
  // that file alone.
  ws.write(".halvero", "a file in the way");
  auto written = write_order_file(ws.root(), "", {"a"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, WorkspaceError::Kind::Io);
  EXPECT_EQ(ws.read(".halvero"), "a file in the way");
}

}  // namespace
}  // namespace halvero
