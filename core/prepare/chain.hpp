// References from one request to the last response of another: placeholders such as
// {{Login.response.body.$.token}}, {{Login.response.headers.Set-Cookie}},
// {{Login.response.status}} or {{Login.request.url}}. Their values are taken from the stored
// runs and handed on as extra variables, so the template language replaces them like any other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"
#include "core/base/result.hpp"
#include "core/model/runs.hpp"
#include "core/prepare/vars.hpp"

namespace halvero {

enum class RefSide { response, request };

struct RefPart {
  enum class Kind { status, url, header, body };
  Kind kind;
  std::string argument;  // the header name, or the body path ("*" for the whole body)
  bool operator==(const RefPart&) const = default;
};

struct ResponseRef {
  std::string text;     // the trimmed placeholder name, as it is looked up as a variable
  std::string request;  // the name of the referenced request
  RefSide side;
  RefPart part;
  bool operator==(const ResponseRef&) const = default;
};

struct RefError {
  enum class Kind { no_such_request, no_stored_response, nothing_at, body_not_json };
  Kind kind;
  std::string text;     // the reference's text
  std::string request;  // the referenced request's name
  std::string path;     // for nothing_at and body_not_json
  bool operator==(const RefError&) const = default;
};

// What the user reads: "{{text}}: " followed by one of
//   there is no request named "name" in this folder
//   "name" has no stored response yet. Send it first
//   nothing at {path} in the last response of "name"
//   the body of "name" is not JSON, so {path} can't be read from it
std::string ref_error_text(const RefError& error);

// The reference a trimmed placeholder name makes, or none when it is an ordinary placeholder.
std::optional<ResponseRef> parse_response_ref(std::string_view name);

// Every reference in the URL, the names and values of the enabled headers, and the body, in
// that order, each text once. Auth params are not searched.
std::vector<ResponseRef> find_response_refs(const RequestSpec& request);

// The value of one reference from the stored run of its request. Fails with nothing_at (no
// such header, or nothing at the body path) or body_not_json (a path into a body that is not
// JSON, or is nested deeper than the JSON reader accepts).
Result<std::string, RefError> extract_ref_value(const ResponseRef& ref, const RunSnapshot& snapshot);

// The variables with one entry per reference of the request, named by its text. `runs` absent
// means no stored responses. Fails with the first reference that has no value:
// no_stored_response when its request has no run, or extract_ref_value's error.
Result<Variables, RefError> resolve_response_refs(const RequestSpec& request, const Variables& variables,
                                                  const Runs* runs);

// References first, then templates: the resolved request, or the text of the reference error
// or of missing_variables_message.
Result<RequestSpec> render_with_environment(const RequestSpec& request, const Variables& variables,
                                            const Runs* runs);

}  // namespace halvero
