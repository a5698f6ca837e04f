// The record codecs behind the command dispatcher. The first byte picks the codec, the rest is
// the JSON argument. A record that decodes is written, read and decoded again, and must come
// back equal; the records that are only ever read are decoded twice from the same value.
#include "core/json/json.hpp"
#include "core/model/env_doc.hpp"
#include "core/model/folder_settings.hpp"
#include "core/model/import_plan.hpp"
#include "core/model/mock_route.hpp"
#include "core/model/model.hpp"
#include "core/model/runs.hpp"
#include "core/model/send_options.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace halvero;

namespace {

// Decode, write with `write`, read the text, decode again: the same record.
template <class Decode, class Write>
void round_trip(const Json& value, Decode decode, Write write) {
  auto first = decode(value);
  if (!first) return;
  std::string text;
  JsonWriter out(text);
  write(out, *first);
  auto json = parse_json(text);
  FUZZ_CHECK(json.ok());
  auto second = decode(*json);
  FUZZ_CHECK(second.ok());
  FUZZ_CHECK(*second == *first);
}

template <class Decode>
void decode_twice(const Json& value, Decode decode) {
  auto first = decode(value);
  auto second = decode(value);
  FUZZ_CHECK(first.ok() == second.ok());
  if (first) FUZZ_CHECK(*first == *second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto value = parse_json(fuzz::as_text(data + 1, size - 1));
  if (!value) return 0;
  switch (data[0] % 13) {
    case 0: round_trip(*value, decode_request_spec, write_request_spec); break;
    case 1: round_trip(*value, decode_key_values, write_key_values); break;
    case 2:
      round_trip(*value, decode_auth, [](JsonWriter& out, const std::optional<Auth>& auth) {
        if (auth) {
          write_auth(out, *auth);
        } else {
          out.null();
        }
      });
      break;
    case 3: round_trip(*value, decode_folder_settings, write_folder_settings_json); break;
    case 4: round_trip(*value, decode_import_plan, write_import_plan); break;
    case 5: round_trip(*value, decode_import_files, write_import_files); break;
    case 6: round_trip(*value, decode_env_doc, write_env_doc); break;
    case 7: round_trip(*value, decode_mock_routes, write_mock_routes); break;
    case 8: decode_twice(*value, decode_send_options); break;
    case 9: decode_twice(*value, decode_ws_options); break;
    case 10: decode_twice(*value, decode_client_certs); break;
    case 11: decode_twice(*value, decode_runs); break;
    case 12: decode_twice(*value, decode_conflict_policy); break;
  }
  return 0;
}
