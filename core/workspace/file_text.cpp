#include "core/workspace/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/json/json.hpp"

namespace halvero {
namespace {

std::error_code last_file_error() { return {errno, std::system_category()}; }

// Closes the descriptor when the scope ends, whatever way it ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failure of close (a delayed write error) is seen.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Status<WorkspaceError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(WorkspaceError::io(last_file_error()));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_unit;
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

Result<std::string, WorkspaceError> read_utf8_file(const std::filesystem::path& path) {
  // Reading a workspace must not cost a metadata write per file: a file read for the first time
  // since it changed would get a new access time. Only the file's owner may ask for that.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Descriptor file(fd);
  if (file.get() < 0) return fail(WorkspaceError::io(last_file_error()));
  // Request files are small: no size query, a buffer that grows when a file is larger.
  std::string text(8192, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) text.resize(text.size() * 2);
    const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(WorkspaceError::io(last_file_error()));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  if (!is_valid_utf8(text)) return fail(WorkspaceError::io(path.filename().string() + " is not valid UTF-8 text"));
  return text;
}

std::filesystem::path temp_file_for(const std::filesystem::path& target, std::string_view extension) {
  std::filesystem::path temp = target;
  temp.replace_extension(std::string(extension));
  return temp;
}

Status<WorkspaceError> write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& temp,
                                            std::string_view text, mode_t new_mode) {
  struct stat info {};
  const bool existing = ::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  const mode_t mode = existing ? info.st_mode & 07777 : new_mode;
  // Whatever stands under the temporary name goes first: a link planted there must not carry
  // the write elsewhere.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(WorkspaceError::io(last_file_error()));
  Descriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (file.get() < 0) return fail(WorkspaceError::io(last_file_error()));
  // The umask may have taken away bits that the file being replaced had.
  Status<WorkspaceError> written = ok_unit;
  if (existing && ::fchmod(file.get(), mode) != 0) written = fail(WorkspaceError::io(last_file_error()));
  if (written) written = write_all(file.get(), text);
  if (!file.close() && written) written = fail(WorkspaceError::io(last_file_error()));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(WorkspaceError::io(last_file_error()));
  if (!written) ::unlink(temp.c_str());
  return written;
}

Status<WorkspaceError> write_file_in_place(const std::filesystem::path& path, std::string_view text) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return fail(WorkspaceError::io(last_file_error()));
  if (auto written = write_all(file.get(), text); !written) return written;
  if (!file.close()) return fail(WorkspaceError::io(last_file_error()));
  return ok_unit;
}

}  // namespace halvero
