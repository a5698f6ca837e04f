#include "core/engine/proxy/pac_script.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <quickjs.h>

#include "core/json/json.hpp"
#include "core/base/text.hpp"
#include "core/base/white_space.hpp"

namespace halvero {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMemoryLimit = 32 * 1024 * 1024;
constexpr Clock::duration kTimeLimit = std::chrono::seconds(2);

// The helpers that PAC scripts expect. They answer from the facts set before them (__host,
// __ip, __myip) and never look anything up. shExpMatch is a plain loop rather than a regular
// expression: the interpreter's regular expression engine does not poll the interrupt handler,
// so a pathological pattern there could hold a pool thread far past the time limit, while a
// loop in script is stopped like any other.
constexpr std::string_view kPrelude = R"js(
function isPlainHostName(h) { return h.indexOf(".") < 0; }
function dnsDomainIs(h, d) { return h.length >= d.length && h.substring(h.length - d.length) === d; }
function localHostOrDomainIs(h, hd) { return h === hd || (h.indexOf(".") < 0 && hd.indexOf(h + ".") === 0); }
function dnsResolve(h) {
  function dottedQuad(text) {
    var parts = text.split(".");
    if (parts.length !== 4) return false;
    for (var i = 0; i < 4; i++) {
      if (parts[i].length === 0) return false;
      for (var j = 0; j < parts[i].length; j++) {
        var c = parts[i].charCodeAt(j);
        if (c < 48 || c > 57) return false;
      }
    }
    return true;
  }
  if (h === __host) return __ip;
  return dottedQuad(String(h)) ? h : null;
}
function isResolvable(h) { return dnsResolve(h) !== null; }
function myIpAddress() { return __myip; }
function dnsDomainLevels(h) { return h.split(".").length - 1; }
function __ip2n(ip) {
  var p = String(ip).split(".");
  return ((Number(p[0]) << 24) >>> 0) + (p[1] << 16) + (p[2] << 8) + Number(p[3]);
}
function isInNet(h, pat, mask) {
  var ip = dnsResolve(h);
  if (!ip) return false;
  var m = __ip2n(mask);
  return ((__ip2n(ip) & m) >>> 0) === ((__ip2n(pat) & m) >>> 0);
}
function shExpMatch(s, p) {
  s = String(s);
  p = String(p);
  var i = 0, j = 0, star = -1, mark = 0;
  while (i < s.length) {
    if (j < p.length && p[j] === "*") {
      star = j++;
      mark = i;
    } else if (j < p.length && (p[j] === "?" || p[j] === s[i])) {
      i++;
      j++;
    } else if (star >= 0) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < p.length && p[j] === "*") j++;
  return j === p.length;
}
function weekdayRange() { return true; }
function dateRange() { return true; }
function timeRange() { return true; }
function alert() {}
)js";

// The whole program: the facts, the helpers, the script, then the call whose value is the
// answer. Each piece starts on a line of its own, so a script that ends in a line comment
// cannot swallow the call.
std::string evaluation_text(std::string_view script, std::string_view url, std::string_view host,
                            const std::optional<std::string>& ip, std::string_view my_ip) {
  std::string text = "var __host = ";
  write_json_string(text, host);
  text += "; var __ip = ";
  if (ip) {
    write_json_string(text, *ip);
  } else {
    text += "null";
  }
  text += "; var __myip = ";
  write_json_string(text, my_ip);
  text += ";\n";
  text += kPrelude;
  text += script;
  text += "\n;String(FindProxyForURL(";
  write_json_string(text, url);
  text += ", ";
  write_json_string(text, host);
  text += "))";
  return text;
}

int deadline_passed(JSRuntime*, void* deadline) { return Clock::now() > *static_cast<Clock::time_point*>(deadline); }

// The value as UTF-8 text; nullopt when converting it throws (the exception is dropped).
std::optional<std::string> text_of(JSContext* context, JSValueConst value) {
  std::size_t length = 0;
  const char* chars = JS_ToCStringLen(context, &length, value);
  if (chars == nullptr) {
    JS_FreeValue(context, JS_GetException(context));
    return std::nullopt;
  }
  std::string text(chars, length);
  JS_FreeCString(context, chars);
  return text;
}

// The message of the pending exception: an error object's `message`, converted to text; empty
// for anything else that was thrown.
std::string pending_exception_message(JSContext* context) {
  JSValue thrown = JS_GetException(context);
  std::string message;
  if (JS_IsError(context, thrown)) {
    JSValue property = JS_GetPropertyStr(context, thrown, "message");
    if (JS_IsException(property)) {
      JS_FreeValue(context, JS_GetException(context));
    } else if (!JS_IsNull(property) && !JS_IsUndefined(property)) {
      message = text_of(context, property).value_or("");
    }
    JS_FreeValue(context, property);
  }
  JS_FreeValue(context, thrown);
  return message;
}

Result<std::string> evaluate(JSContext* context, const std::string& text) {
  JSValue value = JS_Eval(context, text.c_str(), text.size(), "eval_script", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
  if (JS_IsException(value)) return fail("The PAC script failed: " + pending_exception_message(context));
  std::optional<std::string> answer = text_of(context, value);
  JS_FreeValue(context, value);
  if (!answer) return fail(std::string("The PAC script failed: "));
  return std::move(*answer);
}

// The keyword and the address of one trimmed, non-empty answer entry.
std::pair<std::string_view, std::string_view> split_entry(std::string_view entry) {
  const std::size_t at = find_white_space(entry, 1);
  if (at == std::string_view::npos) return {entry, std::string_view()};
  return {entry.substr(0, at), trim_white_space(entry.substr(at))};
}

}  // namespace

Result<std::string> run_pac_script(std::string_view script, std::string_view url, std::string_view host,
                                   const std::optional<std::string>& ip, std::string_view my_ip) {
  JSRuntime* runtime = JS_NewRuntime();
  if (runtime == nullptr) return fail("The JavaScript runtime could not be created");
  JS_SetMemoryLimit(runtime, kMemoryLimit);
  Clock::time_point deadline = Clock::time_point::max();
  JS_SetInterruptHandler(runtime, deadline_passed, &deadline);

  JSContext* context = JS_NewContext(runtime);
  if (context == nullptr) {
    JS_FreeRuntime(runtime);
    return fail("The JavaScript context could not be created");
  }
  // The limit is the script's: it starts once the interpreter is ready, which on a busy machine
  // can itself take a good part of a second.
  deadline = Clock::now() + kTimeLimit;
  Result<std::string> answer = evaluate(context, evaluation_text(script, url, host, ip, my_ip));
  JS_FreeContext(context);
  JS_FreeRuntime(runtime);
  return answer;
}

std::string local_ip_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "127.0.0.1";
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in outside{};
  outside.sin_family = AF_INET;
  outside.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &outside.sin_addr);
  sockaddr_in local{};
  socklen_t local_size = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  const bool found = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                     ::connect(fd, reinterpret_cast<sockaddr*>(&outside), sizeof outside) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
                     ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr;
  ::close(fd);
  return found ? std::string(text) : std::string("127.0.0.1");
}

Result<std::optional<ProxyAddress>> normalize_proxy_url(std::string_view answer) {
  while (!answer.empty()) {
    const std::size_t semicolon = answer.find(';');
    const std::string_view entry = trim_white_space(answer.substr(0, semicolon));
    answer = semicolon == std::string_view::npos ? std::string_view() : answer.substr(semicolon + 1);
    if (entry.empty()) continue;

    const auto [keyword_text, address] = split_entry(entry);
    const std::string keyword = ascii_lower(keyword_text);
    if (keyword == "direct") return std::optional<ProxyAddress>();
    std::string scheme;
    if (keyword == "proxy" || keyword == "http") {
      scheme = "http://";
    } else if (keyword == "socks" || keyword == "socks5") {
      scheme = "socks5://";
    } else {
      continue;
    }
    auto proxy = parse_proxy_url(scheme + std::string(address));
    if (!proxy) return fail(std::move(proxy).error());
    return std::optional<ProxyAddress>(std::move(proxy).value());
  }
  return std::optional<ProxyAddress>();
}

}  // namespace halvero
