#include "core/engine/proxy/pac.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/engine/proxy/pac_cache.hpp"
#include "tests/core/python_peer.hpp"
#include "tests/core/run_task.hpp"
#include "tests/core/temp_workspace.hpp"

namespace halvero {
namespace {

using namespace std::chrono_literals;
using ProxyResult = Result<std::optional<ProxyAddress>>;

// /proxy.pac is a PAC file served with its own content type; /counted.pac names a proxy that
// carries the number of times it was served; /binary.pac is served as octet-stream; /moved.pac
// redirects to /proxy.pac with a PAC script of its own as the body; anything else is a 404.
const std::string kPacServerScript = std::string(R"py(
import http.server
served = {'count': 0}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        status, kind, extra = 200, 'application/x-ns-proxy-autoconfig', []
        if self.path == '/proxy.pac':
            body = "function FindProxyForURL(url, host) { return 'PROXY served.example:3128; DIRECT'; }"
        elif self.path == '/counted.pac':
            served['count'] += 1
            body = "function FindProxyForURL() { return 'PROXY hit%d.example:1'; }" % served['count']
        elif self.path == '/binary.pac':
            kind = 'application/octet-stream'
            body = "function FindProxyForURL() { return 'DIRECT'; }"
        elif self.path == '/moved.pac':
            status, kind, extra = 302, 'text/plain', [('Location', '/proxy.pac')]
            body = "function FindProxyForURL() { return 'SOCKS5 moved.example'; }"
        else:
            status, kind, body = 404, 'text/plain', 'not here'
        data = body.encode()
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args): pass
)py") + test::kServeHandler;

// Writes `text` to the file `name` in the folder and returns its path.
std::string write_file(const test::TempWorkspace& folder, const std::string& name, const std::string& text) {
  folder.write(name, text);
  return folder.path(name).string();
}

std::string script_naming(const std::string& answer) {
  return "function FindProxyForURL(url, host) { return '" + answer + "'; }";
}

ProxyResult resolve(const std::string& location, const std::string& scheme = "http",
                    const std::string& host = "127.0.0.1", std::uint16_t port = 80,
                    const SendOptions& options = default_send_options()) {
  Runtime runtime(2, 2);
  return test::run_task(runtime, [&]() -> Task<ProxyResult> {
    co_return co_await resolve_proxy_settings(location, scheme, host, port, options);
  });
}

ProxyAddress pac_http_proxy(const char* host, std::uint16_t port) { return ProxyAddress{host, std::nullopt, port, false}; }

// The proxy named, or the error text as a failure of the test.
std::optional<ProxyAddress> proxy_of(const ProxyResult& result) {
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? *result : std::nullopt;
}

TEST(PacResolution, FilePathAndFileUrlReadTheSameFileAsTwoCacheEntries) {
  test::TempWorkspace folder;
  const std::string path = write_file(folder, "proxy.pac", script_naming("PROXY first.example:3128; DIRECT"));
  EXPECT_EQ(proxy_of(resolve(path)), pac_http_proxy("first.example", 3128));

  folder.write("proxy.pac", script_naming("DIRECT"));
  // The path alone is still served from the cache; the file: URL is a location of its own.
  EXPECT_EQ(proxy_of(resolve(path)), pac_http_proxy("first.example", 3128));
  EXPECT_EQ(proxy_of(resolve("file://" + path)), std::nullopt);
}

TEST(PacResolution, CachedScriptServesUntilItIsFiveMinutesOld) {
  test::TempWorkspace folder;
  const std::string missing = folder.path("gone.pac").string();
  const auto now = PacScriptCache::Clock::now();

  pac_script_cache().store(missing, now - 299s, script_naming("PROXY cached.example:1"));
  EXPECT_EQ(proxy_of(resolve(missing)), pac_http_proxy("cached.example", 1));

  pac_script_cache().store(missing, now - 300s, script_naming("PROXY cached.example:1"));
  auto stale = resolve(missing);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "Couldn't read the PAC file " + missing + ": No such file or directory");

  // The fetch that replaces a stale entry is what the next resolutions use.
  folder.write("gone.pac", script_naming("PROXY fresh.example:2"));
  EXPECT_EQ(proxy_of(resolve(missing)), pac_http_proxy("fresh.example", 2));
  folder.write("gone.pac", script_naming("DIRECT"));
  EXPECT_EQ(proxy_of(resolve(missing)), pac_http_proxy("fresh.example", 2));
}

TEST(PacResolution, UnreadableFilesFailAndAreTriedAgain) {
  test::TempWorkspace folder;
  const std::string missing = folder.path("missing.pac").string();
  const std::string not_text = write_file(folder, "latin1.pac", "function FindProxyForURL() { return '\xE9'; }");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "Couldn't read the PAC file " + missing + ": No such file or directory"},
      {"file://" + missing, "Couldn't read the PAC file " + missing + ": No such file or directory"},
      {"ftp://127.0.0.1/proxy.pac", "Couldn't read the PAC file ftp://127.0.0.1/proxy.pac: No such file or directory"},
      {folder.root().string(), "Couldn't read the PAC file " + folder.root().string() + ": Is a directory"},
      {not_text, "Couldn't read the PAC file " + not_text + ": the file is not UTF-8 text"},
  };
  for (const auto& [location, expected] : cases) {
    auto result = resolve(location);
    ASSERT_FALSE(result.ok()) << location;
    EXPECT_EQ(result.error(), expected);
  }

  folder.write("missing.pac", script_naming("PROXY now-there.example:5"));
  EXPECT_EQ(proxy_of(resolve(missing)), pac_http_proxy("now-there.example", 5));
}

TEST(PacResolution, DownloadsOverHttpWithoutTheSendsProxyAndCachesTheScript) {
  test::PythonPeer server(kPacServerScript.c_str(), {});
  SendOptions options = default_send_options();
  options.proxy = "http://127.0.0.1:9";  // nothing listens there: the download must not use it

  EXPECT_EQ(proxy_of(resolve(server.url("/proxy.pac"), "http", "127.0.0.1", 80, options)),
            pac_http_proxy("served.example", 3128));

  const std::string counted = server.url("/counted.pac");
  EXPECT_EQ(proxy_of(resolve(counted, "http", "127.0.0.1", 80, options)), pac_http_proxy("hit1.example", 1));
  EXPECT_EQ(proxy_of(resolve(counted, "https", "127.0.0.2", 443, options)), pac_http_proxy("hit1.example", 1));
}

TEST(PacResolution, DownloadAnswersDecideTheScript) {
  test::PythonPeer server(kPacServerScript.c_str(), {});

  auto missing = resolve(server.url("/missing.pac"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Couldn't download the PAC file " + server.url("/missing.pac") + ": HTTP 404");

  // A body that is not text is an empty script.
  auto binary = resolve(server.url("/binary.pac"));
  ASSERT_FALSE(binary.ok());
  EXPECT_EQ(binary.error(), "The PAC script failed: 'FindProxyForURL' is not defined");

  // A redirect that is not followed is an answer like any other below 400.
  SendOptions no_redirects = default_send_options();
  no_redirects.followRedirects = false;
  auto moved = resolve(server.url("/moved.pac"), "http", "127.0.0.1", 80, no_redirects);
  EXPECT_EQ(proxy_of(moved), (ProxyAddress{"moved.example", std::nullopt, 1080, true}));

  const std::string refused = "http://127.0.0.1:9/proxy.pac";
  auto unreachable = resolve(refused);
  ASSERT_FALSE(unreachable.ok());
  const std::string prefix = "Couldn't download the PAC file " + refused + ": ";
  EXPECT_TRUE(unreachable.error().starts_with(prefix)) << unreachable.error();
  EXPECT_GT(unreachable.error().size(), prefix.size()) << unreachable.error();
}

TEST(PacResolution, ScriptSeesSchemeHostAndTheTargetsAddressOnly) {
  test::TempWorkspace folder;
  const std::string path =
      write_file(folder, "facts.pac",
                 "function FindProxyForURL(url, host) { throw new Error(url + ' ' + host + ' ' + dnsResolve(host)); }");
  struct Case {
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* seen;
  };
  const std::vector<Case> cases = {
      {"https", "127.0.0.1", 8443, "https://127.0.0.1/ 127.0.0.1 127.0.0.1"},
      {"http", "::1", 8080, "http://::1/ ::1 ::1"},
      // A failed lookup is no error: the script runs without the address.
      {"wss", "name.invalid", 443, "wss://name.invalid/ name.invalid null"},
  };
  for (const Case& c : cases) {
    auto result = resolve(path, c.scheme, c.host, c.port);
    ASSERT_FALSE(result.ok()) << c.host;
    EXPECT_EQ(result.error(), std::string("The PAC script failed: ") + c.seen);
  }

  // A name is looked up with the system resolver before the script runs.
  auto named = resolve(path, "http", "localhost", 80);
  ASSERT_FALSE(named.ok());
  EXPECT_TRUE(named.error() == "The PAC script failed: http://localhost/ localhost 127.0.0.1" ||
              named.error() == "The PAC script failed: http://localhost/ localhost ::1")
      << named.error();
}

}  // namespace
}  // namespace halvero
