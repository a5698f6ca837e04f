// A small python3 server for engine tests: started with a script and its arguments on
// 127.0.0.1, it prints its port as its first line (and may print more lines later, or read lines
// the test says to it), and is stopped by its pid when the peer goes away, even when the test
// fails or the test binary dies.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/url/url.hpp"
#include "tests/core/server_process.hpp"

namespace halvero::test {

class PythonPeer {
 public:
  // How long next_line waits for the peer to print.
  static constexpr std::chrono::seconds kPatience{20};

  // Runs Debian's python: a python3 found first on the PATH may start slowly (a version
  // manager's shim) or lack the packages a script needs (h2).
  PythonPeer(const char* script, const std::vector<std::string>& args) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // A socket rather than a pipe, so that saying something to a peer that has gone fails
    // instead of raising SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = start_child(argv, in[0], out[1], STDERR_FILENO);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    try {
      if (child_.pid <= 0) throw std::runtime_error("the python peer could not be started");
      const auto first = line_within(kPatience);
      if (!first) throw std::runtime_error("the python peer did not print its port within 20 s");
      port_ = static_cast<std::uint16_t>(std::stoi(*first));
    } catch (...) {
      stop();
      throw;
    }
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;
  ~PythonPeer() { stop(); }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The next line the server printed, without its line feed; throws when it printed nothing
  // more within kPatience (or ended).
  std::string next_line() {
    auto line = line_within(kPatience);
    if (!line) throw std::runtime_error("the python peer printed no further line within 20 s");
    return *line;
  }

  // The next line the server prints within `wait`, without its line feed; none when it printed
  // nothing more in that time, or ended.
  std::optional<std::string> line_within(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      char buffer[4096];
      const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Writes `line` and a line feed to the server's standard input.
  void say(const std::string& line) {
    const std::string text = line + "\n";
    if (::send(stdin_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("the python peer's input could not be written");
    }
  }

 private:
  void stop() {
    stop_child(child_, std::chrono::milliseconds(0));
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
    stdin_ = stdout_ = -1;
  }

  Child child_;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
  std::uint16_t port_ = 0;
};

// Python to follow a script that defines the http.server handler class `Handler`: serves it on
// a free loopback port, a thread a request, and prints the port first, as PythonPeer expects.
inline constexpr const char* kServeHandler = R"py(
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
)py";

// The parsed URL of a test's literal text; a text that does not parse fails the test.
inline Url url_of(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return std::move(url).value();
}

}  // namespace halvero::test
