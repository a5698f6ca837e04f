// GraphQL requests: a body holding the document and, after a blank line, an optional JSON object
// of variables, turned into the HTTP request that is sent: a POST with a JSON body, or, for a GET
// marked by its x-request-type header, the same values in the URL's query string.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"
#include "core/base/result.hpp"

namespace halvero {

struct GraphqlBodyParts {
  std::string query;
  std::optional<std::string> variables;  // the JSON object as written, placeholders intact
  bool operator==(const GraphqlBodyParts&) const = default;
};

struct GraphqlBodyError {
  enum class Kind { invalid_json, no_query, bad_url };
  Kind kind;
  std::string message;  // the JSON reader's or the URL parser's description
  bool operator==(const GraphqlBodyError&) const = default;
};

// "The GraphQL variables aren't valid JSON: {}", "The request has no GraphQL query", or
// "The GraphQL request's URL is not valid: {}".
std::string display_graphql_error(const GraphqlBodyError& error);

// True for the method "graphql" in any letter case, or for an enabled x-request-type header
// whose trimmed value is "graphql" in any letter case.
bool is_graphql_request(const RequestSpec& request);

// Whether a header name is x-request-type, in any letter case.
bool is_request_type_header(std::string_view name);

// Appends the header, enabled, unless an enabled header of that name (any case) is there.
void add_header_if_absent(std::vector<KeyValue>& headers, std::string_view name, std::string_view value);

// Splits a body into its document and its variables block: the last block after a blank line
// that starts with "{" and reads as a JSON object once placeholders outside strings count as 0.
GraphqlBodyParts graphql_body_parts(std::string_view body);

// The names of the document's named operations (query, mutation, subscription at the top
// level, outside strings and comments), in document order.
std::vector<std::string> graphql_operation_names(std::string_view query);

// The request to send; any request that is not a GraphQL request comes back unchanged. Fails
// with no_query for an empty document, invalid_json for a variables block that does not read
// (for instance one still holding a placeholder outside a string), and bad_url for a GET whose
// URL is not an absolute URL.
Result<RequestSpec, GraphqlBodyError> build_graphql_request(const RequestSpec& request);

}  // namespace halvero
