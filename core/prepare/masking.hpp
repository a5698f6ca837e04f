// Hiding secret values in what goes back to the interface: every occurrence of a secret in the
// request as sent is shown as "********" (eight asterisks, whatever its length). Values
// shorter than 3 bytes are never masked. Response headers and bodies are never touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/response.hpp"
#include "core/prepare/vars.hpp"

namespace halvero {

inline constexpr std::string_view kMask = "********";

// Whether the value, after leading white space, begins with "secret://".
bool is_secret_reference(std::string_view value);

// The resolved values of the variables that held secret references, in order of their names,
// leaving out values shorter than 3 bytes and names absent from `resolved`.
std::vector<std::string> collect_secret_values(const Variables& input, const Variables& resolved);

// The values to mask in a send's answer: the Base64 text of every credential the resolution
// encoded from a text holding a secret (that text is gone from the request once encoded), then
// the secrets themselves, then the forms the program writes them in (with_written_forms).
std::vector<std::string> masks_for_send(const std::vector<std::string>& secrets,
                                        const std::vector<EncodedCredential>& encoded);

// The values followed by every other form in which the program itself may write one of them:
// percent-encoded by the URL serialiser (each of the URL's encode sets, and form encoding with
// "+" for a space), and escaped inside a JSON string (GraphQL variables), alone and then
// percent-encoded. A secret holding a space, a quote or a non-ASCII character reaches the
// request line and the final URL only in such a form. Values shorter than 3 bytes add nothing.
std::vector<std::string> with_written_forms(const std::vector<std::string>& values);

// Each value in list order replaces its every occurrence (left to right, without overlaps) in
// the text as masked so far. An empty list leaves the text as it is.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

// The request with the URL, every header value, the body and every auth param value masked;
// names, the auth kind and all other fields as they are.
RequestSpec redact_resolved_request(const RequestSpec& request, const std::vector<std::string>& secrets);

// Masks the parts of a response that render the request the program sent: rawRequest,
// finalUrl and the URL of each redirect.
void redact_response(ResponseData& response, const std::vector<std::string>& secrets);

// Masks the message and the host of a send's error.
void redact_error(EngineError& error, const std::vector<std::string>& secrets);

}  // namespace halvero
