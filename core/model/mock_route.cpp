/*
 * Maps mock routes to and from JSON, one at a time or as a list. The list functions apply the
 * single-route ones to each element, so both forms share the same keys and checks.
 */
#include "core/model/mock_route.hpp"

#include "core/json/decode.hpp"

namespace halvero {
namespace {


}  // namespace

Result<MockRoute> decode_mock_route(const Json& value) {
  MockRoute route;
  // No row is required, so {} decodes to a default route with status 0 and no delay. read_u16
  // guards the range of the status: 70000 fails instead of wrapping to 4464.
  const Field fields[] = {
      string_field("name", false, route.name),
      string_field("method", false, route.method),
      string_field("path", false, route.path),
      {"status", false, [&](const Json& v) { return store(route.status, read_u16(v)); }},
      {"headers", false, [&](const Json& v) { return store(route.headers, decode_key_values(v)); }},
      string_field("body", false, route.body),
      {"delayMs", false, [&](const Json& v) { return store(route.delayMs, read_u64(v)); }},
  };
  if (auto decoded = decode_record(value, "struct MockRoute", fields); !decoded) {
    return fail(std::move(decoded).error());
  }
  return route;
}

Result<std::vector<MockRoute>> decode_mock_routes(const Json& value) {
  return read_list<MockRoute>(value, decode_mock_route);
}

void write_mock_route(JsonWriter& out, const MockRoute& route) {
  out.begin_object();
  out.key("name").string(route.name);
  out.key("method").string(route.method);
  out.key("path").string(route.path);
  // Written as stored: a status of 0 goes out as 0, not as the 200 it stands for, so decoding
  // restores the same route.
  out.key("status").number(route.status);
  serialize_key_values(out, "headers", route.headers);
  out.key("body").string(route.body);
  out.key("delayMs").number(route.delayMs);
  out.end_object();
}

void write_mock_routes(JsonWriter& out, const std::vector<MockRoute>& routes) {
  out.begin_array();
  for (const MockRoute& route : routes) write_mock_route(out, route);
  out.end_array();
}

}  // namespace halvero
