// One route of the mock server and its JSON form: how the interface sends routes to
// `mock_start` and how route producers (the OpenAPI route generator) write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/model.hpp"
#include "core/base/result.hpp"

namespace halvero {

struct MockRoute {
  std::string name;    // reported as `route` in each hit the route answers
  std::string method;  // compared without regard to ASCII case; "*" answers every method
  std::string path;    // pattern: ":id" and "{id}" segments match any segment
  std::uint16_t status = 0;  // 0 answers 200
  std::vector<KeyValue> headers;
  std::string body;
  std::uint64_t delayMs = 0;
  bool operator==(const MockRoute&) const = default;
};

// Accepts an object (every key optional, null nowhere) or an array of up to seven fields.
// Fails with the reader's message: "invalid value: integer `70000`, expected u16",
// "invalid type: floating point `1.5`, expected u64", "invalid type: null, expected a
// string", "invalid type: ..., expected struct MockRoute", ...
Result<MockRoute> decode_mock_route(const Json& value);
// The value must be an array; the first element that does not decode fails the whole list.
Result<std::vector<MockRoute>> decode_mock_routes(const Json& value);

// Writes one object with all seven keys in declaration order.
void write_mock_route(JsonWriter& out, const MockRoute& route);
// Writes one array of route objects.
void write_mock_routes(JsonWriter& out, const std::vector<MockRoute>& routes);

}  // namespace halvero
