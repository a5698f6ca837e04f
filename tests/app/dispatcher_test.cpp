/*
 * Tests the path of a command from its name and arguments to its single answer. A call goes
 * through invoke_dispatcher with a reply object that records what it is given and on which thread,
 * and the tests wait on that object because task commands answer later from the runtime. The first
 * tests cover name lookup, the command table, argument decoding and the refusal texts. The later
 * ones put entries into the shared states by hand and check what the closing and cancelling
 * commands do to them.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "app/args.hpp"
#include "app/states.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero::app {
namespace {

using namespace std::chrono_literals;

// One answer as it arrived: whether it was a resolve or a reject, its JSON text and the thread
// that delivered it.
struct Recorded {
  bool resolved;
  std::string json;
  std::thread::id thread;
};

// Keeps every answer it is given, with the thread that gave it.
class RecordingReply final : public Reply {
 public:
  void resolve(std::string json) override { record(true, std::move(json)); }
  void reject(std::string json) override { record(false, std::move(json)); }

  // The first answer, waiting for it up to a few seconds.
  std::optional<Recorded> wait() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so an answer that came before this call is found at
    // once. Running out of time gives nothing, which callers report as a test failure.
    if (!changed_.wait_for(lock, 10s, [&] { return !answers_.empty(); })) return std::nullopt;
    // Returns a copy and leaves the answer in the list, so count() still includes it and a second
    // wait() gives the same one.
    return answers_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  void record(bool resolved, std::string json) {
    std::lock_guard lock(mutex_);
    // Must run on the thread that answers, since the id taken here is how a test tells an at-once
    // command from a task.
    answers_.push_back({resolved, std::move(json), std::this_thread::get_id()});
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Recorded> answers_;
};

// Accepts each message and drops it, for calls that need a channel argument but whose events no
// test reads.
class CountingSink final : public ChannelSink {
 public:
  bool deliver(std::string) override { return true; }
};

// Stands in for the shell: the string "$channel" names a channel, anything else is refused.
Result<EventChannel> open_test_channel(const Json& value, std::string_view) {
  // The refusal has the same form as that of the argument decoders, so a 5 reads "invalid type:
  // integer `5`, expected a channel reference".
  if (value != "$channel") return fail(invalid_type(value, "a channel reference"));
  return EventChannel(std::make_shared<CountingSink>());
}

// Tests that exercise the decoders directly pass a null reply, since nothing answers such a call.
Call make_call(std::string name, std::variant<Json, RawBytes> args, std::shared_ptr<Reply> reply) {
  return Call{std::move(name), std::move(args), std::move(reply), open_test_channel};
}

// Rejections arrive as a JSON string, so expected texts go through the same encoder. Quotes inside
// a text, as in string "12", are then escaped alike on both sides.
std::string json_string(std::string_view text) {
  std::string json;
  write_json_string(json, text);
  return json;
}

std::string not_available(std::string_view name) {
  return json_string("`" + std::string(name) + "` is not available in this build yet");
}

// A method and a URL are enough for a spec to decode. Dropping the method gives the "missing field
// `method`" case below.
const Json kSpec = {{"method", "GET"}, {"url", "http://example.test/"}};
// A plan with each of its lists empty, enough for import_apply to get past decoding.
const Json kPlan = {{"kind", "k"},          {"name", "n"},           {"folders", Json::array()},
                    {"requests", Json::array()}, {"shared", Json::array()}, {"environments", Json::array()},
                    {"order", Json::object()},   {"warnings", Json::array()}};

class DispatcherTest : public ::testing::Test {
 protected:
  struct Sent {
    Handled handled;
    std::shared_ptr<RecordingReply> reply;
  };

  Sent send(std::string name, std::variant<Json, RawBytes> args) {
    // The call and the returned Sent share the reply, so a task can still answer after send() has
    // returned and the test can still read it.
    auto reply = std::make_shared<RecordingReply>();
    const Handled handled = invoke_dispatcher(make_call(std::move(name), std::move(args), reply), context);
    return {handled, reply};
  }

  // Sends a call that must be known and blocks until its answer is there, so the same helper
  // serves at-once commands and tasks.
  Recorded answer(std::string name, std::variant<Json, RawBytes> args) {
    Sent sent = send(std::move(name), std::move(args));
    EXPECT_EQ(sent.handled, Handled::yes);
    auto recorded = sent.reply->wait();
    EXPECT_TRUE(recorded.has_value()) << "no answer";
    // EXPECT_TRUE does not end the test, so a call without an answer yields a placeholder that
    // later comparisons can fail on, instead of reading an empty optional.
    return recorded.value_or(Recorded{false, "<none>", {}});
  }

  // Declared first so that the runtime, and every task in it, ends before the states.
  ManagedStates states{[](std::string) -> Status<> { return ok_unit; }, nullptr};
  Runtime runtime{2, 2};
  DispatchContext context{runtime, states, {}};
};

// Case, spaces and the choice between "-" and "_" all count. An unknown name is reported through
// the return value, and the reply stays untouched.
TEST_F(DispatcherTest, NamesMatchByteForByteOnly) {
  for (const char* name : {"Send_request", "send_request ", " app_ready", "APP_READY", "send-request", "", "nope"}) {
    Sent sent = send(name, Json::object());
    EXPECT_EQ(sent.handled, Handled::no) << '"' << name << '"';
    EXPECT_EQ(sent.reply->count(), 0u) << '"' << name << '"';
  }
  EXPECT_NE(unknown_command_text("frobnicate").find("frobnicate"), std::string::npos);
}

TEST(CommandTable, HasTheSeventyThreeCommandsAndTheTwentyTwoTasks) {
  const std::set<std::string_view> tasks = {
      "send_request", "oauth_token", "ws_connect", "sse_connect", "grpc_describe", "grpc_call",
      "mock_start", "mock_stop", "git_status", "git_log", "git_diff", "git_commit",
      "git_init", "git_pull", "git_push", "git_switch", "git_remote_add", "git_remote_remove",
      "git_remote_set_url", "git_save_token", "update_check", "update_install"};
  std::set<std::string_view> names;
  std::set<std::string_view> found_tasks;
  for (const CommandInfo& info : command_table()) {
    // The set drops repeated names, so a set as large as the table proves that no name occurs
    // twice.
    names.insert(info.name);
    if (info.task) found_tasks.insert(info.name);
  }
  EXPECT_EQ(command_table().size(), 73u);
  EXPECT_EQ(names.size(), 73u);
  EXPECT_EQ(found_tasks, tasks);
}

// At-once commands answer on the calling thread before the dispatcher returns; task commands
// decode and answer from their task, so even an argument error arrives from another thread.
TEST_F(DispatcherTest, EveryCommandAnswersOnceAndTasksAnswerFromTheirTask) {
  std::vector<std::pair<CommandInfo, Sent>> calls;
  for (const CommandInfo& info : command_table()) {
    Sent sent = send(std::string(info.name), Json::object());
    // A call that isn't handled gets no answer, so going on would only end in a long wait further
    // down.
    ASSERT_EQ(sent.handled, Handled::yes) << info.name;
    if (!info.task) {
      // Checked straight after the send, without waiting: the answer must already be there when
      // the dispatcher returns.
      ASSERT_EQ(sent.reply->count(), 1u) << info.name;
    }
    calls.emplace_back(info, sent);
  }
  for (auto& [info, sent] : calls) {
    auto recorded = sent.reply->wait();
    ASSERT_TRUE(recorded) << info.name;
    // Tests both directions in one comparison: an at-once command must answer on this thread, and
    // a task must not.
    EXPECT_EQ(recorded->thread == std::this_thread::get_id(), !info.task) << info.name;
  }
  // wait() returns on the first answer. The pause gives a wrong second one time to arrive before
  // the counts are checked.
  std::this_thread::sleep_for(50ms);
  for (auto& [info, sent] : calls) EXPECT_EQ(sent.reply->count(), 1u) << info.name;
}

struct RejectCase {
  std::string name;
  std::variant<Json, RawBytes> args;
  std::string rejection;  // the text inside the rejected JSON string
};

TEST_F(DispatcherTest, RejectsTheFirstArgumentThatDoesNotDecode) {
  // Holds each required argument of send_request in valid form, so a case that changes one key can
  // fail for that key alone.
  const Json full_send = {{"id", "a"}, {"spec", kSpec}, {"variables", Json::object()}, {"onProgress", "$channel"}};
  // Takes the base by value, so each case alters its own copy and full_send stays intact.
  auto with = [](Json base, const std::string& key, Json value) {
    base[key] = std::move(value);
    return base;
  };
  auto without = [](Json base, const std::string& key) {
    base.erase(key);
    return base;
  };
  // Each text names the argument and the command, then the reason. A wrong JSON type is an
  // "invalid type", as with "1000" for code. A number that doesn't fit is an "invalid value", as
  // with port 65536, one more than a u16 can hold.
  const std::vector<RejectCase> cases = {
      {"cancel_request", Json::object(),
       "invalid args `id` for command `cancel_request`: command cancel_request missing required key id"},
      {"cancel_request", Json{{"id", 5}},
       "invalid args `id` for command `cancel_request`: invalid type: integer `5`, expected a string"},
      {"cancel_request", Json{{"id", nullptr}},
       "invalid args `id` for command `cancel_request`: invalid type: null, expected a string"},
      // Arguments that are JSON but not an object have no keys.
      {"cancel_request", Json::array({"a"}),
       "invalid args `id` for command `cancel_request`: command cancel_request missing required key id"},
      {"app_ready", Json("uiMs"),
       "invalid args `uiMs` for command `app_ready`: command app_ready missing required key uiMs"},
      {"cancel_request", RawBytes{R"({"id":"a"})"},
       "invalid args `id` for command `cancel_request`: command cancel_request expected a value for key id but "
       "the IPC call used a bytes payload"},
      {"app_ready", Json{{"uiMs", "12"}},
       "invalid args `uiMs` for command `app_ready`: invalid type: string \"12\", expected f64"},
      {"js_error", Json{{"message", 1}},
       "invalid args `message` for command `js_error`: invalid type: integer `1`, expected a string"},
      {"ws_close", Json{{"id", "w"}, {"code", 70000}},
       "invalid args `code` for command `ws_close`: invalid value: integer `70000`, expected u16"},
      {"ws_close", Json{{"id", "w"}, {"code", "1000"}},
       "invalid args `code` for command `ws_close`: invalid type: string \"1000\", expected u16"},
      {"write_folder", Json{{"root", "/r"}, {"dir", "d"}},
       "invalid args `settings` for command `write_folder`: command write_folder missing required key settings"},
      {"save_settings", Json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"set_order", Json{{"root", "/r"}, {"dir", "d"}, {"names", "x"}},
       "invalid args `names` for command `set_order`: invalid type: string \"x\", expected a sequence"},
      {"import_apply", Json{{"root", "/r"}, {"target", "t"}, {"plan", Json::object()}},
       "invalid args `plan` for command `import_apply`: missing field `kind`"},
      {"to_curl", Json{{"spec", kSpec}, {"variables", Json::object()}, {"runs", Json::array()}},
       "invalid args `runs` for command `to_curl`: invalid type: sequence, expected a map"},
      // Task commands: the same texts, from the task.
      {"send_request", without(full_send, "id"),
       "invalid args `id` for command `send_request`: command send_request missing required key id"},
      // Table order decides, not the order of the keys in the call.
      {"send_request", Json{{"spec", 1}, {"id", 2}},
       "invalid args `id` for command `send_request`: invalid type: integer `2`, expected a string"},
      {"send_request", with(full_send, "spec", Json{{"url", "u"}}),
       "invalid args `spec` for command `send_request`: missing field `method`"},
      {"send_request", with(full_send, "variables", Json{{"a", 1}}),
       "invalid args `variables` for command `send_request`: invalid type: integer `1`, expected a string"},
      {"send_request", with(full_send, "options", 3),
       "invalid args `options` for command `send_request`: invalid type: integer `3`, expected struct SendOptions"},
      {"send_request", with(full_send, "onProgress", 5),
       "invalid args `onProgress` for command `send_request`: invalid type: integer `5`, expected a channel "
       "reference"},
      {"send_request", without(full_send, "onProgress"),
       "invalid args `onProgress` for command `send_request`: command send_request missing required key "
       "onProgress"},
      {"mock_start", Json{{"routes", Json::array()}, {"port", 65536}, {"onHit", "$channel"}},
       "invalid args `port` for command `mock_start`: invalid value: integer `65536`, expected u16"},
      {"git_diff", Json{{"root", "/r"}, {"path", "p"}, {"staged", "yes"}},
       "invalid args `staged` for command `git_diff`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const RejectCase& c : cases) {
    const Recorded recorded = answer(c.name, c.args);
    EXPECT_FALSE(recorded.resolved) << c.rejection;
    // Compares the whole encoded string, so any change of wording in a refusal shows up here.
    EXPECT_EQ(recorded.json, json_string(c.rejection));
  }
}

// A call whose arguments are all acceptable, so the refusal it meets must come from after
// decoding.
struct DecodedCase {
  std::string name;
  std::variant<Json, RawBytes> args;
};

// Optional arguments may be null or left out, and unknown keys are ignored; a command whose
// body this build lacks is still decoded in full before it is refused.
TEST_F(DispatcherTest, DecodesOptionalAndExtraArgumentsThenRefusesMissingBodies) {
  // The optional runs and options are null, while extra and streams are keys the command does not
  // take.
  const Json stream_args = {{"id", "a"},          {"spec", kSpec},          {"variables", {{"x", "1"}}},
                            {"runs", nullptr},    {"options", nullptr},     {"onEvent", "$channel"},
                            {"extra", {1, 2, 3}}, {"streams", "not here"}};
  // mock_stop is given a bare number and update_check raw bytes. They take no arguments, so the
  // form of the payload must not matter.
  const std::vector<DecodedCase> cases = {
      {"sse_connect", stream_args},
      {"openapi_sync", Json{{"root", "/r"}, {"dir", "d"}, {"text", "t"}, {"env", nullptr}}},
      {"export_collection", Json{{"root", "/r"}, {"dir", "d"}, {"format", "f"}, {"path", "p"}}},
      {"ws_close", Json{{"id", "w"}, {"code", nullptr}, {"reason", nullptr}}},
      {"ws_connect", Json{{"id", "w"}, {"spec", kSpec}, {"variables", Json::object()}, {"wsOptions", nullptr},
                          {"onEvent", "$channel"}}},
      {"grpc_describe", Json{{"spec", kSpec}, {"variables", Json::object()}}},
      {"import_apply", Json{{"root", "/r"}, {"target", "t"}, {"plan", kPlan}}},
      {"mock_stop", Json(7)},
      {"update_check", RawBytes{"\x01\x02"}},
  };
  for (const DecodedCase& c : cases) {
    const Recorded recorded = answer(c.name, c.args);
    EXPECT_FALSE(recorded.resolved) << c.name;
    // A decoding error would read "invalid args ...", so this text shows that decoding got
    // through.
    EXPECT_EQ(recorded.json, not_available(c.name));
  }
}

TEST(ArgDecoders, OptionalKindsTakeAbsentAndNullAlike) {
  // The first round leaves the keys out and the second sets them to null. Both must give the same
  // defaults: 1000 for the close code, rename for the conflict policy and no value for the runs.
  for (const Json& args : {Json::object(), Json{{"code", nullptr}, {"conflict", nullptr}, {"runs", nullptr}}}) {
    const Call call = make_call("ws_close", args, nullptr);
    EXPECT_EQ(decode_close_code_arg(ArgRequest(call, "code")).value(), 1000);
    EXPECT_EQ(decode_conflict_policy_arg(ArgRequest(call, "conflict")).value(), ConflictPolicy::rename);
    EXPECT_FALSE(decode_runs_arg(ArgRequest(call, "runs")).value().has_value());
  }
  // Values that are present must win over the defaults checked above.
  const Call call = make_call("ws_close", Json{{"code", 4000}, {"conflict", "skip"}}, nullptr);
  EXPECT_EQ(decode_close_code_arg(ArgRequest(call, "code")).value(), 4000);
  EXPECT_EQ(decode_conflict_policy_arg(ArgRequest(call, "conflict")).value(), ConflictPolicy::skip);
  // A JSON value must be present, but may be null.
  const Call with_null = make_call("save_settings", Json{{"settings", nullptr}}, nullptr);
  EXPECT_TRUE(decode_json_arg(ArgRequest(with_null, "settings")).value().is_null());
}

// The runtime drops a task queued behind a busy worker when it shuts down; the call still
// gets its one answer.
TEST(DispatcherShutdown, ATaskDroppedByItsRuntimeStillAnswers) {
  // Declared outside the block so that the states outlive the runtime and its tasks. The reply
  // stands outside too, because it is read after the runtime has gone.
  ManagedStates states{[](std::string) -> Status<> { return ok_unit; }, nullptr};
  auto reply = std::make_shared<RecordingReply>();
  {
    Runtime runtime{1, 1};
    DispatchContext context{runtime, states, {}};
    // Reaches the io_context behind the runtime's executor, so that the blocking task can see when
    // it has been stopped.
    auto& io = static_cast<boost::asio::io_context&>(
        boost::asio::query(runtime.executor(), boost::asio::execution::context));
    std::promise<void> worker_busy;
    runtime.spawn([&]() -> Task<void> {
      // Signals from inside the task, which proves that the worker has picked it up.
      worker_busy.set_value();
      while (!io.stopped()) std::this_thread::sleep_for(1ms);
      co_return;
    });
    // Without this wait git_log could be queued first and run normally, and the test would not
    // reach the dropped-task path.
    worker_busy.get_future().wait();
    ASSERT_EQ(invoke_dispatcher(make_call("git_log", Json{{"root", "/r"}}, reply), context), Handled::yes);
    // The blocking task ends once the io_context is stopped, so shutdown has to stop it before
    // waiting for the worker. By then git_log is still queued and has not started.
    runtime.shutdown();
  }
  const auto recorded = reply->wait();
  ASSERT_TRUE(recorded);
  EXPECT_FALSE(recorded->resolved);
  // The call was accepted, so its caller is owed an answer although the command did not run. It
  // comes as a rejection that names the command.
  EXPECT_EQ(recorded->json, json_string("`git_log` was stopped before it answered"));
  EXPECT_EQ(reply->count(), 1u);
}

// A send that runs until it is aborted, registered the way send_request registers its task.
struct RunningSend {
  JoinHandle<void> handle;
  // Shared with the completion callback, so the promise stays alive until it is set even if this
  // object goes first.
  std::shared_ptr<std::promise<bool>> aborted = std::make_shared<std::promise<bool>>();
};

RunningSend start_send(Runtime& runtime) {
  // An hour is far longer than the test runs, so the task ends in time only if it is aborted.
  RunningSend send{runtime.spawn([]() -> Task<void> { co_await sleep_for(1h); })};
  // Reports how the task ended: true when it was aborted, false for any other outcome.
  send.handle.on_complete([aborted = send.aborted](TaskOutcome<void> outcome) { aborted->set_value(outcome.is_aborted()); });
  return send;
}

TEST_F(DispatcherTest, CancelRequestAbortsTheRegisteredSendOnce) {
  RunningSend send = start_send(runtime);
  states.inflight->insert("run", send.handle.abort_handle());

  // Keys named like the states are plain, ignored arguments.
  const Json decoy = {{"id", "other"}, {"inflight", {{"run", true}}}, {"sockets", 1}, {"calls", 1}};
  // The id "other" is not registered, so nothing is cancelled. The check after it shows that the
  // key "run" inside the decoy did not reach the real send.
  EXPECT_EQ(answer("cancel_request", decoy).json, "false");
  EXPECT_FALSE(send.handle.abort_handle().is_finished());

  EXPECT_EQ(answer("cancel_request", Json{{"id", "run"}}).json, "true");
  auto aborted = send.aborted->get_future();
  // The answer can come before the task has finished ending, so the outcome is awaited with a
  // limit.
  ASSERT_EQ(aborted.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(aborted.get());
  // The first cancel used up the entry, so a repeat finds nothing to abort.
  EXPECT_EQ(answer("cancel_request", Json{{"id", "run"}}).json, "false");
}

TEST_F(DispatcherTest, SseCloseStopsTheStreamAndForgetsIt) {
  auto [sender, receiver] = make_channel<SseStop>();
  // The map now holds the sender, so removing the entry is what ends the channel on the receiver's
  // side.
  states.streams->insert("s", std::move(sender));

  // Closing an unknown id is answered like a successful close, and the stream that is registered
  // stays.
  EXPECT_EQ(answer("sse_close", Json{{"id", "unknown"}}).json, "null");
  EXPECT_TRUE(states.streams->contains("s"));

  const Recorded closed = answer("sse_close", Json{{"id", "s"}});
  EXPECT_TRUE(closed.resolved);
  EXPECT_EQ(closed.json, "null");
  EXPECT_FALSE(states.streams->contains("s"));
  // The stop message must be sent before the sender is dropped. The receiver gets it first and
  // then sees the end of the channel.
  EXPECT_TRUE(receiver.try_recv().has_value());
  EXPECT_TRUE(receiver.is_ended());
}

TEST_F(DispatcherTest, GrpcEndEndsTheClientStreamAndKeepsTheCall) {
  auto [sender, receiver] = make_channel<GrpcInput>();
  states.calls->insert("g", std::move(sender));

  EXPECT_EQ(answer("grpc_end", Json{{"id", "unknown"}}).json, "null");
  EXPECT_EQ(answer("grpc_end", Json{{"id", "g"}}).json, "null");
  EXPECT_EQ(answer("grpc_end", Json{{"id", "g"}}).json, "null");
  EXPECT_TRUE(states.calls->contains("g"));
  // Two of the three calls named "g", so exactly two end messages are queued. The unknown id added
  // none.
  EXPECT_EQ(receiver.try_recv(), GrpcInput(GrpcEndOfStream{}));
  EXPECT_EQ(receiver.try_recv(), GrpcInput(GrpcEndOfStream{}));
  EXPECT_FALSE(receiver.try_recv().has_value());

  // Cancelling queues a cancel message and lets go of the sender. The grpc_end that follows still
  // answers null but adds nothing, so the receiver sees the cancel and then the end.
  states.calls->cancel("g");
  EXPECT_EQ(answer("grpc_end", Json{{"id", "g"}}).json, "null");
  EXPECT_EQ(receiver.try_recv(), GrpcInput(GrpcCancel{}));
  EXPECT_TRUE(receiver.is_ended());
}

}  // namespace
}  // namespace halvero::app
