#include "core/workspace/body_files.hpp"

#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

// Sets HOME for one test and puts the old value back.
class HomeVariable {
 public:
  explicit HomeVariable(const char* value) {
    if (const char* old = ::getenv("HOME")) old_ = old;
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~HomeVariable() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(BodyFileRef, TellsReferenceLinesFromOthers) {
  const struct {
    std::string_view line;
    std::optional<std::string_view> reference;
  } cases[] = {
      {"< ./a.json", "./a.json"},
      {"<\t/tmp/x.bin", "/tmp/x.bin"},
      {"   <  data.csv   ", "data.csv"},
      {"<./a.json", std::nullopt},
      {"< {% request.body %}", std::nullopt},
      {"<", std::nullopt},
      {"<   ", std::nullopt},
      {"text < a.json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(body_file_ref(c.line), c.reference) << c.line;
}

TEST(ResolveBodyPath, JoinsRelativeReferencesAndExpandsHome) {
  {
    HomeVariable home("/home/u");
    EXPECT_EQ(resolve_body_path("/w/api", "./a.json"), "/w/api/./a.json");
    EXPECT_EQ(resolve_body_path("/w/api", "/tmp/x"), "/tmp/x");
    EXPECT_EQ(resolve_body_path("/w/api", "~/x"), "/home/u/x");
    EXPECT_EQ(resolve_body_path("/w/api", "~"), "/w/api/~");
  }
  HomeVariable unset(nullptr);
  EXPECT_EQ(resolve_body_path("/w/api", "~/x"), "/w/api/x");
}

TEST(ReadBodyFile, AcceptsTheLimitAndNamesEachFailure) {
  TempWorkspace dir;
  dir.write("big.bin", std::string(100, 'b'));
  dir.write("data/inner.txt", "x");
  const std::string base = dir.root().string();

  auto at_limit = read_body_file("./big.bin", base, 100);
  ASSERT_TRUE(at_limit) << at_limit.error().text();
  EXPECT_EQ(at_limit->size(), 100u);

  auto over = read_body_file("./big.bin", base, 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(),
            "./big.bin is 100 bytes, over the 99 bytes limit for request bodies "
            "(change it in Settings \u2192 Requests)");

  auto folder = read_body_file("./data", base, 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "./data is a folder, not a file");

  auto missing = read_body_file("nope/x.bin", base, 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "The body refers to nope/x.bin, which doesn't exist (looked in " + base + ")");
}

TEST(ReadBodyFile, ReportsAFailedReadAsUnreadable) {
  // A regular file whose metadata reads fine but whose first page is not mapped: read fails.
  auto read = read_body_file("/proc/self/mem", "/", 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, BodyFileError::Kind::Unreadable);
  EXPECT_TRUE(read.error().text().starts_with("Could not read /proc/self/mem: Input/output error (os error 5)"))
      << read.error().text();
}

TEST(FormatByteSize, UsesBytesKilobytesAndMegabytes) {
  EXPECT_EQ(format_byte_size(600), "600 bytes");
  EXPECT_EQ(format_byte_size(1023), "1023 bytes");
  EXPECT_EQ(format_byte_size(1500), "1 KB");
  EXPECT_EQ(format_byte_size(1024 * 1024 - 1), "1024 KB");
  EXPECT_EQ(format_byte_size(52428800), "50.0 MB");
  EXPECT_EQ(format_byte_size(60000000), "57.2 MB");
}

TEST(MimeForExtension, LooksTheLastExtensionUpWithoutCase) {
  EXPECT_EQ(mime_for_extension("photo.JPG"), "image/jpeg");
  EXPECT_EQ(mime_for_extension("archive.tar.gz"), "application/gzip");
  EXPECT_EQ(mime_for_extension("./dir.v2/notes.md"), "text/markdown");
  EXPECT_EQ(mime_for_extension("Makefile"), "application/octet-stream");
  EXPECT_EQ(mime_for_extension("x.jsonl"), "application/octet-stream");
  EXPECT_EQ(mime_for_extension("json"), "application/json");
}

TEST(MultipartBoundary, FindsTheBoundaryOfMultipartTypesOnly) {
  const struct {
    std::string_view type;
    std::optional<std::string> boundary;
  } cases[] = {
      {"Multipart/Form-Data; Boundary=\"AbC\"; charset=utf-8", "AbC"},
      {"multipart/mixed;boundary=  b1 ;x=y", "b1"},
      {"multipart/form-data", std::nullopt},
      {"text/plain; boundary=x", std::nullopt},
      {"multipart/mixed; boundary=", std::nullopt},
      {"multipart/mixed; boundary=\"\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.type), c.boundary) << c.type;
}

TEST(ListBodyFiles, ListsASingleReferenceOrTheLinesOfAMultipartBody) {
  TempWorkspace dir;
  dir.write("a.png", "12345");
  dir.write("sub/keep", "");
  const std::string base = dir.root().string();

  auto single = list_body_files(base, "\n< ./a.png\n\n\n", std::nullopt);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].path, "./a.png");
  EXPECT_EQ(single[0].size, 5u);

  const std::string two_lines = "name=x\r\n< ./a.png\r\n< ./missing\r\n< ./sub\r\n";
  EXPECT_TRUE(list_body_files(base, two_lines, std::nullopt).empty());
  EXPECT_TRUE(list_body_files(base, two_lines, "multipart/form-data").empty());
  auto multipart = list_body_files(base, two_lines, "multipart/form-data; boundary=X");
  ASSERT_EQ(multipart.size(), 3u);
  EXPECT_EQ(multipart[0].size, 5u);
  EXPECT_EQ(multipart[1].path, "./missing");
  EXPECT_EQ(multipart[1].size, std::nullopt);
  EXPECT_EQ(multipart[2].size, std::nullopt);  // a folder has no size
}

}  // namespace
}  // namespace halvero
