/*
 * Passes an id to the registries shared through the dispatch context; cancel_request reaches the
 * entry send_request inserted there, and only it answers whether something was stopped.
 */
#include "app/commands/commands.hpp"

namespace halvero::app {

Answer cancel_request(DispatchContext& context, std::string id) {
  return resolve_json(context.states.inflight->cancel(id) ? "true" : "false");
}

Answer sse_close(DispatchContext& context, std::string id) {
  context.states.streams->close(id);
  return resolve_null();
}

Answer grpc_end(DispatchContext& context, std::string id) {
  context.states.calls->end(id);
  return resolve_null();
}

}  // namespace halvero::app
