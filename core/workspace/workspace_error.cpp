/*
 * Builds the errors of workspace operations and turns them into the one line of text a user reads.
 * Each factory fills the strings its kind uses and leaves the others empty, and text() picks its
 * strings by the same kind. A factory and its case in text() therefore have to change together.
 */
#include "core/workspace/workspace_error.hpp"

#include <utility>

namespace halvero {

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

WorkspaceError WorkspaceError::io(const std::error_code& error) { return {Kind::Io, {}, os_error_text(error)}; }
WorkspaceError WorkspaceError::io(std::string message) { return {Kind::Io, {}, std::move(message)}; }
WorkspaceError WorkspaceError::outside(std::string path) { return {Kind::OutsideWorkspace, std::move(path), {}}; }
WorkspaceError WorkspaceError::invalid_json(std::string file, std::string message) {
  return {Kind::InvalidJson, std::move(file), std::move(message)};
}
WorkspaceError WorkspaceError::no_request(std::string path) { return {Kind::NoRequest, std::move(path), {}}; }

std::string WorkspaceError::text() const {
  switch (kind) {
    case Kind::Io: return detail;
    case Kind::OutsideWorkspace: return "path is outside the workspace: " + path;
    case Kind::InvalidJson: return path + " is not valid JSON: " + detail;
    case Kind::NoRequest: return path + " has no request in it";
  }
  // Reached only if kind holds a value outside the enum. With no default in the switch, a compiler
  // can point out a kind that has no case.
  return detail;
}

std::string BodyFileError::text() const {
  switch (kind) {
    case Kind::Missing: return "The body refers to " + path + ", which doesn't exist (looked in " + detail + ")";
    case Kind::IsFolder: return path + " is a folder, not a file";
    case Kind::TooLarge:
      // With path "a.bin", detail "12 MB" and limit "10 MB" this reads "a.bin is 12 MB, over the
      // 10 MB limit for request bodies ...".
      return path + " is " + detail + ", over the " + limit +
             " limit for request bodies (change it in Settings \u2192 Requests)";
    case Kind::Unreadable: return "Could not read " + path + ": " + detail;
  }
  return detail;
}

}  // namespace halvero
