/*
 * Starts a program with its output and error streams on pipes, collects both until they end, then
 * reaps the child and turns its exit status into text or a message. The order matters: the parent
 * closes its write ends after the spawn, drains before waiting, and reports a read failure only
 * after the child is reaped. Small owning types close the descriptors and free the spawn actions
 * on each early return.
 */
#include "core/prepare/run_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "core/base/text.hpp"
#include "core/json/json.hpp"

extern char** environ;

namespace halvero {
namespace {

std::string reason(int error) { return std::system_category().message(error); }

// Sole owner of a descriptor, where -1 means none. Moving leaves -1 behind, so the same descriptor
// is not closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec, so that a tool started at the same time from another thread inherits neither end.
int open_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  pipe.read = Fd(ends[0]);
  pipe.write = Fd(ends[1]);
  return 0;
}

class SpawnSetup {
 public:
  SpawnSetup() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnSetup() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes to their end, whichever the child fills first, so that a child writing much
// to one of them never blocks on the other.
int drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  std::array<char, 16384> buffer{};
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    // poll skips a negative descriptor, so a pipe already at its end stays in the array without
    // waking the loop.
    std::array<pollfd, 2> watched{{{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      Fd& fd = i == 0 ? out_fd : err_fd;
      // Hang-up and error events also lead here, as read then reports the end or the failure that
      // closes the pipe.
      const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
      if (got > 0) {
        (i == 0 ? out : err).append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
  return 0;
}

}  // namespace

Result<std::string> run_command(const std::string& program, const std::vector<std::string>& arguments) {
  Pipe out_pipe;
  Pipe err_pipe;
  if (int error = open_pipe(out_pipe); error != 0) return fail("Couldn't run " + program + ": " + reason(error));
  if (int error = open_pipe(err_pipe); error != 0) return fail("Couldn't run " + program + ": " + reason(error));

  // The child gets /dev/null as its input and the write ends as its output and error. Copies made
  // by dup2 do not carry the close-on-exec flag, so they survive the exec while the original
  // descriptors close.
  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(setup.actions(), out_pipe.write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(setup.actions(), err_pipe.write.get(), STDERR_FILENO);

  std::vector<std::string> argv_text;
  argv_text.reserve(arguments.size() + 1);
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken once argv_text is complete, since a string's buffer may move when the
  // vector grows.
  for (std::string& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  // posix_spawnp returns its error number instead of setting errno.
  if (const int error = ::posix_spawnp(&child, program.c_str(), setup.actions(), nullptr, argv.data(), environ);
      error != 0) {
    if (error == ENOENT) return fail("`" + program + "` isn't installed or isn't on the PATH");
    return fail("Couldn't run " + program + ": " + reason(error));
  }
  // While the parent held these write ends, the pipes would never reach their end and drain would
  // wait for ever.
  out_pipe.write.reset();
  err_pipe.write.reset();

  std::string out;
  std::string err;
  const int read_error = drain(out_pipe.read, err_pipe.read, out, err);
  out_pipe.read.reset();
  err_pipe.read.reset();
  // A child whose output can no longer be read must not be waited for while it writes.
  if (read_error != 0) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail("Couldn't run " + program + ": " + reason(errno));
  }
  if (read_error != 0) return fail("Couldn't run " + program + ": " + reason(read_error));
  // The exit status is defined only for a child that exited, so WIFEXITED is tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(program + " failed: " + std::string(trim_white_space(lossy_utf8(err))));
  }
  std::string text = lossy_utf8(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace halvero
