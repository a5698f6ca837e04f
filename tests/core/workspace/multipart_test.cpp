/*
 * Drives build_multipart_body from a request and a temporary folder, and compares the exact bytes
 * it returns. A request without an enabled multipart type that carries a boundary falls under the
 * single-file rule, where a lone "< path" body becomes the file's bytes and other text is left
 * unchanged. With a boundary, the body is reassembled line by line with CRLF endings and file
 * parts are read in. The last test covers failures: files over the limit, alone or summed, and a
 * missing file.
 */
#include "core/workspace/multipart.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using test::TempWorkspace;

// The odd casing of the header name makes the tests that pass a type depend on a lookup that
// ignores case. An empty content_type adds no header at all, while enabled = false adds one that
// is switched off.
RequestSpec post(std::string body, std::string content_type = "", bool enabled = true) {
  RequestSpec spec;
  spec.method = "POST";
  spec.url = "http://x/";
  if (!content_type.empty()) spec.headers.push_back({"content-TYPE", std::move(content_type), enabled});
  spec.body = std::move(body);
  return spec;
}

class MultipartBody : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("a.png", "PNG");
    dir.write("data.json", "{\"a\":1}");
  }
  // The bytes sent, or the body text's marker when the text goes unchanged.
  std::string sent(const RequestSpec& spec, std::uint64_t limit = 1000) {
    auto built = build_multipart_body(spec, dir.root().string(), limit);
    // EXPECT_TRUE records a failure but carries on, so the next line has to return before the
    // result is dereferenced.
    EXPECT_TRUE(built) << built.error().text();
    if (!built) return "<failed>";
    return built->value_or("<text>");
  }
  TempWorkspace dir;
};

TEST_F(MultipartBody, SingleFileRuleSendsTheFileOnlyForALoneReference) {
  EXPECT_EQ(sent(post("\n  < ./data.json \n\n")), "{\"a\":1}");
  EXPECT_EQ(sent(post("< ./data.json\nextra")), "<text>");
  EXPECT_EQ(sent(post("{\"inline\":true}")), "<text>");
  EXPECT_EQ(sent(post("< ./data.json", "multipart/form-data")), "{\"a\":1}");
  // Were the disabled header counted, its boundary would start the assembly and "< ./data.json"
  // would stay text for want of a delimiter line.
  EXPECT_EQ(sent(post("< ./data.json", "multipart/form-data; boundary=X", false)), "{\"a\":1}");
  RequestSpec no_body = post("");
  // An absent body differs from an empty one: with a boundary, an empty body yields empty bytes,
  // not the unchanged-text result.
  no_body.body.reset();
  EXPECT_EQ(sent(no_body), "<text>");
}

TEST_F(MultipartBody, AssemblesTextAndFilePartsWithCrlf) {
  const std::string body =
      "--X\n"
      "Content-Disposition: form-data; name=title\n"
      "\n"
      "Hello\n"
      "--X\n"
      "Content-Disposition: form-data; name=file; filename=a.png\n"
      "\n"
      "< ./a.png\n"
      "--X--\n";
  EXPECT_EQ(sent(post(body, "multipart/form-data; boundary=X")),
            "--X\r\nContent-Disposition: form-data; name=title\r\n\r\nHello\r\n"
            "--X\r\nContent-Disposition: form-data; name=file; filename=a.png\r\nContent-Type: image/png\r\n\r\nPNG\r\n"
            "--X--\r\n");
}

TEST_F(MultipartBody, EdgesOfTheAssembly) {
  const std::string type = "multipart/form-data; boundary=X";
  // In the blank-line case, the first blank after "H: 1" ends the headers and the second is
  // content, so it survives as a CRLF, while the two after "v" are dropped. The final CRLF follows
  // only a closing "--X--": bodies that end in "w" or "v" get none.
  const struct {
    const char* what;
    std::string body;
    std::string bytes;
  } cases[] = {
      {"a declared type is kept", "--X\nContent-Type: application/x-custom\n\n< ./a.png\n--X--",
       "--X\r\nContent-Type: application/x-custom\r\n\r\nPNG\r\n--X--\r\n"},
      {"a reference beside other text stays text", "--X\nH: 1\n\n< ./a.png\nmore\n--X--",
       "--X\r\nH: 1\r\n\r\n< ./a.png\r\nmore\r\n--X--\r\n"},
      {"leading blank lines go, trailing blank content goes", "\n\n--X\nH: 1\n\n\nv\n\n\n--X--",
       "--X\r\nH: 1\r\n\r\n\r\nv\r\n--X--\r\n"},
      {"a preamble comes first", "pre\n--X\nH: 1\n\nv\n--X--", "pre\r\n--X\r\nH: 1\r\n\r\nv\r\n--X--\r\n"},
      {"trailing spaces leave the delimiter", "--X   \n\nv\n--X--", "--X\r\n\r\nv\r\n--X--\r\n"},
      {"a longer delimiter ends the content", "--X\nH: 1\n\nv\n--Xyz\nw", "--X\r\nH: 1\r\n\r\nv\r\n--Xyz\r\nw"},
      {"no delimiter: lines joined, no final CRLF", "\na\nb", "a\r\nb"},
      {"empty body", "", ""},
      {"headers run to the next blank line", "--X\nH: 1\n--X\n\nv", "--X\r\nH: 1\r\n--X\r\n\r\nv"},
      {"a part of blank content", "--X\nH: 1\n\n\n--X--\n", "--X\r\nH: 1\r\n\r\n--X--\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sent(post(c.body, type)), c.bytes) << c.what;
}

TEST_F(MultipartBody, FileErrorsAndTheLimitOnTheSum) {
  dir.write("six.bin", std::string(6, 's'));
  const std::string type = "multipart/form-data; boundary=X";
  const std::string two = "--X\n\n< ./six.bin\n--X\n\n< ./six.bin\n--X--";

  EXPECT_TRUE(build_multipart_body(post("--X\n\n< ./six.bin\n--X--", type), dir.root().string(), 10));
  // Each 6-byte file fits the limit of 10, but the same file referenced twice counts twice: 6 + 6
  // = 12.
  auto sum = build_multipart_body(post(two, type), dir.root().string(), 10);
  ASSERT_FALSE(sum);
  EXPECT_EQ(sum.error().text(),
            "The files in this body is 12 bytes, over the 10 bytes limit for request bodies (change it in Settings "
            "\u2192 Requests)");
  // The limit is inclusive, so a sum of exactly 12 passes.
  EXPECT_TRUE(build_multipart_body(post(two, type), dir.root().string(), 12));

  auto one = build_multipart_body(post("--X\n\n< ./six.bin\n--X--", type), dir.root().string(), 5);
  ASSERT_FALSE(one);
  // The error carries the path as the body wrote it, not the resolved one.
  EXPECT_EQ(one.error().path, "./six.bin");

  auto missing = build_multipart_body(post("< ./gone.bin"), dir.root().string(), 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, BodyFileError::Kind::Missing);
}

}  // namespace
}  // namespace halvero
