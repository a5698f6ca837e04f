#include "core/engine/proxy/pac.hpp"

#include <exception>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "core/engine/connect_steps.hpp"
#include "core/base/file_bytes.hpp"
#include "core/json/json.hpp"
#include "core/model/model.hpp"
#include "core/engine/proxy/pac_cache.hpp"
#include "core/engine/proxy/pac_script.hpp"
#include "core/engine/send_loop.hpp"
#include "core/engine/timing.hpp"

namespace halvero {
namespace {

using SendResult = Result<ResponseData, EngineError>;

// Sends GET `url` on a runtime made for this one download, driven by the calling thread until
// the send ends. Runs on the blocking pool: it blocks its thread for the whole send, so it must
// never run on a worker of the caller's runtime.
Result<ResponseData> download_pac_file(const std::string& url, const SendOptions& options) {
  std::optional<boost::asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const boost::system::system_error& error) {
    return fail(error.code().message());
  }
  RequestSpec request;
  request.method = "GET";
  request.url = url;
  auto send = [&request, &options]() -> Task<SendResult> {
    co_return co_await send_http_request(request, std::nullopt, options, ignore_progress());
  };
  std::optional<TaskOutcome<SendResult>> outcome;
  auto handle = spawn(io->get_executor(), std::move(send));
  handle.on_complete([&outcome](TaskOutcome<SendResult> ended) { outcome.emplace(std::move(ended)); });
  while (!outcome && io->run_one() > 0) {
  }
  if (!outcome) return fail(std::string("The PAC download stopped before it ended"));
  if (outcome->is_failed()) return fail(outcome->error());
  if (outcome->is_aborted()) return fail(std::string("The PAC download was aborted"));
  SendResult sent = std::move(*outcome).value();
  if (!sent) return fail("Couldn't download the PAC file " + url + ": " + sent.error().message);
  return std::move(sent).value();
}

Task<Result<std::string>> download_script(const std::string& location, const SendOptions& options) {
  SendOptions direct = options;
  direct.proxy.reset();  // the PAC file itself is never fetched through a proxy
  auto download = [location, direct = std::move(direct)]() -> Result<ResponseData> {
    try {
      return download_pac_file(location, direct);
    } catch (const std::exception& error) {
      return fail(std::string(error.what()));
    }
  };
  Result<ResponseData> response = co_await run_blocking(std::move(download));
  if (!response) co_return fail(std::move(response).error());
  if (response->status >= 400) {
    co_return fail("Couldn't download the PAC file " + location + ": HTTP " + std::to_string(response->status));
  }
  co_return response->bodyText.value_or(std::string());
}

Result<std::string> read_script(const std::string& location) {
  const std::string path = location.starts_with("file://") ? location.substr(7) : location;
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes) return fail("Couldn't read the PAC file " + path + ": " + bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("Couldn't read the PAC file " + path + ": the file is not UTF-8 text");
  return bytes;
}

Task<Result<std::string>> fetch_script(const std::string& location, const SendOptions& options) {
  if (location.starts_with("http://") || location.starts_with("https://")) {
    co_return co_await download_script(location, options);
  }
  co_return read_script(location);
}

// The text of the first address the system resolver gives for host and port (an IPv6 one
// without its scope); an IP literal is its own address. nullopt when the lookup fails or finds
// nothing.
Task<std::optional<std::string>> first_address(const std::string& host, std::uint16_t port) {
  if (auto literal = literal_endpoint(host, port)) co_return literal->address().to_string();
  auto resolved = co_await resolve_host(host, port);
  if (!resolved || resolved->empty()) co_return std::nullopt;
  const boost::asio::ip::address first = resolved->front().address();
  if (!first.is_v6()) co_return first.to_string();
  boost::asio::ip::address_v6 v6 = first.to_v6();
  v6.scope_id(0);
  co_return v6.to_string();
}

}  // namespace

Task<Result<std::optional<ProxyAddress>>> resolve_proxy_settings(std::string location, std::string scheme,
                                                                 std::string host, std::uint16_t port,
                                                                 const SendOptions& options) {
  PacScriptCache& cache = pac_script_cache();
  std::optional<std::string> script = cache.fresh_script(location, PacScriptCache::Clock::now());
  if (!script) {
    Result<std::string> fetched = co_await fetch_script(location, options);
    if (!fetched) co_return fail(std::move(fetched).error());
    cache.store(location, PacScriptCache::Clock::now(), *fetched);
    script = std::move(fetched).value();
  }

  std::optional<std::string> ip = co_await first_address(host, port);

  // Only the scheme and the host reach the script: the path, query and port stay private.
  std::string url = scheme + "://" + host + "/";
  auto evaluate = [script = std::move(*script), url = std::move(url), host,
                   ip = std::move(ip)]() -> Result<std::string> {
    try {
      return run_pac_script(script, url, host, ip, local_ip_address());
    } catch (const std::exception& error) {
      return fail(std::string(error.what()));
    }
  };
  Result<std::string> answer = co_await run_blocking(std::move(evaluate));
  if (!answer) co_return fail(std::move(answer).error());
  co_return normalize_proxy_url(*answer);
}

}  // namespace halvero
