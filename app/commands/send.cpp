#include "app/commands/send.hpp"

#include <memory>
#include <utility>

#include "core/engine_error.hpp"
#include "core/response.hpp"
#include "core/send_loop.hpp"
#include "core/timing.hpp"

namespace halvero::app {
namespace {

// Forwards each phase event to the page as its JSON object; a page that is gone is ignored.
class ChannelProgress final : public ProgressSink {
 public:
  explicit ChannelProgress(EventChannel channel) : channel_(std::move(channel)) {}
  void call(PhaseTiming event) override { channel_.send(to_json(event)); }

 private:
  EventChannel channel_;
};

using SendOutcome = Result<ResponseData, EngineError>;

}  // namespace

Task<Answer> send_request(DispatchContext& context, std::string id, RequestSpec spec, StringMap /*variables*/,
                          std::optional<Runs> /*runs*/, std::optional<std::string> /*base_dir*/,
                          std::optional<SendOptions> options, EventChannel on_progress) {
  auto request = std::make_shared<const RequestSpec>(std::move(spec));
  auto send_options = std::make_shared<const SendOptions>(options ? std::move(*options) : default_send_options());
  auto progress = std::make_shared<ChannelProgress>(std::move(on_progress));
  auto send = context.runtime.spawn([request, send_options, progress]() -> Task<SendOutcome> {
    co_return co_await send_http_request(*request, std::nullopt, *send_options, *progress);
  });
  const AbortHandle handle = send.abort_handle();
  context.states.inflight->insert(id, handle);
  TaskOutcome<SendOutcome> outcome = co_await send.join();
  // A later send under the same id keeps its own entry.
  context.states.inflight->remove_if_same(id, handle);

  if (outcome.is_aborted()) co_return reject_json(to_json(cancelled_error()));
  if (outcome.is_failed()) {
    co_return reject_json(to_json(error_without_connection(
        phase_word::invalid, codes::einval, "The send stopped on an internal error: " + outcome.error())));
  }
  SendOutcome& sent = outcome.value();
  if (!sent) co_return reject_json(to_json(sent.error()));
  co_return resolve_written([&](JsonWriter& out) { write_send_answer(out, *sent, *request); });
}

}  // namespace halvero::app
