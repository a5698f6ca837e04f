// The environments of a workspace as the environment editor sees them: both environment
// files read apart, and their JSON form at the command boundary.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/base/result.hpp"

namespace halvero {

struct EnvDoc {
  // Environment names in display order; "$shared" is never among them.
  std::vector<std::string> names;
  // Environment name ("$shared" included) -> JSON object of its variables, in file order;
  // the values are any JSON values, usually strings.
  std::map<std::string, Json> public_;
  std::map<std::string, Json> private_;
  bool operator==(const EnvDoc&) const = default;
};

// Accepts {"names","public","private"} (all three required) or an array of the three.
// Fails with the reader's message: "missing field `public`", "invalid type: string \"x\",
// expected a map" (an environment that is not an object), "invalid type: ..., expected
// struct EnvDoc", ...
Result<EnvDoc> decode_env_doc(const Json& value);

// Writes one object {"names":[..],"public":{..},"private":{..}}: environments in ascending
// byte order of their names, variables in their own order.
void write_env_doc(JsonWriter& out, const EnvDoc& doc);

}  // namespace halvero
