// Real proxies for the connection tests, each run from a scratch folder on a free loopback port
// in the foreground and stopped by its pid: squid (HTTP, Basic credentials checked by
// basic_ncsa_auth), tinyproxy (HTTP, BasicAuth) and microsocks (SOCKS5 with a login). Also a
// plain HTTP origin server.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/server_process.hpp"
#include "tests/core/test_pki.hpp"

namespace halvero::test {

inline constexpr const char* kProxyUser = "user";
inline constexpr const char* kProxyPassword = "secret";

// A proxy program started from a scratch folder (mode 0777, so that a server that drops root
// can write its logs there), its output in output.log there; the folder is removed when the
// program has stopped.
class ProxyServer {
 public:
  // `write_files` gets the folder and the port before the program starts; `argv` may name
  // both as {dir} and {port}.
  template <class Files>
  ProxyServer(std::vector<std::string> argv, Files write_files) {
    std::string folder = (std::filesystem::temp_directory_path() / "halvero-proxy-XXXXXX").string();
    dir_ = ::mkdtemp(folder.data());
    ::chmod(dir_.c_str(), 0777);
    const std::filesystem::path dir = dir_;
    auto command = [dir, argv, write_files](std::uint16_t port) {
      write_files(dir, port);
      std::vector<std::string> args = argv;
      for (std::string& arg : args) {
        replace_all(arg, "{dir}", dir.string());
        replace_all(arg, "{port}", std::to_string(port));
      }
      return args;
    };
    process_.emplace(command, (dir_ / "output.log").string(), std::chrono::seconds(20));
  }
  ~ProxyServer() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // True once it listened; false when it did not start, exited, or did not listen within 20 s.
  bool ready() const { return process_->ready(); }
  std::uint16_t port() const { return process_->port(); }
  // What the program and its log files wrote, for a failure message.
  std::string log() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().extension() == ".log")
        text += entry.path().filename().string() + ":\n" + read_text(entry.path());
    }
    return text;
  }

 private:
  static void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }

  std::filesystem::path dir_;
  std::optional<ServerProcess> process_;
};

// squid answering on 127.0.0.1 to kProxyUser / kProxyPassword only; no cache, no access log.
inline std::unique_ptr<ProxyServer> start_squid() {
  auto files = [](const std::filesystem::path& dir, std::uint16_t port) {
    const std::string d = dir.string();
    const std::string hash = "openssl passwd -apr1 " + std::string(kProxyPassword);
    std::FILE* pipe = ::popen(hash.c_str(), "r");
    char line[256] = {};
    if (pipe == nullptr || std::fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
    if (pipe != nullptr) ::pclose(pipe);
    write_text(dir / "htpasswd", std::string(kProxyUser) + ":" + line);
    write_text(dir / "squid.conf",
               "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + d + "/squid.pid\ncache_log " + d +
                   "/cache.log\naccess_log none\ncache_store_log none\ncache deny all\ncache_effective_user proxy\n"
                   "coredump_dir " + d + "\npinger_enable off\nshutdown_lifetime 0 seconds\n"
                   "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d + "/htpasswd\n"
                   "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n");
  };
  return std::make_unique<ProxyServer>(std::vector<std::string>{"squid", "-N", "-n", "halvero{port}", "-f", "{dir}/squid.conf"}, files);
}

// tinyproxy with BasicAuth kProxyUser / kProxyPassword.
inline std::unique_ptr<ProxyServer> start_tinyproxy() {
  auto files = [](const std::filesystem::path& dir, std::uint16_t port) {
    write_text(dir / "tinyproxy.conf", "Port " + std::to_string(port) +
                                           "\nListen 127.0.0.1\nTimeout 30\nUser nobody\nGroup nogroup\nLogFile \"" +
                                           dir.string() + "/tinyproxy.log\"\nMaxClients 20\nBasicAuth " + kProxyUser +
                                           " " + kProxyPassword + "\n");
  };
  return std::make_unique<ProxyServer>(std::vector<std::string>{"tinyproxy", "-d", "-c", "{dir}/tinyproxy.conf"},
                                         files);
}

// microsocks, SOCKS5 with the login kProxyUser / kProxyPassword.
inline std::unique_ptr<ProxyServer> start_microsocks() {
  return std::make_unique<ProxyServer>(
      std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", "{port}", "-u", kProxyUser, "-P", kProxyPassword},
      [](const std::filesystem::path&, std::uint16_t) {});
}

// An HTTP/1.1 origin on 127.0.0.1 answering every GET with 200 and "hello {path}".
inline constexpr const char* kOriginScript = R"(
import http.server
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        body = ("hello " + self.path).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

}  // namespace halvero::test
