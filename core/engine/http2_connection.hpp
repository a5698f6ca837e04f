// An HTTP/2 client connection over a ByteStream (TLS that selected "h2", or plain TCP with prior
// knowledge), carrying any number of concurrent streams. One driver task per connection does
// every read and write of the socket and owns the protocol state; the handles below only queue
// commands for it and wait for what it delivers, so they may be used from any task.
//
// The connection lives while any handle to it (the connection or one of its streams) is alive.
// When the last one is dropped, or close() is called, the driver ends and the socket closes; a
// body that was not read to its end is not drained first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/channel.hpp"
#include "core/engine/exchange.hpp"
#include "core/engine/hop_connect.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

// Why a stream (or the whole connection) did not complete.
struct Http2Failure {
  enum class Kind {
    refused,    // the connection was closed or shutting down: the stream was never started
    closed,     // the peer ended the connection before the stream completed
    io,         // reading from or writing to the connection failed (a reset included)
    reset,      // the peer reset the stream (RST_STREAM)
    goaway,     // the peer's GOAWAY ended the stream
    protocol,   // one side broke the protocol
    cancelled,  // this side cancelled the stream
  };
  Kind kind = Kind::protocol;
  std::uint32_t error_code = 0;  // the HTTP/2 error code of a reset, a GOAWAY or a protocol error
  std::string description;       // "http2 error", "connection closed before message completed", ...
  std::optional<std::string> cause;
  bool timed_out = false;  // the socket reported a timeout

  // The description, then ": " and the cause when there is one.
  std::string message() const;
};

// The request head of one stream. Header names are sent in lower case; the pseudo-headers come
// from the four fields, so the list must not hold connection-specific headers or Host.
struct Http2Request {
  std::string method;
  std::string scheme;     // "https" or "http"
  std::string authority;  // host[:port]
  std::string path;       // path and query
  HeaderList headers;
};

// A final response head (informational 1xx heads are skipped): the status and the headers in
// the order received, names in lower case.
struct Http2ResponseHead {
  std::uint16_t status = 0;
  std::vector<ReceivedHeader> headers;
};

namespace http2_detail {
struct ConnectionShared;
struct Command;
struct StreamEvent;
}  // namespace http2_detail

// One request and its response. Move-only; one task at a time reads it. Dropping it before the
// stream completed resets the stream with CANCEL.
class Http2Stream {
 public:
  Http2Stream(Http2Stream&&) noexcept;
  Http2Stream& operator=(Http2Stream&&) noexcept;
  ~Http2Stream();

  // The final response head. Fails with the stream's failure (or the connection's) when it ends
  // before a head arrived.
  Task<Result<Http2ResponseHead, Http2Failure>> response_head();
  // The next chunk of the response body, or nullopt once the peer ended the stream (its
  // trailers are then in trailers()). Handing a chunk out gives its bytes back to the
  // flow-control windows, so a reader that stops reading stops the peer. Fails as
  // response_head does, also after some chunks.
  Task<Result<std::optional<std::string>, Http2Failure>> next_data();
  // As next_data, without joining the chunks: waits for one, then hands it and every chunk that
  // has arrived behind it to `take`, one by one as they came (DATA frames of 16 KiB on a large
  // body). True when chunks were taken, false once the peer ended the stream.
  Task<Result<bool, Http2Failure>> next_data_to(const std::function<void(std::string_view)>& take);
  // The trailers the peer sent, once next_data() gave nullopt; empty otherwise.
  const std::vector<ReceivedHeader>& trailers() const { return trailers_; }

  // Streamed request body (a stream opened without a whole body): queues one chunk and waits
  // until it has gone into DATA frames, which the peer's flow-control window paces. Fails when
  // the stream ended or failed before the chunk was sent.
  Task<Status<Http2Failure>> send_data(std::string chunk);
  // Ends the request body after the chunks sent so far. Never fails; a stream that already
  // ended ignores it.
  void end_body();
  // Resets the stream with CANCEL; its readers then fail with a `cancelled` failure. A stream
  // that already ended ignores it.
  void cancel();

 private:
  friend class Http2Connection;
  Http2Stream(std::uint64_t key, std::shared_ptr<http2_detail::ConnectionShared> connection,
              Sender<http2_detail::Command> commands, Receiver<http2_detail::StreamEvent> events);
  // The next event, or the failure that ended the stream without one.
  Task<Result<http2_detail::StreamEvent, Http2Failure>> next_event();
  Http2Failure ended_failure() const;

  std::uint64_t key_ = 0;
  std::shared_ptr<http2_detail::ConnectionShared> connection_;
  std::optional<Sender<http2_detail::Command>> commands_;
  std::optional<Receiver<http2_detail::StreamEvent>> events_;
  // An event taken from the channel while gathering data that was not data itself.
  std::unique_ptr<http2_detail::StreamEvent> held_;
  std::optional<Http2ResponseHead> head_;
  std::vector<ReceivedHeader> trailers_;
  bool ended_ = false;
};

// A handle to one HTTP/2 connection. Copies share the connection.
class Http2Connection {
 public:
  // Takes the stream over, sends the client preface and an empty SETTINGS frame (every
  // setting at the library's default), and starts the connection's driver task on the
  // awaiting task's runtime. Every write the connection makes, its own frames included, is
  // recorded in `clock` when one is given. Fails with a `closed` or `io` failure when the
  // preface cannot be written, or a `protocol` failure when the session cannot be set up.
  static Task<Result<Http2Connection, Http2Failure>> open(ByteStream stream, std::shared_ptr<WriteClock> clock);

  // Whether a new stream can be opened now: false once the connection ended or the peer sent
  // GOAWAY. Does not wait.
  bool can_open_stream() const;

  // Starts one stream. With `whole_body` the request body is that text (none when empty) and
  // ends with it; without, the body is streamed through send_data and end_body. Never fails
  // itself: a connection that cannot take the stream makes its reads fail with a `refused`
  // failure.
  Http2Stream open_stream(Http2Request request, std::optional<std::string> whole_body);

  // Ends the connection at once: the driver stops, the socket closes, and every stream still
  // running fails with a `closed` failure.
  void close();

 private:
  struct Handle;
  explicit Http2Connection(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<Handle> handle_;
};

}  // namespace halvero
