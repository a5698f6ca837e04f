// Child processes of the tests and the loopback sockets they use. A child runs in a process group
// of its own with SIGKILL as its parent-death signal, so that a test binary that crashes or is
// killed at its timeout leaves no server behind, and it is stopped through its group, helpers
// included. A server program listens on a port that the system picked, and counts as started
// only once the port is its own: another test running beside this one cannot be mistaken for it.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvero::test {

// A loopback port nobody listened on a moment ago. Another process can take it before the caller
// does: ServerProcess checks that its server got it.
inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A port that refuses connections on 127.0.0.1 and on ::1 for as long as this object lives: it is
// bound on both without listening (and without SO_REUSEADDR), so no other program can take it.
class ClosedPort {
 public:
  ClosedPort() {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      if (::bind(v4, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
          ::getsockname(v4, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(v4);
        continue;
      }
      const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int only = 1;
      ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      sockaddr_in6 address6{};
      address6.sin6_family = AF_INET6;
      address6.sin6_addr = in6addr_loopback;
      address6.sin6_port = address.sin_port;
      if (::bind(v6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) != 0) {
        ::close(v4);
        ::close(v6);
        continue;  // ::1 has that port in use: try another
      }
      fds_[0] = v4;
      fds_[1] = v6;
      port_ = ntohs(address.sin_port);
    }
    if (port_ == 0) throw std::runtime_error("no loopback port could be held closed on both 127.0.0.1 and ::1");
  }
  ~ClosedPort() {
    for (int fd : fds_) ::close(fd);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t port() const { return port_; }
  std::string text() const { return std::to_string(port_); }

 private:
  int fds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
};

// A connected socket to 127.0.0.1:port with 5 s send and receive timeouts, or -1.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A child process of a test, leading a process group of its own, and the guard that stops that
// group should the test binary die first.
struct Child {
  pid_t pid = -1;
  pid_t guard = -1;
  int guard_line = -1;  // the guard waits for this end of its pipe to close
};

// Runs `args` (args[0] looked up on the PATH unless it holds a slash) with the given descriptors
// as its standard input, output and error, and no other descriptor of this process. The child
// leads a new process group and gets SIGKILL when the thread that started it ends. A program
// that changes its user drops that signal, so a second child, the guard, joins the group and
// kills it once this process has closed its pipe, which happens when the test binary ends in
// any way. Its pid is -1 when it could not be forked; a program that cannot be run exits with
// 127.
inline Child start_child(const std::vector<std::string>& args, int in, int out, int err) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    // Only async-signal-safe calls from here on: the test binary has other threads.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);  // the test binary is already gone
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::close_range(3, ~0U, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (child.pid <= 0) return child;
  ::setpgid(child.pid, child.pid);  // set on both sides, so it holds before either goes on
  int line[2];
  if (::pipe2(line, O_CLOEXEC) != 0) return child;
  child.guard = ::fork();
  if (child.guard == 0) {
    ::setpgid(0, child.pid);
    ::signal(SIGTERM, SIG_IGN);  // it outlasts the group's SIGTERM, in case this process dies meanwhile
    ::dup2(line[0], 0);
    ::close_range(1, ~0U, 0);  // the write end too, and the test binary's output
    char byte;
    ssize_t got;
    do {
      got = ::read(0, &byte, 1);
    } while (got > 0 || (got < 0 && errno == EINTR));
    ::kill(-child.pid, SIGKILL);
    ::_exit(0);
  }
  if (child.guard > 0) ::setpgid(child.guard, child.pid);
  ::close(line[0]);
  child.guard_line = line[1];
  return child;
}

// Whether the child `pid` has exited, without reaping it.
inline bool child_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Stops the child and everything in its process group (its helpers, the guard): SIGTERM first
// (squid reaps its helpers on it), SIGKILL for whatever remains after `grace`, then reaps them.
// The group is signalled only while the child is not reaped, so its number cannot belong to
// anybody else yet.
inline void stop_child(Child& child, std::chrono::milliseconds grace) {
  if (child.pid <= 0) return;
  if (grace.count() > 0) {
    ::kill(-child.pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!child_exited(child.pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::kill(-child.pid, SIGKILL);
  if (child.guard > 0) ::waitpid(child.guard, nullptr, 0);
  if (child.guard_line >= 0) ::close(child.guard_line);
  ::waitpid(child.pid, nullptr, 0);
  child = Child{};
}

// The loopback TCP ports on which the process `pid` holds a listening socket. Empty when it holds
// none, or when its descriptors cannot be read (not our own process, or gone).
inline std::set<std::uint16_t> listening_ports(pid_t pid) {
  std::set<unsigned long> inodes;
  if (DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(fds)) {
      char target[64] = {};
      const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + entry->d_name;
      const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
      unsigned long inode = 0;
      if (size > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    ::closedir(fds);
  }
  std::set<std::uint16_t> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the column names
    while (std::getline(file, line)) {
      // "  0: 0100007F:1F90 00000000:0000 0A ... inode ..."; 0A is LISTEN.
      char local[64] = {};
      unsigned port = 0;
      unsigned state = 0;
      unsigned long inode = 0;
      if (std::sscanf(line.c_str(), " %*d: %63[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %x %*s %*s %*s %*d %*d %lu", local,
                      &port, &state, &inode) == 4 &&
          state == 0x0A && inodes.count(inode) != 0) {
        ports.insert(static_cast<std::uint16_t>(port));
      }
    }
  }
  return ports;
}

// The program that `command` gives for a port (args[0] looked up on the PATH unless it holds a
// slash), run in the foreground with its output and errors appended to the file `output`,
// expected to listen on 127.0.0.1 at that port. The port is one the system picked; when the
// program exits before it listens (another program took the port meanwhile, say) it is started
// again on a new port, three times at most. When this goes, the program's group gets SIGTERM,
// and SIGKILL 3 s later.
class ServerProcess {
 public:
  using Command = std::function<std::vector<std::string>(std::uint16_t port)>;

  ServerProcess(const Command& command, std::string output, std::chrono::seconds patience = std::chrono::seconds(10))
      : output_(std::move(output)) {
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      port_ = free_port();
      const std::vector<std::string> args = command(port_);
      const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (in >= 0 && out >= 0) child_ = start_child(args, in, out, out);
      if (in >= 0) ::close(in);
      if (out >= 0) ::close(out);
      if (child_.pid <= 0) return;
      const Start start = wait_until_listening(patience);
      if (start == Start::timed_out) return;  // a slow machine: starting again would not help
      ready_ = start == Start::listening;
    }
  }
  ~ServerProcess() { stop_child(child_, std::chrono::seconds(3)); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // True once it listened on its port; false when it did not start, exited, or did not listen
  // within the patience it was given (log() tells more).
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  // What the program wrote so far, empty when it wrote nothing.
  std::string log() const {
    std::ifstream file(output_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

 private:
  enum class Start { listening, exited, timed_out };

  Start wait_until_listening(std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (child_exited(child_.pid)) {
        stop_child(child_, std::chrono::milliseconds(0));  // with helpers it may have left
        return Start::exited;
      }
      if (listening_ports(child_.pid).count(port_) != 0) return Start::listening;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Start::timed_out;
  }

  std::string output_;
  std::uint16_t port_ = 0;
  Child child_;
  bool ready_ = false;
};

}  // namespace halvero::test
