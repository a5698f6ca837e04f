// The stored responses of earlier requests that the interface sends with a command, keyed by
// the name under which a request refers to another one. They are only read, never written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/model.hpp"
#include "core/base/result.hpp"

namespace halvero {

// The last response of one request, with the request as it was sent.
struct RunSnapshot {
  std::uint16_t status;
  std::vector<KeyValue> headers;
  std::optional<std::string> body;  // none when the body was not text
  RequestSpec request;
  bool operator==(const RunSnapshot&) const = default;
};

// Looked up by exact name: "Api" and "api" are two entries.
using Runs = std::map<std::string, RunSnapshot>;

// The value of a present, non-null `runs`. Fails with "invalid type: {}, expected a map" for
// anything but an object, or with the first entry's message that does not decode.
Result<Runs> decode_runs(const Json& value);

// One entry; fails with the reader's message ("missing field `request`", ...).
Result<RunSnapshot> decode_run_snapshot(const Json& value);

}  // namespace halvero
