/*
 * Multiplexes HTTP/2 streams over one byte stream with nghttp2. A Driver task owns the socket, the
 * session and the stream records; Http2Connection and Http2Stream are handles that reach it only
 * by queueing Commands, and each stream gets its answers back as StreamEvents on a channel of its
 * own. Bytes read go into the session, whose callbacks turn frames into events, and flush() writes
 * out whatever the session has queued in return. Received data gives its window back only when the
 * reader takes it, so a slow reader holds the server back. ConnectionShared is the one structure
 * both sides touch directly, under its mutex.
 */
#include "core/engine/http2_connection.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>

#include "core/base/text.hpp"

namespace halvero {

namespace http2_detail {

// Lives as long as the driver or a handle holds it, so a handle can still learn why the connection
// ended after the driver is gone. `failure` is filled in by the driver's destructor, in the same
// locked step as `ended`.
struct ConnectionShared {
  std::mutex mutex;
  bool ended = false;                   // the driver has ended
  bool goaway = false;                  // the peer sent GOAWAY: no new stream will be accepted
  bool closed_here = false;             // close() was called
  std::optional<Http2Failure> failure;  // why the connection ended
  std::uint64_t next_key = 1;
};

// The header block that follows the final head, delivered after the body's data.
struct Trailers {
  std::vector<ReceivedHeader> headers;
};
struct EndOfStream {};

// What the driver tells a stream's handle, in arrival order: the head, pieces of the body, perhaps
// trailers, then one EndOfStream or Http2Failure as the last event.
struct StreamEvent {
  std::variant<Http2ResponseHead, std::string, Trailers, EndOfStream, Http2Failure> value;
};

using SentSignal = OneshotSender<Status<Http2Failure>>;

// `whole_body` has three cases: absent means the body follows through SendData and EndBody, an
// empty string means no body, and other text is the complete body.
struct OpenStream {
  std::uint64_t key;
  Http2Request request;
  std::optional<std::string> whole_body;
  Sender<StreamEvent> events;
};
// `sent` is answered once the whole chunk has been copied into DATA frames, or with the failure
// that prevented it.
struct SendData {
  std::uint64_t key;
  std::string chunk;
  SentSignal sent;
};
struct EndBody {
  std::uint64_t key;
};
struct CancelStream {
  std::uint64_t key;
};
// Sent by the reader after it took `bytes` of data, so that the flow-control window can reopen by
// that much.
struct Consumed {
  std::uint64_t key;
  std::size_t bytes;
};
// The stream's handle was destroyed. This is the last command for its key.
struct Dropped {
  std::uint64_t key;
};

struct Command {
  std::variant<OpenStream, SendData, EndBody, CancelStream, Consumed, Dropped> value;
};

}  // namespace http2_detail

namespace {

namespace asio = boost::asio;
using namespace http2_detail;

constexpr std::size_t kReadBufferBytes = 64 * 1024;
// A threshold, not a cap: flush() tests it before adding the next piece, so a batch of 65,000
// bytes still takes one more whole piece.
constexpr std::size_t kWriteBatchBytes = 64 * 1024;
constexpr std::string_view kHttp2Error = "http2 error";
constexpr std::string_view kClosedEarly = "connection closed before message completed";

// For the error codes that travel in RST_STREAM and GOAWAY frames. The library's own negative
// return values go through nghttp2_strerror instead.
std::string code_name(std::uint32_t code) { return nghttp2_http2_strerror(code); }

Http2Failure failure_of(Http2Failure::Kind kind, std::uint32_t code, std::string_view description,
                        std::optional<std::string> cause) {
  Http2Failure failure;
  failure.kind = kind;
  failure.error_code = code;
  failure.description = description;
  failure.cause = std::move(cause);
  return failure;
}

Http2Failure closed_early(std::optional<std::string> cause = std::nullopt) {
  return failure_of(Http2Failure::Kind::closed, NGHTTP2_NO_ERROR, kClosedEarly, std::move(cause));
}

// A read or write error of the socket. A TLS peer that closes without close_notify has only
// ended the connection; anything else (a reset included) is a network failure.
Http2Failure socket_failure(const std::error_code& error) {
  // Converted to std::error_code once, since the stream's errors arrive in that type and the
  // comparison needs both sides alike.
  static const std::error_code truncated = boost::system::error_code(asio::ssl::error::stream_truncated);
  if (error == truncated) return closed_early();
  Http2Failure failure = failure_of(Http2Failure::Kind::io, NGHTTP2_NO_ERROR, "connection error", error.message());
  failure.timed_out = error == std::errc::timed_out;
  return failure;
}

// A piece of request body waiting for DATA frames, and who waits for it to go.
struct OutChunk {
  // `offset` counts the bytes already copied into frames. `sent` is empty for a body given whole
  // at the start, since nobody waits for it.
  std::string data;
  std::size_t offset = 0;
  std::optional<SentSignal> sent;
};

// The driver's side of one stream. A stream that is not finished keeps its record while the
// library knows it, even after its handle is gone, since the library holds a pointer to it.
struct StreamRecord {
  StreamRecord(std::uint64_t key_, Sender<StreamEvent> events_) : key(key_), events(std::move(events_)) {}

  // `key` is this program's own name for the stream and exists from open_stream() on; `id` is the
  // protocol's number, known only after the request was submitted.
  std::uint64_t key;
  std::int32_t id = 0;  // 0 until submitted
  Sender<StreamEvent> events;
  bool handle_alive = true;
  // `closed` and `finished` are independent: a response can end while the request body is still
  // going out, which leaves a stream finished but not yet closed.
  bool closed = false;     // the library closed the stream (or it was never opened)
  bool finished = false;   // the end or a failure went to the handle
  bool head_seen = false;  // the final head went to the handle
  bool cancelled = false;
  std::optional<std::uint32_t> reset_code;  // RST_STREAM received
  std::uint64_t unconsumed = 0;             // delivered bytes the handle has not taken yet
  std::deque<OutChunk> out;
  bool end_requested = false;
  bool deferred = false;  // the body's reader told the library to wait for data
  // The header block being received.
  std::uint16_t block_status = 0;
  // Reused for each header block of the stream: informational heads, the final head and the
  // trailers.
  std::vector<ReceivedHeader> block;
};

// The client's windows: 2 MiB for each stream (announced in the first SETTINGS frame) and 5 MiB
// for the connection (a WINDOW_UPDATE right after it). With the protocol's 64 KiB a large body
// waited on a window update every 64 KiB. Everything else is the protocol's default.
constexpr std::int32_t kStreamWindow = 2 * 1024 * 1024;
// Set on stream 0, which stands for the connection as a whole. From the protocol's 65,535 bytes
// the update adds 5,242,880 - 65,535 = 5,177,345.
constexpr std::int32_t kConnectionWindow = 5 * 1024 * 1024;
constexpr std::array<nghttp2_settings_entry, 1> kSettings{{{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}}};

// The only code that touches the session and the socket. The library keeps `this` as its callback
// argument, so a Driver must stay at one address; it is neither copied nor moved. Its members
// carry no lock because both loops run within one task and interleave only at their awaits, while
// state shared with handles sits in shared_. Call setup_error() first, then flush() for the
// opening frames, then run().
class Driver {
 public:
  Driver(ByteStream stream, std::shared_ptr<WriteClock> clock)
      : stream_(std::move(stream)),
        clock_(std::move(clock)),
        shared_(std::make_shared<ConnectionShared>()),
        read_buffer_(kReadBufferBytes) {
    // Both start as null so that the cleanup at the end works whichever allocation failed. Errors
    // go to setup_error_ rather than being thrown, and open() checks it before anything else.
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_option* option = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&option) != 0) {
      setup_error_ = "out of memory";
    } else {
      nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Driver::on_begin_headers);
      nghttp2_session_callbacks_set_on_header_callback(callbacks, &Driver::on_header);
      nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Driver::on_frame_recv);
      nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Driver::on_data_chunk);
      nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Driver::on_stream_close);
      nghttp2_session_callbacks_set_error_callback2(callbacks, &Driver::on_error);
      // Window updates follow what the streams' readers take, not what arrives.
      nghttp2_option_set_no_auto_window_update(option, 1);
      // This and the two submissions below only queue work inside the session. Nothing reaches the
      // socket before the first flush().
      const int created = nghttp2_session_client_new2(&session_, callbacks, this, option);
      if (created != 0) {
        // Keeps the destructor from deleting a session that was not created.
        session_ = nullptr;
        setup_error_ = nghttp2_strerror(created);
      } else if (const int queued = nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, kSettings.data(),
                                                            kSettings.size());
                 queued != 0) {
        setup_error_ = nghttp2_strerror(queued);
      } else if (const int widened =
                     nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
                 widened != 0) {
        setup_error_ = nghttp2_strerror(widened);
      }
    }
    // The session took copies of the callbacks and options, so both can go here on success as well
    // as on failure.
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
  }

  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Whatever way the driver ends (its loops returned, it was aborted, its runtime shut down),
  // the handles learn why and every stream still running fails.
  ~Driver() {
    // Computed before the lock is taken: end_failure() locks the same mutex, which is not
    // recursive.
    const Http2Failure reason = end_failure();
    {
      std::lock_guard lock(shared_->mutex);
      shared_->ended = true;
      if (!shared_->failure) shared_->failure = reason;
    }
    // Runs after the reason is stored, so a handle that finds its channel closed can already read
    // it. Streams that have finished keep their result; the others get this failure as their last
    // event.
    for (auto& [key, record] : records_) fail_stream(*record, reason);
    // Happens while records_ still exists, because the session's streams hold pointers to the
    // records.
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  const std::optional<std::string>& setup_error() const { return setup_error_; }
  const std::optional<Http2Failure>& failure() const { return failure_; }
  const std::shared_ptr<ConnectionShared>& shared() const { return shared_; }

  // Writes everything the session has to send. False once the connection cannot be written
  // to, or the session failed; failure() then says why. A second caller while a write is
  // running returns at once: the running one picks up what was queued meanwhile.
  Task<bool> flush() {
    // Only one write may be in flight, or frames of two batches could mix on the wire. The answer
    // here reflects the failures known so far, not the outcome of the running write.
    if (writing_) co_return failure_ == std::nullopt;
    writing_ = true;
    // Clears the flag on every way out, including an exception thrown out of an await; a flag left
    // set would turn each later flush() into a no-op.
    struct Done {
      bool& writing;
      ~Done() { writing = false; }
    } done{writing_};
    // After each batch the session is asked again, and only an empty answer ends the loop. That is
    // what lets a second caller return early: frames it queued during the write are picked up
    // here.
    for (;;) {
      write_buffer_.clear();
      while (write_buffer_.size() < kWriteBatchBytes) {
        const std::uint8_t* data = nullptr;
        // The returned pointer is valid only until the next call into the session, so the bytes
        // are copied before more are requested. Request bodies are pulled in during this call,
        // through read_body().
        const ssize_t produced = nghttp2_session_mem_send(session_, &data);
        if (produced < 0) {
          note_failure(failure_of(Http2Failure::Kind::protocol, NGHTTP2_INTERNAL_ERROR, kHttp2Error,
                                  nghttp2_strerror(static_cast<int>(produced))));
          co_return false;
        }
        if (produced == 0) break;
        write_buffer_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(produced));
      }
      if (write_buffer_.empty()) co_return true;
      std::span<const char> rest(write_buffer_);
      // A write may take only part: if 20,000 of 65,000 bytes go out, the next round offers the
      // remaining 45,000.
      while (!rest.empty()) {
        auto written = co_await stream_.write_some(rest);
        if (!written) {
          note_failure(socket_failure(written.error()));
          co_return false;
        }
        if (clock_) clock_->record_write(*written, MonotonicClock::now());
        rest = rest.subspan(*written);
      }
    }
  }

  // The loops run side by side, and the first to return cancels the other. `commands` lives in
  // this coroutine's frame, which is why command_loop() can hold a reference to it.
  Task<void> run(Receiver<Command> commands) {
    using namespace asio::experimental::awaitable_operators;
    auto reading = read_loop();
    auto commanding = command_loop(commands);
    co_await (std::move(reading) || std::move(commanding));
  }

 private:
  static Driver& of(void* user_data) { return *static_cast<Driver*>(user_data); }

  // The pointer was attached when the request was submitted. It is null for streams without a
  // record, such as pushed ones, or ones the library no longer knows, so callers have to check it.
  StreamRecord* record_of(std::int32_t stream_id) const {
    return static_cast<StreamRecord*>(nghttp2_session_get_stream_user_data(session_, stream_id));
  }

  bool session_done() const {
    return nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0;
  }

  // The first failure wins, since later ones are often just its consequences.
  void note_failure(Http2Failure failure) {
    if (!failure_) failure_ = std::move(failure);
  }

  // ---- the two loops ---------------------------------------------------------------------

  Task<void> read_loop() {
    for (;;) {
      auto read = co_await stream_.read_some(read_buffer_);
      if (!read) {
        note_failure(socket_failure(read.error()));
        co_return;
      }
      // A clean end of the TCP or TLS stream still ends the connection, so streams that are
      // waiting must fail.
      if (*read == 0) {
        note_failure(closed_early());
        co_return;
      }
      // The library's callbacks run inside this call, so by the time it returns the events for
      // these bytes are already in the streams' channels.
      const ssize_t taken =
          nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(read_buffer_.data()), *read);
      if (taken < 0) {
        note_failure(failure_of(Http2Failure::Kind::protocol, NGHTTP2_PROTOCOL_ERROR, kHttp2Error,
                                library_error_or(nghttp2_strerror(static_cast<int>(taken)))));
        co_await flush();  // the GOAWAY, when the session queued one
        co_return;
      }
      // Received frames can queue answers such as acknowledgements and window updates, so each
      // read is followed by a flush.
      if (!co_await flush() || ended_by_session()) co_return;
    }
  }

  Task<void> command_loop(Receiver<Command>& commands) {
    for (;;) {
      auto command = co_await commands.recv();
      if (!command) co_return;  // every handle is gone
      // Everything already waiting is applied before a single flush, so several requests opened
      // together can share one write.
      apply(std::move(*command));
      while (auto more = commands.try_recv()) apply(std::move(*more));
      if (!co_await flush() || ended_by_session()) co_return;
    }
  }

  // The session has nothing more to read or write: after a GOAWAY once its streams are done,
  // or after it shut the connection down over a protocol error.
  bool ended_by_session() {
    if (!session_done()) return false;
    // A GOAWAY received earlier explains the end better than a general protocol error.
    if (goaway_code_) {
      note_failure(goaway_failure());
    } else {
      note_failure(failure_of(Http2Failure::Kind::protocol, NGHTTP2_PROTOCOL_ERROR, kHttp2Error,
                              library_error_or("the connection was shut down")));
    }
    return true;
  }

  // Prefers the message last given to on_error(), which is usually more specific than the text of
  // a return code.
  std::string library_error_or(std::string_view fallback) const {
    return last_library_error_.empty() ? std::string(fallback) : last_library_error_;
  }

  Http2Failure goaway_failure() const {
    const std::uint32_t code = goaway_code_.value_or(NGHTTP2_NO_ERROR);
    return failure_of(Http2Failure::Kind::goaway, code, kHttp2Error, "GOAWAY from the server with " + code_name(code));
  }

  // Why the connection ended, for the streams it cut short. A GOAWAY that carried an error
  // explains a close that followed it.
  Http2Failure end_failure() const {
    const bool goaway_error = goaway_code_ && *goaway_code_ != NGHTTP2_NO_ERROR;
    // A GOAWAY with an error code followed by a plain close is reported as the GOAWAY. With
    // NO_ERROR the close itself is reported, and an I/O failure such as a reset also keeps its own
    // description.
    if (goaway_error && (!failure_ || failure_->kind == Http2Failure::Kind::closed)) return goaway_failure();
    if (failure_) return *failure_;
    if (goaway_code_) return goaway_failure();
    bool closed_here = false;
    {
      // closed_here is written by whichever thread calls close(), so it is read under the lock.
      // The caller must not hold the mutex already.
      std::lock_guard lock(shared_->mutex);
      closed_here = shared_->closed_here;
    }
    return failure_of(Http2Failure::Kind::closed, NGHTTP2_NO_ERROR, "connection closed",
                      closed_here ? std::optional<std::string>("closed by this side") : std::nullopt);
  }

  // Why the library closed a stream that had not ended.
  Http2Failure stream_failure(const StreamRecord& record, std::uint32_t error_code) const {
    // Tested first, because our own RST_STREAM also makes the library close the stream and the
    // caller should see its cancellation as the cause.
    if (record.cancelled) {
      return failure_of(Http2Failure::Kind::cancelled, NGHTTP2_CANCEL, kHttp2Error, "stream cancelled");
    }
    if (record.reset_code) {
      return failure_of(Http2Failure::Kind::reset, *record.reset_code, kHttp2Error,
                        "stream reset by the server with " + code_name(*record.reset_code));
    }
    // Streams numbered above the GOAWAY's last id were not processed by the server. With a last id
    // of 5, stream 7 fails with the GOAWAY, while stream 5 gets the general cause below.
    if (goaway_code_ && record.id > goaway_last_stream_) return goaway_failure();
    std::string cause = "stream closed with " + code_name(error_code);
    if (!last_library_error_.empty()) cause += " (" + last_library_error_ + ")";
    return failure_of(Http2Failure::Kind::protocol, error_code, kHttp2Error, std::move(cause));
  }

  // ---- delivering to the handles ---------------------------------------------------------

  static void deliver(StreamRecord& record, StreamEvent event) { record.events.send(std::move(event)); }

  // Senders waiting on queued chunks are answered even when the stream has finished, since a
  // response may end before the request body has gone out. The handle itself gets at most one
  // final event.
  static void fail_stream(StreamRecord& record, const Http2Failure& failure) {
    for (OutChunk& chunk : record.out) {
      if (chunk.sent) std::move(*chunk.sent).send(fail(failure));
    }
    record.out.clear();
    if (record.finished) return;
    record.finished = true;
    deliver(record, StreamEvent{failure});
  }

  // Marks only the response as ended. The record stays until the library has closed the stream and
  // the handle is gone.
  void finish_stream(StreamRecord& record) {
    if (record.finished) return;
    record.finished = true;
    deliver(record, StreamEvent{EndOfStream{}});
  }

  // Destroys the record, so it may be called only when the library has closed the stream or never
  // opened it; otherwise the session would keep a dangling pointer.
  void forget(std::uint64_t key) { records_.erase(key); }

  // ---- commands from the handles ---------------------------------------------------------

  StreamRecord* find(std::uint64_t key) {
    auto found = records_.find(key);
    return found == records_.end() ? nullptr : found->second.get();
  }

  void apply(Command command) {
    // Overload resolution on handle() picks the code for each kind of command. The command is
    // passed as an lvalue so that the handlers can move its parts out.
    std::visit([this](auto& c) { handle(c); }, command.value);
  }

  void handle(OpenStream& open) {
    // The library will hold this record's address. The unique_ptr keeps that address fixed when
    // the map rehashes.
    auto owned = std::make_unique<StreamRecord>(open.key, std::move(open.events));
    StreamRecord& record = *owned;
    records_.emplace(open.key, std::move(owned));
    // No new stream can start after a GOAWAY. The record is kept, marked closed, until the
    // handle's Dropped command removes it.
    if (goaway_code_ || session_done()) {
      record.closed = true;
      fail_stream(record,
                  failure_of(Http2Failure::Kind::refused, NGHTTP2_REFUSED_STREAM, "channel closed",
                             goaway_code_ ? std::optional<std::string>(goaway_failure().message()) : std::nullopt));
      return;
    }
    // An absent whole_body counts as a body, because chunks may follow. Only an empty string gives
    // false, and then the request's HEADERS frame also ends the stream.
    const bool has_body = !open.whole_body || !open.whole_body->empty();
    if (open.whole_body) {
      if (!open.whole_body->empty()) record.out.push_back(OutChunk{std::move(*open.whole_body), 0, std::nullopt});
      record.end_requested = true;
    }
    // HTTP/2 requires field names in lower case. The lowered copies need to stay alive until the
    // submission, since `fields` only points at them.
    std::vector<std::string> names;
    names.reserve(open.request.headers.size());
    for (const HeaderPair& header : open.request.headers) names.push_back(ascii_lower(header.name));
    std::vector<nghttp2_nv> fields;
    fields.reserve(4 + names.size());
    const auto add = [&fields](std::string_view name, std::string_view value) {
      // The casts only satisfy the C struct's non-const pointers. With no NO_COPY flag set, the
      // library copies names and values during the submission.
      fields.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                                  reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                                  value.size(), NGHTTP2_NV_FLAG_NONE});
    };
    // Pseudo-header fields must come before the regular ones.
    add(":method", open.request.method);
    add(":scheme", open.request.scheme);
    add(":authority", open.request.authority);
    add(":path", open.request.path);
    for (std::size_t i = 0; i < names.size(); ++i) add(names[i], open.request.headers[i].value);
    nghttp2_data_provider body{};
    body.source.ptr = &record;
    body.read_callback = &Driver::read_body;
    // `record` is passed twice: inside `body` as the source for read_body(), and as the stream's
    // user data for record_of(). `body` itself may be a local because the library copies the
    // provider.
    const std::int32_t id =
        nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), has_body ? &body : nullptr, &record);
    // A negative value is a library error, for example when the stream ids have run out. No stream
    // exists then, so no close callback will follow and the record is closed here.
    if (id < 0) {
      record.closed = true;
      fail_stream(record, failure_of(Http2Failure::Kind::refused, NGHTTP2_REFUSED_STREAM, "channel closed",
                                     nghttp2_strerror(id)));
      return;
    }
    record.id = id;
  }

  void handle(SendData& data) {
    StreamRecord* record = find(data.key);
    // No more data can go out on such a stream, so the waiting sender is answered at once instead
    // of being queued.
    if (record == nullptr || record->finished || record->closed || record->end_requested) {
      std::move(data.sent).send(
          fail(failure_of(Http2Failure::Kind::closed, NGHTTP2_NO_ERROR, "stream closed", std::nullopt)));
      return;
    }
    record->out.push_back(OutChunk{std::move(data.chunk), 0, std::move(data.sent)});
    resume(*record);
  }

  // When the queue is already empty, the resumed reader produces an empty last DATA frame that
  // carries only the end of the stream.
  void handle(EndBody& end) {
    StreamRecord* record = find(end.key);
    if (record == nullptr || record->end_requested) return;
    record->end_requested = true;
    resume(*record);
  }

  // After read_body() has deferred, the library does not call it again until it is resumed here.
  // Without a deferral there is nothing to wake.
  void resume(StreamRecord& record) {
    if (!record.deferred || record.closed) return;
    record.deferred = false;
    nghttp2_session_resume_data(session_, record.id);
  }

  void handle(CancelStream& cancel) {
    StreamRecord* record = find(cancel.key);
    if (record == nullptr || record->closed || record->finished) return;
    // Set before the reset is queued, so that stream_failure() reports a cancellation when the
    // library closes the stream. The handle hears of it at that point, not here.
    record->cancelled = true;
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, record->id, NGHTTP2_CANCEL);
  }

  void handle(Consumed& consumed) {
    StreamRecord* record = find(consumed.key);
    if (record == nullptr) return;
    // The clamp keeps the unsigned counter from wrapping below zero.
    give_back(*record, std::min<std::uint64_t>(consumed.bytes, record->unconsumed));
  }

  // Returns the bytes to both the stream's window and the connection's; the library decides when a
  // WINDOW_UPDATE is worth sending. All streams share the connection's window, so bytes not given
  // back would slow down the others.
  void give_back(StreamRecord& record, std::uint64_t bytes) {
    if (bytes == 0) return;
    record.unconsumed -= bytes;
    nghttp2_session_consume(session_, record.id, bytes);
  }

  void handle(Dropped& dropped) {
    StreamRecord* record = find(dropped.key);
    if (record == nullptr) return;
    record->handle_alive = false;
    // Nobody will read what is still in the channel, so its window is returned in full.
    give_back(*record, record->unconsumed);
    if (record->closed) {
      forget(dropped.key);
      return;
    }
    // The library still points at the record, so it is only marked here. on_stream_close() erases
    // it once the reset has gone out.
    record->cancelled = true;
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, record->id, NGHTTP2_CANCEL);
  }

  // ---- library callbacks -----------------------------------------------------------------

  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& record = *static_cast<StreamRecord*>(source->ptr);
    std::size_t written = 0;
    // One frame can span chunks. With room for 16,384 bytes and two chunks of 10,000, the first
    // goes whole and 6,384 bytes of the second follow, leaving 3,616 for the next call. An empty
    // chunk is simply confirmed and removed.
    while (written < length && !record.out.empty()) {
      OutChunk& chunk = record.out.front();
      const std::size_t n = std::min(length - written, chunk.data.size() - chunk.offset);
      std::memcpy(buffer + written, chunk.data.data() + chunk.offset, n);
      written += n;
      chunk.offset += n;
      if (chunk.offset == chunk.data.size()) {
        // Confirms that the chunk was copied into a frame, not that it has reached the network.
        if (chunk.sent) std::move(*chunk.sent).send(ok_unit);
        record.out.pop_front();
      }
    }
    // The end flag can go out with the last bytes, so a known end needs no extra empty frame.
    if (record.out.empty() && record.end_requested) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(written);
    }
    // Nothing to send and no end yet: the stream pauses until SendData or EndBody resumes it.
    if (written == 0) {
      record.deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(written);
  }

  static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_PUSH_PROMISE) {
      // Pushed responses are never asked for.
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->push_promise.promised_stream_id, NGHTTP2_CANCEL);
      return 0;
    }
    // Starts each block empty, so that fields of an earlier block cannot leak into this one.
    if (StreamRecord* record = of(user_data).record_of(frame->hd.stream_id)) {
      record->block_status = 0;
      record->block.clear();
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                       const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user_data) {
    // Skips the fields of a PUSH_PROMISE, whose stream was refused when its block began.
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    StreamRecord* record = of(user_data).record_of(frame->hd.stream_id);
    if (record == nullptr) return 0;
    const std::string_view key(reinterpret_cast<const char*>(name), name_length);
    const std::string_view text(reinterpret_cast<const char*>(value), value_length);
    if (key == ":status") {
      unsigned status = 0;
      // Builds the number digit by digit: "204" gives 2, 20, 204.
      for (char c : text) status = status * 10 + static_cast<unsigned>(c - '0');  // the library checked it
      record->block_status = static_cast<std::uint16_t>(status);
    } else if (!key.starts_with(':')) {
      record->block.emplace_back(std::string(key), std::string(text));
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Driver& driver = of(user_data);
    switch (frame->hd.type) {
      case NGHTTP2_GOAWAY: {
        driver.goaway_code_ = frame->goaway.error_code;
        driver.goaway_last_stream_ = frame->goaway.last_stream_id;
        // can_open_stream() sees the flag from now on. Streams the server has accepted may still
        // finish.
        std::lock_guard lock(driver.shared_->mutex);
        driver.shared_->goaway = true;
        return 0;
      }
      case NGHTTP2_RST_STREAM:
        // Only remembers the code; the library's close callback follows and turns it into the
        // stream's failure.
        if (StreamRecord* record = driver.record_of(frame->hd.stream_id))
          record->reset_code = frame->rst_stream.error_code;
        return 0;
      case NGHTTP2_HEADERS:
      case NGHTTP2_DATA:
        break;
      default:
        return 0;
    }
    StreamRecord* record = driver.record_of(frame->hd.stream_id);
    if (record == nullptr) return 0;
    // Called once a whole block has arrived. After a 103 and then a 200, the 103 matches neither
    // branch and is discarded, the 200 becomes the head, and a later block counts as trailers.
    if (frame->hd.type == NGHTTP2_HEADERS && !record->finished) {
      if (record->head_seen) {
        deliver(*record, StreamEvent{Trailers{std::move(record->block)}});
      } else if (record->block_status >= 200) {
        record->head_seen = true;
        deliver(*record, StreamEvent{Http2ResponseHead{record->block_status, std::move(record->block)}});
      }
      record->block.clear();
    }
    // Comes after the delivery above, and the bytes of a DATA frame have gone through
    // on_data_chunk() before this call, so the end is the last event.
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) driver.finish_stream(*record);
    return 0;
  }

  static int on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                           std::size_t length, void* user_data) {
    StreamRecord* record = of(user_data).record_of(stream_id);
    // send can also refuse, when the receiver is gone. Bytes that nobody will read are consumed at
    // once, so they do not tie up the connection's window.
    const bool delivered = record != nullptr && record->handle_alive && !record->finished &&
                           record->events.send(StreamEvent{std::string(reinterpret_cast<const char*>(data), length)});
    if (delivered) {
      record->unconsumed += length;
    } else {
      nghttp2_session_consume(session, stream_id, length);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user_data) {
    Driver& driver = of(user_data);
    StreamRecord* record = driver.record_of(stream_id);
    if (record == nullptr) return 0;
    record->closed = true;
    fail_stream(*record, driver.stream_failure(*record, error_code));  // a finished stream keeps its end
    // With the handle gone, its Dropped command has already been handled and nothing else would
    // erase the record. Otherwise the record waits for that command. `record` is dangling after
    // this call.
    if (!record->handle_alive) driver.forget(record->key);
    return 0;
  }

  static int on_error(nghttp2_session*, int, const char* message, std::size_t length, void* user_data) {
    of(user_data).last_library_error_.assign(message, length);
    return 0;
  }

  ByteStream stream_;
  std::shared_ptr<WriteClock> clock_;
  std::shared_ptr<ConnectionShared> shared_;
  nghttp2_session* session_ = nullptr;
  std::optional<std::string> setup_error_;
  // Keyed by this program's stream key, so a record can be found even when the library refused the
  // request and no id exists.
  std::unordered_map<std::uint64_t, std::unique_ptr<StreamRecord>> records_;
  std::vector<char> read_buffer_;
  std::string write_buffer_;
  bool writing_ = false;
  std::optional<Http2Failure> failure_;
  std::optional<std::uint32_t> goaway_code_;
  std::int32_t goaway_last_stream_ = 0;
  std::string last_library_error_;
};

// The worker under the awaiting task's strand: the driver gets a strand of its own there, next
// to the task that opened the connection (and its socket).
asio::any_io_executor driver_executor(const asio::any_io_executor& current) {
  if (const auto* strand = current.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return current;
}

}  // namespace

// For example "http2 error: stream cancelled", or only the description when there is no cause.
std::string Http2Failure::message() const {
  if (!cause) return description;
  return description + ": " + *cause;
}

// ---- Http2Connection ---------------------------------------------------------------------

struct Http2Connection::Handle {
  Sender<Command> commands;
  std::shared_ptr<ConnectionShared> shared;
  AbortHandle driver;
};

// The opening frames are written within the caller's task, so a connection that cannot be written
// to fails here. The server's own SETTINGS are not awaited; the driver task started below reads
// them.
Task<Result<Http2Connection, Http2Failure>> Http2Connection::open(ByteStream stream,
                                                                  std::shared_ptr<WriteClock> clock) {
  auto driver = std::make_shared<Driver>(std::move(stream), std::move(clock));
  if (driver->setup_error()) {
    co_return fail(
        failure_of(Http2Failure::Kind::protocol, NGHTTP2_INTERNAL_ERROR, kHttp2Error, *driver->setup_error()));
  }
  if (!co_await driver->flush()) co_return fail(*driver->failure());
  auto [commands, inbox] = make_channel<Command>();
  auto shared = driver->shared();
  const auto executor = driver_executor(co_await asio::this_coro::executor);
  // run() works through a plain `this`, and the driver captured by this closure is what keeps it
  // alive after open() returns.
  auto run = [driver, inbox = std::move(inbox)]() mutable -> Task<void> { return driver->run(std::move(inbox)); };
  auto task = spawn(executor, std::move(run));
  auto handle = std::make_shared<Handle>(Handle{std::move(commands), std::move(shared), task.abort_handle()});
  co_return Http2Connection(std::move(handle));
}

// A snapshot: the connection may end right afterwards, in which case a stream opened on the
// strength of this answer fails through its own events.
bool Http2Connection::can_open_stream() const {
  std::lock_guard lock(handle_->shared->mutex);
  return !handle_->shared->ended && !handle_->shared->goaway;
}

// Returns without waiting for the driver. A refusal, for instance after a GOAWAY, shows up as the
// failure of the stream's first read.
Http2Stream Http2Connection::open_stream(Http2Request request, std::optional<std::string> whole_body) {
  auto [events, receiver] = make_channel<StreamEvent>();
  std::uint64_t key = 0;
  {
    std::lock_guard lock(handle_->shared->mutex);
    key = handle_->shared->next_key++;
  }
  Command open{OpenStream{key, std::move(request), std::move(whole_body), std::move(events)}};
  // A driver that has ended drops the command, and with it the stream's only sender.
  handle_->commands.send(std::move(open));
  return Http2Stream(key, handle_->shared, handle_->commands, std::move(receiver));
}

void Http2Connection::close() {
  {
    // Recorded before the abort, because the driver's destructor reads it to choose between
    // "closed by this side" and no cause.
    std::lock_guard lock(handle_->shared->mutex);
    handle_->shared->closed_here = true;
  }
  handle_->driver.abort();
}

// ---- Http2Stream -------------------------------------------------------------------------

Http2Stream::Http2Stream(std::uint64_t key, std::shared_ptr<ConnectionShared> connection, Sender<Command> commands,
                         Receiver<StreamEvent> events)
    : key_(key), connection_(std::move(connection)), commands_(std::move(commands)), events_(std::move(events)) {}

Http2Stream::Http2Stream(Http2Stream&& other) noexcept
    : key_(other.key_),
      connection_(std::move(other.connection_)),
      commands_(std::move(other.commands_)),
      events_(std::move(other.events_)),
      held_(std::move(other.held_)),
      head_(std::move(other.head_)),
      trailers_(std::move(other.trailers_)),
      ended_(other.ended_) {
  // A moved-from optional still counts as engaged. Without the reset, the destructor of `other`
  // would send Dropped and cancel the stream that now lives here.
  other.commands_.reset();
}

Http2Stream& Http2Stream::operator=(Http2Stream&& other) noexcept {
  // Takes over the stream held so far; when `old` goes out of scope, its destructor reports that
  // stream as dropped.
  Http2Stream old(std::move(*this));
  key_ = other.key_;
  connection_ = std::move(other.connection_);
  commands_ = std::move(other.commands_);
  events_ = std::move(other.events_);
  held_ = std::move(other.held_);
  head_ = std::move(other.head_);
  trailers_ = std::move(other.trailers_);
  ended_ = other.ended_;
  other.commands_.reset();
  return *this;
}

Http2Stream::~Http2Stream() {
  if (commands_) commands_->send(Command{Dropped{key_}});
}

// Used when a channel closes without a final event or a command cannot be delivered. The
// connection's stored reason is preferred, with an early close as the fallback.
Http2Failure Http2Stream::ended_failure() const {
  std::lock_guard lock(connection_->mutex);
  if (connection_->failure) return *connection_->failure;
  return closed_early();
}

Task<Result<StreamEvent, Http2Failure>> Http2Stream::next_event() {
  // An event set aside by next_data_to() came before whatever is still in the channel, so it goes
  // first.
  if (held_) {
    StreamEvent event = std::move(*held_);
    held_.reset();
    co_return event;
  }
  auto event = co_await events_->recv();
  if (!event) co_return fail(ended_failure());
  co_return std::move(*event);
}

Task<Result<Http2ResponseHead, Http2Failure>> Http2Stream::response_head() {
  // The head is kept, so later calls return it again without waiting. It may also have been stored
  // by next_data_to().
  while (!head_) {
    if (ended_) co_return fail(ended_failure());
    auto event = co_await next_event();
    if (!event) co_return fail(std::move(event).error());
    if (auto* head = std::get_if<Http2ResponseHead>(&event->value)) {
      head_ = std::move(*head);
    } else if (auto* failure = std::get_if<Http2Failure>(&event->value)) {
      co_return fail(std::move(*failure));
    } else {
      // The library refuses a response without a head, so nothing else can come first.
      ended_ = std::holds_alternative<EndOfStream>(event->value);
    }
  }
  co_return *head_;
}

Task<Result<std::optional<std::string>, Http2Failure>> Http2Stream::next_data() {
  std::string data;
  const std::function<void(std::string_view)> join = [&data](std::string_view chunk) { data.append(chunk); };
  auto taken = co_await next_data_to(join);
  if (!taken) co_return fail(std::move(taken).error());
  // An absent value marks the end of the body; an empty string would be data of length zero.
  if (!*taken) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(data));
}

// Hands over one batch per call: true after data was passed to `take`, false once the stream has
// ended. Heads and trailers met on the way are stored, not reported.
Task<Result<bool, Http2Failure>> Http2Stream::next_data_to(const std::function<void(std::string_view)>& take) {
  while (!ended_) {
    auto event = co_await next_event();
    if (!event) co_return fail(std::move(event).error());
    if (auto* chunk = std::get_if<std::string>(&event->value)) {
      // The chunks that have already arrived go out together, and give their window back in one
      // update.
      std::uint64_t taken = chunk->size();
      take(*chunk);
      while (auto more = events_->try_recv()) {
        auto* next = std::get_if<std::string>(&more->value);
        if (!next) {
          // Set aside rather than handled, so that this batch is returned first and the end or
          // failure is seen by the next call.
          held_ = std::make_unique<StreamEvent>(std::move(*more));
          break;
        }
        taken += next->size();
        take(*next);
      }
      // Three waiting chunks of 16,384 bytes give a single update of 49,152. It is sent only after
      // `take` has had the data, which ties the server's pace to the reader's.
      commands_->send(Command{Consumed{key_, taken}});
      co_return true;
    }
    if (auto* failure = std::get_if<Http2Failure>(&event->value)) co_return fail(std::move(*failure));
    if (auto* head = std::get_if<Http2ResponseHead>(&event->value)) head_ = std::move(*head);
    if (auto* trailers = std::get_if<Trailers>(&event->value)) trailers_ = std::move(trailers->headers);
    if (std::holds_alternative<EndOfStream>(event->value)) ended_ = true;
  }
  co_return false;
}

// Waits until the driver has copied the chunk into frames, so a caller that awaits each call has
// no more than one chunk queued while the server's window is full.
Task<Status<Http2Failure>> Http2Stream::send_data(std::string chunk) {
  auto [sent, done] = make_oneshot<Status<Http2Failure>>();
  Command command{SendData{key_, std::move(chunk), std::move(sent)}};
  if (!commands_->send(std::move(command))) co_return fail(ended_failure());
  auto outcome = co_await done.recv();
  // The driver ended without answering, and the connection's reason stands in for the missing
  // outcome.
  if (!outcome) co_return fail(ended_failure());
  co_return std::move(*outcome);
}

void Http2Stream::end_body() { commands_->send(Command{EndBody{key_}}); }

// Only asks for the reset. The result arrives as a `cancelled` failure event, or not at all if the
// stream had already ended.
void Http2Stream::cancel() { commands_->send(Command{CancelStream{key_}}); }

}  // namespace halvero
