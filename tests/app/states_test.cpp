/*
 * Drives the registries that map a session id to a running task or a channel, then the mock
 * server's record and the sign-in state. The channel tests hand the sending half to a registry,
 * call it by id, and read what reached the receiving half with drain. Where a task is involved,
 * outcome_of blocks the test until the task has ended. The registries differ in what a second
 * insert under a used id does: InFlight leaves the old task running, while the channel registries
 * tell the old session to stop.
 */
#include "app/states.hpp"

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace halvero::app {
namespace {

using namespace std::chrono_literals;

// Bridges the task's completion callback to a blocking wait, so a plain test body can check how
// the task ended. It waits for the end but does not cause it: a task that sleeps for long must be
// aborted first.
template <class T>
TaskOutcome<T> outcome_of(JoinHandle<T>& handle) {
  // The callback holds its own share of the promise. If the wait below times out and this function
  // throws, a task that ends later still has a live promise to set.
  auto promise = std::make_shared<std::promise<TaskOutcome<T>>>();
  auto future = promise->get_future();
  handle.on_complete([promise](TaskOutcome<T> outcome) { promise->set_value(std::move(outcome)); });
  // The bound turns a task that hangs into a failed test instead of a test run that never
  // finishes.
  if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the task did not end");
  return future.get();
}

// Everything queued for the receiving session right now.
template <class T>
std::vector<T> drain(Receiver<T>& rx) {
  // Stops at the first empty try_recv and never waits, so each call returns what arrived since the
  // previous one. The tests rely on this to check one step at a time.
  std::vector<T> got;
  while (auto value = rx.try_recv()) got.push_back(std::move(*value));
  return got;
}

// ---- InFlight ----------------------------------------------------------------------------

class InFlightTest : public ::testing::Test {
 protected:
  // Stands in for a request that is still running: it sleeps far longer than outcome_of waits, so
  // within a test it ends by being aborted.
  JoinHandle<void> start_send() {
    return runtime.spawn([]() -> Task<void> { co_await sleep_for(1h); });
  }
  // Declared before inflight, so it is destroyed after it: the abort handles kept in the registry
  // go while the runtime still exists.
  Runtime runtime{2, 1};
  InFlight inflight;
};

// The result of cancel tells whether an entry was found. The first call takes the entry out, so a
// repeat on the same id answers false just like an unknown id.
TEST_F(InFlightTest, CancelAbortsOnceThenKnowsNothing) {
  auto send = start_send();
  inflight.insert("a", send.abort_handle());
  EXPECT_FALSE(inflight.cancel("unknown"));
  EXPECT_TRUE(inflight.cancel("a"));
  EXPECT_FALSE(inflight.cancel("a"));
  // Shows that the abort reached the task itself, not just that the entry is gone.
  EXPECT_TRUE(outcome_of(send).is_aborted());
}

// Entries are matched by id and by task. Without the second check, a send that ends late would
// delete the entry of the newer send under the same id, which could then no longer be cancelled.
TEST_F(InFlightTest, ASecondSendReplacesWithoutAbortingAndTheFirstCannotRemoveIt) {
  auto first = start_send();
  auto second = start_send();
  inflight.insert("id", first.abort_handle());
  inflight.insert("id", second.abort_handle());

  std::this_thread::sleep_for(50ms);  // time enough for a wrong abort to land
  EXPECT_FALSE(first.abort_handle().is_finished());
  // The first send ends and tries to remove its entry: the second's stays.
  EXPECT_FALSE(inflight.remove_if_same("id", first.abort_handle()));
  // True here proves that the refused removal left the second entry in place, and the outcome
  // shows which task it belonged to.
  EXPECT_TRUE(inflight.cancel("id"));
  EXPECT_TRUE(outcome_of(second).is_aborted());

  // The registry lost sight of the first send when it was replaced, so it has to be aborted
  // through its own handle.
  first.abort();
  EXPECT_TRUE(outcome_of(first).is_aborted());
  inflight.insert("id", first.abort_handle());
  // The two handles come from separate abort_handle() calls, yet count as the same because they
  // belong to one task. Having ended does not matter for the match.
  EXPECT_TRUE(inflight.remove_if_same("id", first.abort_handle()));
  EXPECT_FALSE(inflight.cancel("id"));
}

// ---- Session registries ------------------------------------------------------------------

TEST(Streams, CloseSendsExactlyOneStopAndEndsTheChannel) {
  Streams streams;
  auto [tx, rx] = make_channel<SseStop>();
  streams.insert("s", std::move(tx));
  // Closing an id that was never inserted must not disturb the other entries.
  streams.close("unknown");
  EXPECT_TRUE(drain(rx).empty());

  streams.close("s");
  // The stop is queued before the sender is dropped, so it still arrives although the channel has
  // ended.
  EXPECT_EQ(drain(rx).size(), 1u);
  EXPECT_TRUE(rx.is_ended());
  EXPECT_FALSE(streams.contains("s"));
  streams.close("s");  // nothing left to stop
}

TEST(Streams, ANewStreamUnderTheSameIdStopsTheOldOne) {
  Streams streams;
  auto [old_tx, old_rx] = make_channel<SseStop>();
  auto [new_tx, new_rx] = make_channel<SseStop>();
  streams.insert("s", std::move(old_tx));
  streams.insert("s", std::move(new_tx));
  // The old session gets the same treatment as on close: one stop, then the end of its channel.
  // The new channel must stay open and empty.
  EXPECT_EQ(drain(old_rx).size(), 1u);
  EXPECT_TRUE(old_rx.is_ended());
  EXPECT_TRUE(drain(new_rx).empty());
  EXPECT_FALSE(new_rx.is_ended());
}

// Ending the input is just another message in the channel, so it can be repeated and leaves the
// call registered. Cancelling sends its message and then drops the entry, which closes the
// channel.
TEST(GrpcCalls, EndTwiceKeepsTheEntryAndCancelRemovesIt) {
  GrpcCalls calls;
  auto [tx, rx] = make_channel<GrpcInput>();
  calls.insert("c", std::move(tx));
  EXPECT_EQ(calls.send("c", "{\"a\":1}"), SessionSend::sent);
  calls.end("c");
  calls.end("c");
  calls.end("unknown");
  // One channel carries messages and end marks, so they arrive in the order of the calls. The end
  // for the unknown id leaves no trace.
  EXPECT_EQ(drain(rx), (std::vector<GrpcInput>{GrpcMessage{"{\"a\":1}"}, GrpcEndOfStream{}, GrpcEndOfStream{}}));
  EXPECT_TRUE(calls.contains("c"));

  calls.cancel("c");
  EXPECT_EQ(drain(rx), (std::vector<GrpcInput>{GrpcCancel{}}));
  EXPECT_TRUE(rx.is_ended());
  // With the entry gone, end is silently ignored, whereas send reports no_entry to its caller.
  calls.end("c");
  EXPECT_EQ(calls.send("c", "{}"), SessionSend::no_entry);
}

TEST(GrpcCalls, ANewCallUnderTheSameIdCancelsTheOldOne) {
  GrpcCalls calls;
  auto [old_tx, old_rx] = make_channel<GrpcInput>();
  auto [new_tx, new_rx] = make_channel<GrpcInput>();
  calls.insert("c", std::move(old_tx));
  calls.insert("c", std::move(new_tx));
  EXPECT_EQ(drain(old_rx), (std::vector<GrpcInput>{GrpcCancel{}}));
  EXPECT_TRUE(old_rx.is_ended());

  // The call's task has ended: its entry stays, but takes no more input.
  { auto gone = std::move(new_rx); }
  // The moved receiver died at the closing brace above. The result ended means the id is known but
  // nobody listens, as opposed to no_entry for an unknown id.
  EXPECT_EQ(calls.send("c", "{}"), SessionSend::ended);
  calls.end("c");
  EXPECT_TRUE(calls.contains("c"));
}

TEST(Sockets, SendCloseAndReplace) {
  Sockets sockets;
  auto [tx, rx] = make_channel<WsCommand>();
  sockets.insert("w", std::move(tx));
  EXPECT_EQ(sockets.send("w", WsSend{"hi", std::nullopt}), SessionSend::sent);
  EXPECT_EQ(sockets.send("x", WsSend{"hi", std::nullopt}), SessionSend::no_entry);
  // Close queues its code and reason behind the text already sent, so the text is delivered first.
  sockets.close("w", 4000, "bye");
  EXPECT_EQ(drain(rx), (std::vector<WsCommand>{WsSend{"hi", std::nullopt}, WsClose{4000, "bye"}}));
  EXPECT_TRUE(rx.is_ended());

  auto [old_tx, old_rx] = make_channel<WsCommand>();
  auto [new_tx, new_rx] = make_channel<WsCommand>();
  sockets.insert("w", std::move(old_tx));
  sockets.insert("w", std::move(new_tx));
  // A replaced socket is closed with 1000, the WebSocket code for a normal closure, and no reason,
  // since no caller supplied either.
  EXPECT_EQ(drain(old_rx), (std::vector<WsCommand>{WsClose{1000, ""}}));
  EXPECT_TRUE(old_rx.is_ended());
  { auto gone = std::move(new_rx); }
  EXPECT_EQ(sockets.send("w", WsSend{"", std::vector<std::uint8_t>{1, 2}}), SessionSend::ended);
}

// ---- Mock --------------------------------------------------------------------------------

TEST(Mock, ReplacingOrDroppingTheRecordStopsTheServer) {
  LoopThread loop;
  // Held by pointer so that the test can destroy the states midway and watch what that does to the
  // running server.
  auto states = std::make_unique<ManagedStates>([](std::string) -> Status<> { return ok_unit; }, nullptr);
  Mock& mock = *states->mock;
  auto [first_tx, first_rx] = make_oneshot<Unit>();
  auto [second_tx, second_rx] = make_oneshot<Unit>();

  // A coroutine lambda reads its captures from the closure object, not from its own frame. The
  // closure must therefore outlive the task: it is a named local, and outcome_of waits for both
  // tasks before it goes.
  auto start = [&mock](OneshotSender<Unit> stop, std::uint16_t port) -> Task<std::uint16_t> {
    MockAccess access = co_await mock.lock();
    // The earlier record goes before its successor is built. On the first call there is none and
    // this does nothing.
    access.running().reset();
    access.running().emplace(std::move(stop), port);
    co_return access.running()->port();
  };
  auto first = spawn(loop.executor(), start(std::move(first_tx), 8081));
  EXPECT_EQ(outcome_of(first).value(), 8081);
  EXPECT_EQ(first_rx.try_recv(), std::nullopt);

  auto second = spawn(loop.executor(), start(std::move(second_tx), 8082));
  EXPECT_EQ(outcome_of(second).value(), 8082);
  // Nobody sent this stop by hand: giving up the first record was enough to deliver it, while the
  // second server has heard nothing yet.
  EXPECT_EQ(first_rx.try_recv(), Unit{});
  EXPECT_EQ(second_rx.try_recv(), std::nullopt);

  // Destroying the states takes the record with it. The reference mock is not used past this
  // point.
  states.reset();
  EXPECT_EQ(second_rx.try_recv(), Unit{});
}

TEST(Mock, ASecondHolderWaitsForTheFirst) {
  LoopThread loop;
  Mock mock;
  std::vector<std::string> steps;
  // The access is held across the sleep, which gives the other task its chance to run. Without the
  // lock the steps would begin "a in", "b in".
  auto hold = [&mock, &steps](std::string name) -> Task<void> {
    MockAccess access = co_await mock.lock();
    steps.push_back(name + " in");
    co_await sleep_for(5ms);
    steps.push_back(name + " out");
  };
  auto a = spawn(loop.executor(), hold("a"));
  auto b = spawn(loop.executor(), hold("b"));
  EXPECT_TRUE(outcome_of(a).is_finished());
  EXPECT_TRUE(outcome_of(b).is_finished());
  EXPECT_EQ(steps, (std::vector<std::string>{"a in", "a out", "b in", "b out"}));
}

// ---- AuthState ---------------------------------------------------------------------------

class MemoryStore : public TokenStore {
 public:
  // Keeps nothing: loading finds no token, saving drops it and deleting reports success. That is
  // enough here, as the test just compares the store's pointer.
  std::optional<Token> load_token(const std::string&) override { return std::nullopt; }
  void save_token(const std::string&, const Token&) override {}
  Status<> delete_token(const std::string&) override { return ok_unit; }
};

TEST(AuthState, WaitsThreeMinutesAndCopiesShareOneCache) {
  std::vector<std::string> opened;
  auto store = std::make_shared<MemoryStore>();
  // The opener records its address and then fails, so one call proves both that the address
  // arrives and that the error comes back unchanged.
  ManagedStates states(
      [&opened](std::string url) -> Status<> {
        opened.push_back(url);
        return fail("Couldn't open the browser");
      },
      store);
  AuthState copy = *states.auth_ctx;
  EXPECT_EQ(copy.sign_in_wait, 180s);
  EXPECT_EQ(no_sign_in_text(copy.sign_in_wait), "no sign-in after 180 s");
  // Copies must point to the same cache, or a token obtained through one copy would be unknown to
  // the others.
  EXPECT_EQ(copy.token_cache, states.auth_ctx->token_cache);
  EXPECT_EQ(copy.token_cache->store, store);

  auto opened_result = copy.browser_opener("https://example.test/authorize");
  ASSERT_FALSE(opened_result.ok());
  EXPECT_EQ(opened_result.error(), "Couldn't open the browser");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/authorize"}));
}

}  // namespace
}  // namespace halvero::app
