/*
 * Checks the messages of the two workspace error types word for word. Each table pairs an error
 * value with the text it must give, so a change of wording has to be made here as well.
 */
#include "core/workspace/workspace_error.hpp"

#include <gtest/gtest.h>

namespace halvero {
namespace {

TEST(WorkspaceErrorText, EachVariantReadsAsItsTemplate) {
  // An I/O error has two forms: a system error code gives the system's text with its number added,
  // while a ready message is shown unchanged.
  const std::pair<WorkspaceError, std::string_view> workspace[] = {
      {WorkspaceError::outside("../x"), "path is outside the workspace: ../x"},
      {WorkspaceError::no_request("api/empty.http"), "api/empty.http has no request in it"},
      {WorkspaceError::invalid_json("api/.folder.json", "m at line 1 column 2"),
       "api/.folder.json is not valid JSON: m at line 1 column 2"},
      {WorkspaceError::io(std::error_code(ENOENT, std::system_category())), "No such file or directory (os error 2)"},
      {WorkspaceError::io("No free file name for a in b"), "No free file name for a in b"},
  };
  for (const auto& [error, text] : workspace) EXPECT_EQ(error.text(), text);

  using Kind = BodyFileError::Kind;
  // The two strings after the path depend on the kind: the folder searched, the size and the
  // limit, or the system's error text. IsFolder uses neither.
  const std::pair<BodyFileError, std::string_view> body[] = {
      {{Kind::Missing, "./a.json", "/w/api", ""}, "The body refers to ./a.json, which doesn't exist (looked in /w/api)"},
      {{Kind::IsFolder, "./dir", "", ""}, "./dir is a folder, not a file"},
      {{Kind::TooLarge, "./big.bin", "60 MB", "50 MB"},
       "./big.bin is 60 MB, over the 50 MB limit for request bodies (change it in Settings \u2192 Requests)"},
      {{Kind::Unreadable, "./a", "Permission denied (os error 13)", ""}, "Could not read ./a: Permission denied (os error 13)"},
  };
  for (const auto& [error, text] : body) EXPECT_EQ(error.text(), text);
}

}  // namespace
}  // namespace halvero
