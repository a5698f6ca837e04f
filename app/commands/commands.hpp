// The bodies of the commands carried out in the application layer. Each takes the dispatch
// context and its decoded arguments, in the order of the command table, and gives back the
// call's answer; none fails once its arguments are decoded.
#pragma once

#include <string>

#include "app/answer.hpp"
#include "app/dispatcher.hpp"

namespace halvero::app {

// Whole milliseconds since the process started (0 when never recorded); writes the
// "[timing] interactive ..." line when timing is on.
Answer app_ready(DispatchContext& context, double ui_ms);
// Writes "[ui error] {message}" when timing is on; answers null.
Answer js_error(DispatchContext& context, std::string message);
// The first process argument that names a folder, as a canonical path, or null.
Answer initial_folder(DispatchContext& context);

// Aborts the send registered under `id`; answers whether there was one.
Answer cancel_request(DispatchContext& context, std::string id);
// Stops the Server-Sent Events stream registered under `id`, if any; answers null.
Answer sse_close(DispatchContext& context, std::string id);
// Ends the client's stream of the gRPC call under `id`, if any; answers null.
Answer grpc_end(DispatchContext& context, std::string id);

}  // namespace halvero::app
