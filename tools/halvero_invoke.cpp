// halvero-invoke: runs the interface's commands headless, for the integration tests.
//
// Reads one call per line from standard input, {"cmd": NAME, "args": {...}} or
// {"cmd": NAME, "bytes": "<base64>"}, hands each to the window's own dispatcher as soon as its
// line arrives, and prints one JSON line per channel message and per answer, tagged with the
// call's 0-based line index. Exits once input has ended and every call has answered.
// docs/halvero-invoke.md describes the formats.
#include <unistd.h>

#include <array>
#include <cassert>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/browser.hpp"
#include "core/auth/keychain_token_store.hpp"
#include "app/call.hpp"
#include "app/dispatcher.hpp"
#include "app/process.hpp"
#include "app/states.hpp"
#include "core/json/json.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero::app {
namespace {

constexpr std::string_view kUsage = "usage: halvero-invoke [-- ARG...]\n";
constexpr std::string_view kChannelReference = "$channel";

// Writes whole lines to standard output. Answers and channel messages come from the main
// thread, the runtime's workers and the reader at once: each line goes out in one locked,
// unbuffered write so that lines never mix.
class LineWriter {
 public:
  // Writes the pieces and a line feed as one line. The pieces are not joined first: an answer
  // can be a whole response body, and a joined copy would double the memory it takes.
  void write_line(std::string_view head, std::string_view json, std::string_view tail) {
    std::lock_guard lock(mutex_);
    for (std::string_view rest : {head, json, tail, std::string_view("\n")}) {
      if (!write_all(rest)) return;
    }
  }

  // Writes the answer `json` with `body` put in place of the `null` at `at` as a JSON string,
  // escaped a piece at a time: the escaped body is never held whole.
  void write_line_with_body(std::string_view head, std::string_view json, const BodyAside& body,
                            std::string_view tail) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::lock_guard lock(mutex_);
    if (!write_all(head) || !write_all(json.substr(0, body.at)) || !write_all("\"")) return;
    const std::string_view text = body.text;
    assert(is_valid_utf8(text));
    if (body.base64) {
      if (!write_all(text)) return;  // base64 holds nothing a string escapes
    } else {
      std::string piece;
      for (std::size_t at = 0; at < text.size(); at += kPiece) {
        piece.clear();
        append_json_string_piece(piece, text.substr(at, kPiece));
        if (!write_all(piece)) return;
      }
    }
    for (std::string_view rest : {std::string_view("\""), json.substr(body.at + 4), tail, std::string_view("\n")}) {
      if (!write_all(rest)) return;
    }
  }

 private:
  // False when the reader is gone; nothing is left to tell it then.
  static bool write_all(std::string_view rest) {
    while (!rest.empty()) {
      const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  std::mutex mutex_;
};

// {"call":N,"<kind>":<json>}
// What goes before an answer's JSON on its line.
std::string answer_head(std::size_t call, std::string_view kind) {
  std::string head = "{\"call\":" + std::to_string(call) + ",\"";
  head.append(kind).append("\":");
  return head;
}

std::string json_string(std::string_view text) {
  std::string json;
  write_json_string(json, text);
  return json;
}

// Counts the calls that have not answered yet, so that the end of input can wait for them.
class OpenCalls {
 public:
  void opened() {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  void closed() {
    std::lock_guard lock(mutex_);
    if (--open_ == 0) all_closed_.notify_all();
  }
  void wait_until_none() {
    std::unique_lock lock(mutex_);
    all_closed_.wait(lock, [this] { return open_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_closed_;
  std::size_t open_ = 0;
};

// Prints every answer it is given, so that a command answering twice shows as two lines. A
// reply released without any answer is a fault in a command: it is reported on a line of its
// own instead of leaving the tool waiting forever.
class LineReply final : public Reply {
 public:
  LineReply(std::size_t call, LineWriter& out, OpenCalls& open) : call_(call), out_(out), open_(open) {}
  ~LineReply() override {
    if (!answered_.load()) finish("dropped", "\"the call was released without an answer\"");
  }

  void resolve(std::string json) override { finish("ok", json); }
  void reject(std::string json) override { finish("err", json); }
  // The same line as resolve(with_body_inside(json, body)) would print.
  void resolve_with_body(std::string json, BodyAside body) override {
    if (body.at > json.size() || json.compare(body.at, 4, "null") != 0) {
      return resolve(with_body_inside(std::move(json), body));
    }
    out_.write_line_with_body(answer_head(call_, "ok"), json, body, "}");
    if (!answered_.exchange(true)) open_.closed();
  }

 private:
  void finish(std::string_view kind, std::string_view json) {
    out_.write_line(answer_head(call_, kind), json, "}");
    if (!answered_.exchange(true)) open_.closed();
  }

  std::size_t call_;
  LineWriter& out_;
  OpenCalls& open_;
  std::atomic<bool> answered_{false};
};

class LineChannel final : public ChannelSink {
 public:
  LineChannel(std::size_t call, std::string_view key, LineWriter& out)
      : prefix_("{\"call\":" + std::to_string(call) + ",\"channel\":" + json_string(key) + ",\"message\":"),
        out_(out) {}

  bool deliver(std::string json) override {
    out_.write_line(prefix_, json, "}");
    return true;
  }

 private:
  std::string prefix_;
  LineWriter& out_;
};

// A channel argument is written as the string "$channel"; its messages are tagged with the
// call's index and the argument's key.
ChannelOpener channel_opener(std::size_t call, LineWriter& out) {
  return [call, &out](const Json& value, std::string_view key) -> Result<EventChannel> {
    const std::string expectation = "the channel reference \"" + std::string(kChannelReference) + "\"";
    if (!value.is_string()) return fail(invalid_type(value, expectation));
    if (value.get_ref<const std::string&>() != kChannelReference) return fail(invalid_value(value, expectation));
    return EventChannel(std::make_shared<LineChannel>(call, key, out));
  };
}

// Standard base64 with padding; nothing else is accepted.
Result<std::string> decode_base64(std::string_view text) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return fail("its length is not a multiple of 4");
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string bytes;
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t sextet = 0;
    if (i < text.size() - padding) {
      const auto found = alphabet.find(text[i]);
      if (found == std::string_view::npos) return fail("it holds a character outside the base64 alphabet");
      sextet = static_cast<std::uint32_t>(found);
    }
    group = (group << 6) | sextet;
    if (i % 4 == 3) {
      const std::array<char, 3> three{static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                                      static_cast<char>(group)};
      bytes.append(three.data(), 3);
      group = 0;
    }
  }
  bytes.resize(bytes.size() - padding);
  return bytes;
}

struct CallLine {
  std::string name;
  std::variant<Json, RawBytes> args;
};

// The tool's own complaints start with its name, so that a test can tell them from a command's.
Result<CallLine> parse_call_line(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail("halvero-invoke: the line is not valid JSON: " + parsed.error());
  const Json& line = *parsed;
  const auto cmd = line.is_object() ? line.find("cmd") : line.end();
  if (!line.is_object() || cmd == line.end() || !cmd->is_string()) {
    return fail("halvero-invoke: the line needs a string \"cmd\", as in {\"cmd\": \"initial_folder\", \"args\": {}}");
  }
  CallLine call{cmd->get<std::string>(), Json::object()};
  const auto args = line.find("args");
  const auto bytes = line.find("bytes");
  if (args != line.end() && bytes != line.end()) {
    return fail("halvero-invoke: the line has both \"args\" and \"bytes\"; a call carries one of them");
  }
  if (args != line.end()) call.args = *args;
  if (bytes != line.end()) {
    if (!bytes->is_string()) return fail("halvero-invoke: \"bytes\" must be a base64 string");
    auto raw = decode_base64(bytes->get_ref<const std::string&>());
    if (!raw) return fail("halvero-invoke: \"bytes\" is not valid base64: " + raw.error());
    call.args = RawBytes{std::move(raw).value()};
  }
  return call;
}

// Everything after "--" is handed to the commands as the process's arguments, untouched.
// Anything before it is refused, so that a folder is never mistaken for an option of the tool.
std::optional<std::vector<std::string>> process_args(int argc, char** argv) {
  if (argc <= 1) return std::vector<std::string>{};
  if (std::string_view(argv[1]) != "--") return std::nullopt;
  return std::vector<std::string>(argv + 2, argv + argc);
}

// Plays the window shell: calls go to the dispatcher on the main thread, one at a time, in the
// order their lines arrive; the shell rejects the names the dispatcher does not handle.
class Driver {
 public:
  Driver(LineWriter& out, OpenCalls& open, MainThread& main_thread, DispatchContext& context)
      : out_(out), open_(open), main_thread_(main_thread), context_(context) {}

  void start(std::size_t index, std::string_view text) {
    open_.opened();
    auto reply = std::make_shared<LineReply>(index, out_, open_);
    auto line = parse_call_line(text);
    if (!line) {
      reply->reject(json_string(line.error()));
      return;
    }
    auto call = std::make_shared<Call>(
        Call{std::move(line->name), std::move(line->args), reply, channel_opener(index, out_)});
    main_thread_.post([call, reply, &context = context_] {
      const std::string name = call->name;
      if (invoke_dispatcher(std::move(*call), context) == Handled::no) {
        reply->reject(json_string(unknown_command_text(name)));
      }
    });
  }

  void wait_for_answers() { open_.wait_until_none(); }

 private:
  LineWriter& out_;
  OpenCalls& open_;
  MainThread& main_thread_;
  DispatchContext& context_;
};

int run(std::vector<std::string> args) {
  // The writer outlives the runtime: sessions still running at the end may send on their
  // channels until the runtime is shut down.
  LineWriter out;
  OpenCalls open;
  Runtime runtime;
  // The same opener the window binds; the keychain token store comes with the keychain.
  ManagedStates states(open_browser, keychain_token_store());
  DispatchContext context{runtime, states, std::move(args)};
  LoopThread main_thread;
  Driver driver(out, open, main_thread, context);

  std::string line;
  for (std::size_t index = 0; std::getline(std::cin, line); ++index) driver.start(index, line);
  driver.wait_for_answers();
  main_thread.stop();
  runtime.shutdown();
  return 0;
}

}  // namespace
}  // namespace halvero::app

int main(int argc, char** argv) {
  halvero::app::mark_process_start();
  auto args = halvero::app::process_args(argc, argv);
  if (!args) {
    std::fputs(halvero::app::kUsage.data(), stderr);
    return 2;
  }
  return halvero::app::run(std::move(*args));
}
