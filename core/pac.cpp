/*
 * Works out which proxy a PAC script chooses for one host. resolve_proxy_settings takes the script
 * from the shared cache or fetches it over HTTP or from disk, looks up the host's address, runs
 * the script and normalizes its answer. The download, the address lookup and the script run each
 * go through run_blocking, with lambdas that own copies of their input. Failures come back as
 * messages in the Result, except that a failed address lookup only leaves the address empty.
 */
#include "core/pac.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <exception>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include "core/file_bytes.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/pac_cache.hpp"
#include "core/pac_script.hpp"
#include "core/send_loop.hpp"
#include "core/timing.hpp"

namespace halvero {
namespace {

using SendResult = Result<ResponseData, EngineError>;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Sends GET `url` on a runtime made for this one download, driven by the calling thread until
// the send ends. Runs on the blocking pool: it blocks its thread for the whole send, so it must
// never run on a worker of the caller's runtime.
Result<ResponseData> download_pac_file(const std::string& url, const SendOptions& options) {
  // Held in an optional so that construction can be caught below while the context outlives the
  // try block. It is declared first and therefore destroyed last, after the task handle that was
  // spawned on its executor.
  std::optional<boost::asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const boost::system::system_error& error) {
    return fail(error.code().message());
  }
  RequestSpec request;
  request.method = "GET";
  request.url = url;
  // The coroutine refers to locals of this function, which is sound only because the loop below
  // keeps the function from returning while the send is still making progress.
  auto send = [&request, &options]() -> Task<SendResult> {
    co_return co_await send_http_request(request, std::nullopt, options, ignore_progress());
  };
  std::optional<TaskOutcome<SendResult>> outcome;
  auto handle = spawn(io->get_executor(), std::move(send));
  handle.on_complete([&outcome](TaskOutcome<SendResult> ended) { outcome.emplace(std::move(ended)); });
  // run_one returns 0 once the context has no work left. Without that second condition a send that
  // ended without reporting an outcome would make this loop spin forever.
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
  // The lambda owns copies of the location and the options, so the blocking thread does not depend
  // on the caller's references.
  auto download = [location, direct = std::move(direct)]() -> Result<ResponseData> {
    // Turns an exception into an ordinary failure on the blocking thread, so that it reaches the
    // caller as a message.
    try {
      return download_pac_file(location, direct);
    } catch (const std::exception& error) {
      return fail(std::string(error.what()));
    }
  };
  Result<ResponseData> response = co_await run_blocking(std::move(download));
  if (!response) co_return fail(std::move(response).error());
  // An HTTP error still counts as a completed send, so its status is checked here; otherwise an
  // error page would be run as a script.
  if (response->status >= 400) {
    co_return fail("Couldn't download the PAC file " + location + ": HTTP " + std::to_string(response->status));
  }
  co_return response->bodyText.value_or(std::string());
}

Result<std::string> read_script(const std::string& location) {
  const std::string path = starts_with(location, "file://") ? location.substr(7) : location;
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes) return fail("Couldn't read the PAC file " + path + ": " + bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("Couldn't read the PAC file " + path + ": the file is not UTF-8 text");
  return bytes;
}

Task<Result<std::string>> fetch_script(const std::string& location, const SendOptions& options) {
  if (starts_with(location, "http://") || starts_with(location, "https://")) {
    co_return co_await download_script(location, options);
  }
  co_return read_script(location);
}

// The text of the first address the system resolver gives for host and port; an IP literal
// is its own address. nullopt when the lookup fails or finds nothing.
std::optional<std::string> first_address(const std::string& host, std::uint16_t port) {
  boost::system::error_code not_literal;
  const auto literal = boost::asio::ip::make_address(host, not_literal);
  if (!not_literal) return literal.to_string();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service argument is a port number in text, and this flag stops the resolver from looking
  // it up as a service name.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* answer = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &answer) != 0) return std::nullopt;
  std::optional<std::string> first;
  // The resolver's order decides: the loop ends at the first entry that can be written as text,
  // whether IPv4 or IPv6. The list is freed only after the loop, since the entries point into it.
  for (const addrinfo* entry = answer; entry != nullptr && !first; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = nullptr;
    if (entry->ai_family == AF_INET) address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    if (entry->ai_family == AF_INET6) address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    if (address != nullptr && ::inet_ntop(entry->ai_family, address, text, sizeof text) != nullptr) first = text;
  }
  ::freeaddrinfo(answer);
  return first;
}

}  // namespace

// The strings are taken by value and live in the coroutine frame, but `options` is a reference
// that is used after the task starts, so the caller must keep it alive until the task ends.
Task<Result<std::optional<ProxyAddress>>> resolve_proxy_settings(std::string location, std::string scheme,
                                                                 std::string host, std::uint16_t port,
                                                                 const SendOptions& options) {
  PacScriptCache& cache = pac_script_cache();
  std::optional<std::string> script = cache.fresh_script(location, PacScriptCache::Clock::now());
  if (!script) {
    Result<std::string> fetched = co_await fetch_script(location, options);
    if (!fetched) co_return fail(std::move(fetched).error());
    // Reached only after a successful fetch, so a failure is not cached and the next call tries
    // again. The clock is read anew because the download may have taken a while.
    cache.store(location, PacScriptCache::Clock::now(), *fetched);
    script = std::move(fetched).value();
  }

  auto lookup = [host, port] { return first_address(host, port); };
  std::optional<std::string> ip = co_await run_blocking(std::move(lookup));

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
