// The errors of workspace operations and of files named in request bodies, and the one text
// each reads as. Commands answer with these texts.
#pragma once

#include <string>
#include <system_error>

namespace halvero {

struct WorkspaceError {
  enum class Kind {
    Io,                // `detail` is the system's text, or the program's own message
    OutsideWorkspace,  // `path` as the caller gave it
    InvalidJson,       // `path` names the file, `detail` is the decoder's message
    NoRequest,         // `path` as the caller gave it
  };
  Kind kind = Kind::Io;
  std::string path;
  std::string detail;

  // A system error reads as its description and its number: "No such file or directory (os error 2)".
  static WorkspaceError io(const std::error_code& error);
  // An I/O failure the program raises itself reads as the message alone.
  static WorkspaceError io(std::string message);
  static WorkspaceError outside(std::string path);
  static WorkspaceError invalid_json(std::string file, std::string message);
  static WorkspaceError no_request(std::string path);

  std::string text() const;
  bool operator==(const WorkspaceError&) const = default;
};

// The text of a system error as workspace operations show it.
std::string os_error_text(const std::error_code& error);

struct BodyFileError {
  enum class Kind {
    Missing,     // `path`, `detail` = the folder it was looked for in
    IsFolder,    // `path`
    TooLarge,    // `path`, `detail` = the size, `limit` = the limit, both already formatted
    Unreadable,  // `path`, `detail` = the system error's text
  };
  Kind kind = Kind::Missing;
  std::string path;
  std::string detail;
  std::string limit;

  std::string text() const;
  bool operator==(const BodyFileError&) const = default;
};

}  // namespace halvero
