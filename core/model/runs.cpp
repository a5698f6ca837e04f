/*
 * Turns the JSON map of stored responses into typed entries. decode_runs walks the object and
 * hands each value to decode_run_snapshot, which lists the expected keys as a table of Field
 * entries whose callbacks write into one local snapshot. The first failure ends the work, so a
 * caller gets either the whole map or a single error.
 */
#include "core/model/runs.hpp"

#include <utility>

#include "core/json/decode.hpp"

namespace halvero {

Result<RunSnapshot> decode_run_snapshot(const Json& value) {
  // The callbacks in the table hold a reference to this object, so it has to be declared before
  // them and stay alive until decode_record returns.
  RunSnapshot run{};
  // In the array form every position is required; `body` is then given as null for none.
  const bool positional = value.is_array();
  const Field fields[] = {
      Field{"status", true,
            [&run](const Json& v) -> Status<> {
              auto status = read_u16(v);
              if (!status) return fail(std::move(status).error());
              run.status = *status;
              return ok_unit;
            }},
      Field{"headers", true,
            [&run](const Json& v) -> Status<> {
              auto headers = decode_key_values(v);
              if (!headers) return fail(std::move(headers).error());
              run.headers = std::move(headers).value();
              return ok_unit;
            }},
      Field{"body", positional,
            [&run](const Json& v) -> Status<> {
              auto body = read_opt_string(v);
              if (!body) return fail(std::move(body).error());
              run.body = std::move(body).value();
              return ok_unit;
            }},
      Field{"request", true,
            [&run](const Json& v) -> Status<> {
              auto request = decode_request_spec(v);
              if (!request) return fail(std::move(request).error());
              run.request = std::move(request).value();
              return ok_unit;
            }},
  };
  if (auto decoded = decode_record(value, "struct RunSnapshot", fields); !decoded) {
    return fail(std::move(decoded).error());
  }
  return run;
}

Result<Runs> decode_runs(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "a map"));
  Runs runs;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto run = decode_run_snapshot(it.value());
    if (!run) return fail(std::move(run).error());
    // Should the same key come up twice, the later entry replaces the earlier one.
    runs.insert_or_assign(it.key(), std::move(run).value());
  }
  return runs;
}

}  // namespace halvero
