// A small python3 server for engine tests: started with a script and its arguments on
// 127.0.0.1, it prints its port as its first line (and may print more lines later), and is
// stopped by its pid when the peer goes away.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/url/url.hpp"

namespace halvero::test {

class PythonPeer {
 public:
  PythonPeer(const char* script, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<const char*> argv{"python3", "-c", script};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execvp("python3", const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
    port_ = static_cast<std::uint16_t>(std::stoi(next_line()));
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;
  ~PythonPeer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::fclose(out_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The next line the server printed, without its line feed; fails when it printed nothing.
  std::string next_line() {
    char* line = nullptr;
    std::size_t capacity = 0;
    const ssize_t length = ::getline(&line, &capacity, out_);
    std::string text = length > 0 ? std::string(line, static_cast<std::size_t>(length)) : std::string();
    std::free(line);
    if (text.empty()) throw std::runtime_error("the server printed nothing");
    if (text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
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
