/*
 * Checks the HTTP/2 client connection against real servers over loopback sockets: streams side by
 * side, flow control, trailers, and the ways a stream can end early. A test starts a peer and a
 * runtime, then runs one coroutine that connects, opens streams on the connection, and awaits the
 * response head before the body. What the client saw comes back as the coroutine's value and is
 * checked on the test's thread. What the peer saw is read from the scripted server's output lines,
 * whose order the tests rely on.
 */
#include "core/engine/http2_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/send_options.hpp"
#include "core/url/url.hpp"
#include "tests/core/engine/http2_peers.hpp"
#include "tests/core/run_task.hpp"

namespace halvero {
namespace {

using namespace std::chrono_literals;
using test::Docroot;
// The failure is plain text, so a step that goes wrong inside a coroutine can travel out through
// co_return and be printed by the test. gtest's ASSERT macros cannot do that job there, because
// they expand to a plain return, which a coroutine may not contain.
template <class T>
using Checked = Result<T, std::string>;

// Runs a coroutine as a task on `runtime` and waits for its value; the big body takes a while
// under the sanitizers, so a task gets a minute.
template <class Make>
auto run(Runtime& runtime, Make make) {
  // Blocks the calling thread until the task ends, which is why the test coroutines can capture
  // the test's locals by reference.
  return test::run_task(runtime, std::move(make), 60s);
}

std::string authority(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// An HTTP/2 connection to 127.0.0.1: TLS that selected h2, or cleartext with prior knowledge.
Task<Checked<Http2Connection>> connect(std::uint16_t port, bool tls) {
  // The recorder, options and URL are locals of the coroutine, so they live in its frame and stay
  // valid while connect_hop is suspended.
  PhaseRecorder recorder(ignore_progress());
  recorder.reset();
  SendOptions options = default_send_options();
  options.caCertPath = test::pki().path("ca.pem");
  auto url = Url::parse(std::string(tls ? "https://" : "http://") + authority(port) + "/");
  if (!url) co_return fail(std::string("bad url"));
  auto hop = co_await connect_hop(*url, options, recorder);
  if (!hop) co_return fail(hop.error().message);
  // Only TLS negotiates the protocol. In cleartext there is nothing to select, so the connection
  // is opened as HTTP/2 without asking.
  if (tls && !hop->use_http2) co_return fail(std::string("the server did not select h2"));
  // The stream is moved out of the hop, which must not be used for I/O afterwards.
  auto connection = co_await Http2Connection::open(std::move(hop->stream), nullptr);
  if (!connection) co_return fail(connection.error().message());
  co_return std::move(*connection);
}

Http2Request request(const std::string& method, bool tls, std::uint16_t port, const std::string& path) {
  return Http2Request{method, tls ? "https" : "http", authority(port), path, {}};
}

// The rest of the body, or the failure that ended it.
Task<Result<std::string, Http2Failure>> read_body(Http2Stream& stream) {
  // next_data has three outcomes: a failure, an empty optional at the normal end, or a chunk. The
  // failure has to be tested first, since the optional exists only in a successful result. On
  // failure the bytes gathered so far are dropped, so a test that needs their count has to loop
  // itself. The stream is taken by reference and must outlive the awaited task.
  std::string body;
  for (;;) {
    auto chunk = co_await stream.next_data();
    if (!chunk) co_return fail(std::move(chunk).error());
    if (!*chunk) co_return body;
    body += **chunk;
  }
}

TEST(Http2Connection, CarriesConcurrentStreamsOnOneConnection) {
  for (const bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "tls" : "prior knowledge");
    auto server = test::start_nghttpd(tls);
    ASSERT_TRUE(server->ready()) << server->log();
    Runtime runtime(2, 2);
    auto bodies = run(runtime, [&]() -> Task<Checked<std::vector<std::string>>> {
      auto connection = co_await connect(server->port(), tls);
      if (!connection) co_return fail(connection.error());
      std::vector<Http2Stream> streams;
      // All eight streams are opened before any head is awaited, so they are in progress together
      // on the one connection.
      for (int i = 0; i < 8; ++i) {
        streams.push_back(connection->open_stream(
            request("GET", tls, server->port(), "/small-" + std::to_string(i) + ".txt"), std::string()));
      }
      // The last one first: no stream waits for an earlier one to be read.
      std::vector<std::string> bodies(streams.size());
      // Counts down with an unsigned index: the test sees 8 and the body runs with 7, and so on to
      // 0, where the loop stops. A condition of i >= 0 would always hold and the index would wrap.
      for (std::size_t i = streams.size(); i-- > 0;) {
        auto head = co_await streams[i].response_head();
        if (!head) co_return fail(head.error().message());
        if (head->status != 200) co_return fail("status " + std::to_string(head->status));
        auto body = co_await read_body(streams[i]);
        if (!body) co_return fail(body.error().message());
        // Stored by stream index, not by reading order, so a body delivered to the wrong stream
        // shows up in the comparison below.
        bodies[i] = std::move(*body);
      }
      co_return bodies;
    });
    ASSERT_TRUE(bodies.ok()) << bodies.error();
    for (int i = 0; i < 8; ++i) EXPECT_EQ((*bodies)[i], Docroot::small_body(i)) << i;
  }
}

TEST(Http2Connection, StreamsABodyBothWaysChunkByChunkWithTrailers) {
  test::H2ScriptServer server("echo", false);
  Runtime runtime(2, 2);
  auto seen = run(runtime, [&]() -> Task<Checked<std::vector<std::string>>> {
    auto connection = co_await connect(server.port(), false);
    if (!connection) co_return fail(connection.error());
    // With std::nullopt as the body the request stays open after its head: the pieces follow
    // through send_data, and end_body finishes it.
    auto stream = connection->open_stream(request("POST", false, server.port(), "/echo"), std::nullopt);
    // The head comes while the request body is still open.
    auto head = co_await stream.response_head();
    if (!head) co_return fail(head.error().message());
    std::vector<std::string> seen;
    // Works in lockstep: a piece is sent only after the echo of the one before has been taken, so
    // echoes cannot merge into one chunk and the three entries stay separate.
    for (const char* piece : {"one", "two", "three"}) {
      auto sent = co_await stream.send_data(piece);
      if (!sent) co_return fail(sent.error().message());
      auto echoed = co_await stream.next_data();
      if (!echoed || !*echoed) co_return fail(std::string("no echo of ") + piece);
      seen.push_back(**echoed);
    }
    // The end of the request body lets the echo finish. The trailers are read only after next_data
    // has reported the end, as they follow the last data on the wire.
    stream.end_body();
    auto end = co_await stream.next_data();
    if (!end || *end) co_return fail(std::string("the stream did not end"));
    for (const auto& [name, value] : stream.trailers()) seen.push_back(name + "=" + value);
    co_return seen;
  });
  ASSERT_TRUE(seen.ok()) << seen.error();
  const std::vector<std::string> expected{"one", "two", "three", "x-chunks=3"};
  EXPECT_EQ(*seen, expected);
}

TEST(Http2Connection, AReaderThatStopsReadingHoldsThePeerBack) {
  // 4u << 20 is 4194304 bytes, twice the 2097152 that the stream's window admits, so the server
  // cannot finish unless the reader gives window back.
  test::H2ScriptServer server("big", false, 4u << 20);
  Runtime runtime(2, 2);
  // Both handles live outside the coroutine, so the stream stays open and unread between the two
  // runs. Declared after the runtime, they are also destroyed before it.
  std::optional<Http2Connection> connection;
  std::optional<Http2Stream> stream;
  auto opened = run(runtime, [&]() -> Task<Checked<Unit>> {
    auto connected = co_await connect(server.port(), false);
    if (!connected) co_return fail(connected.error());
    connection.emplace(std::move(*connected));
    stream.emplace(connection->open_stream(request("GET", false, server.port(), "/"), std::string()));
    auto head = co_await stream->response_head();
    if (!head) co_return fail(head.error().message());
    co_return ok_unit;
  });
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(server.next_line(), "request /");
  // Nothing was taken, so no window came back: the stream's 2 MiB, then a stop that lasts.
  EXPECT_EQ(server.next_line(), "blocked 2097152");
  EXPECT_EQ(server.line_within(300ms), std::nullopt);
  // Reading returns window to the server, which can then send the remaining 2 MiB.
  auto body = run(runtime, [&]() -> Task<Result<std::string, Http2Failure>> { co_return co_await read_body(*stream); });
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(body->size(), 4u << 20);
  EXPECT_EQ(server.next_line(), "done 4194304");
  // The last handles gone, the connection closes.
  stream.reset();
  // Both handles have to go before the next line is awaited, since the server reports the close
  // only once neither keeps the connection alive.
  connection.reset();
  EXPECT_EQ(server.next_line(), "closed 4194304");
}

TEST(Http2Connection, DroppingTheHandlesClosesTheConnectionWithoutDraining) {
  test::H2ScriptServer server("big", true, Docroot::kBigBytes);
  Runtime runtime(2, 2);
  // Here the connection and stream are locals of the coroutine, so finishing it drops both with
  // the body unread. Had the client drained the body on the way out, the server's count would pass
  // 2097152.
  auto opened = run(runtime, [&]() -> Task<Checked<int>> {
    auto connection = co_await connect(server.port(), true);
    if (!connection) co_return fail(connection.error());
    auto stream = connection->open_stream(request("GET", true, server.port(), "/"), std::string());
    auto head = co_await stream.response_head();
    if (!head) co_return fail(head.error().message());
    co_await sleep_for(200ms);  // time for more to come, had any window been given back
    co_return head->status;
  });
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(server.next_line_starting("closed"), "closed 2097152");  // the stream's window, no more
}

TEST(Http2Connection, CancellingResetsTheStreamWithCancel) {
  test::H2ScriptServer server("big", false, 4u << 20);  // more than one window: still running
  Runtime runtime(2, 2);
  auto failure = run(runtime, [&]() -> Task<Checked<Http2Failure>> {
    auto connection = co_await connect(server.port(), false);
    if (!connection) co_return fail(connection.error());
    auto stream = connection->open_stream(request("GET", false, server.port(), "/"), std::string());
    auto head = co_await stream.response_head();
    if (!head) co_return fail(head.error().message());
    stream.cancel();
    // Chunks that were already received are read and discarded until the failure appears. A normal
    // end would mean that the cancel had no effect.
    auto body = co_await read_body(stream);  // what arrived before the reset may still come first
    if (body) co_return fail(std::string("the body ended after a cancel"));
    co_return std::move(body).error();
  });
  ASSERT_TRUE(failure.ok()) << failure.error();
  EXPECT_EQ(failure->kind, Http2Failure::Kind::cancelled);
  EXPECT_EQ(failure->message(), "http2 error: stream cancelled");
  EXPECT_EQ(server.next_line_starting("reset"), "reset 8");  // CANCEL
}

TEST(Http2Connection, ClosingEndsTheConnectionAndItsStreams) {
  test::H2ScriptServer server("big", false, 1u << 20);
  Runtime runtime(2, 2);
  // Kept outside the coroutine so that the handle outlives the run. The stream is a local, and its
  // failure is collected before it goes.
  std::optional<Http2Connection> connection;
  auto failure = run(runtime, [&]() -> Task<Checked<Http2Failure>> {
    auto connected = co_await connect(server.port(), false);
    if (!connected) co_return fail(connected.error());
    connection.emplace(std::move(*connected));
    auto stream = connection->open_stream(request("GET", false, server.port(), "/"), std::string());
    auto head = co_await stream.response_head();
    if (!head) co_return fail(head.error().message());
    connection->close();
    auto body = co_await read_body(stream);
    if (body) co_return fail(std::string("the body ended after a close"));
    co_return std::move(body).error();
  });
  ASSERT_TRUE(failure.ok()) << failure.error();
  EXPECT_EQ(failure->kind, Http2Failure::Kind::closed);
  // The handle is still alive: only close() can have ended the connection.
  EXPECT_FALSE(connection->can_open_stream());
  EXPECT_NO_THROW(server.next_line_starting("closed"));  // throws when the server saw no close
}

TEST(Http2Connection, AGoawayEndsTheStreamAndRefusesNewOnes) {
  test::H2ScriptServer server("goaway", false);
  Runtime runtime(2, 2);
  struct Seen {
    std::size_t body_bytes = 0;
    Http2Failure failure;
    // Starts as true, the opposite of what is expected, so the check below passes only if
    // can_open_stream really answered false.
    bool can_open = true;
    Http2Failure next_failure;
  };
  auto seen = run(runtime, [&]() -> Task<Checked<Seen>> {
    auto connection = co_await connect(server.port(), false);
    if (!connection) co_return fail(connection.error());
    auto stream = connection->open_stream(request("GET", false, server.port(), "/"), std::string());
    auto head = co_await stream.response_head();
    if (!head) co_return fail(head.error().message());
    Seen seen;
    // Loops by hand instead of calling read_body, because the bytes that came before the GOAWAY
    // must be counted as well as the failure kept.
    for (;;) {
      auto chunk = co_await stream.next_data();
      if (!chunk) {
        seen.failure = std::move(chunk).error();
        break;
      }
      if (!*chunk) co_return fail(std::string("the body ended normally"));
      seen.body_bytes += (*chunk)->size();
    }
    seen.can_open = connection->can_open_stream();
    // Opening on a refused connection still returns a stream handle; the refusal appears when its
    // response head is awaited, with the same goaway kind as the first stream's failure.
    auto next = connection->open_stream(request("GET", false, server.port(), "/"), std::string());
    auto next_head = co_await next.response_head();
    if (next_head) co_return fail(std::string("a stream opened after GOAWAY"));
    seen.next_failure = std::move(next_head).error();
    co_return seen;
  });
  ASSERT_TRUE(seen.ok()) << seen.error();
  EXPECT_EQ(seen->body_bytes, 1000u);
  EXPECT_EQ(seen->failure.kind, Http2Failure::Kind::goaway);
  EXPECT_EQ(seen->failure.error_code, 11u);  // ENHANCE_YOUR_CALM
  EXPECT_EQ(seen->failure.message(), "http2 error: GOAWAY from the server with ENHANCE_YOUR_CALM");
  EXPECT_FALSE(seen->can_open);
  EXPECT_EQ(seen->next_failure.kind, Http2Failure::Kind::goaway);
}

}  // namespace
}  // namespace halvero
