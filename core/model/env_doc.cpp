/*
 * Converts the environment editor's document to and from JSON. Decoding fills a local document
 * through closures and hands it out only once decode_record has succeeded, so a caller never gets
 * a half-filled one. Writing streams the same three members through a JsonWriter.
 */
#include "core/model/env_doc.hpp"

#include "core/json/decode.hpp"

namespace halvero {
namespace {

using Environments = std::map<std::string, Json>;

// Stops at the first entry that is not an object: {"dev":{},"qa":5} fails with "invalid type:
// integer `5`, expected a map". The std::map sorts the names, while each copied Json keeps its
// variables in order.
Result<Environments> read_environments(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "a map"));
  Environments environments;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_object()) return fail(invalid_type(it.value(), "a map"));
    environments.insert_or_assign(it.key(), it.value());
  }
  return environments;
}

// The closure keeps a reference to `target`, which must therefore outlive the returned Field.
Field environments_field(std::string_view key, Environments& target) {
  return Field{key, true, [&target](const Json& v) -> Status<> {
                 auto environments = read_environments(v);
                 if (!environments) return fail(std::move(environments).error());
                 // Reached only after the whole map was read, so a failure leaves `target` as it
                 // was.
                 target = std::move(environments).value();
                 return ok_unit;
               }};
}

void write_environments(JsonWriter& out, const Environments& environments) {
  out.begin_object();
  for (const auto& [name, variables] : environments) out.key(name).value(variables);
  out.end_object();
}

}  // namespace

Result<EnvDoc> decode_env_doc(const Json& value) {
  EnvDoc doc;
  const Field fields[] = {
      string_list_field("names", true, doc.names),
      environments_field("public", doc.public_),
      environments_field("private", doc.private_),
  };
  if (auto decoded = decode_record(value, "struct EnvDoc", fields); !decoded) return fail(std::move(decoded).error());
  return doc;
}

void write_env_doc(JsonWriter& out, const EnvDoc& doc) {
  out.begin_object();
  out.key("names").begin_array();
  for (const std::string& name : doc.names) out.string(name);
  out.end_array();
  out.key("public");
  write_environments(out, doc.public_);
  out.key("private");
  write_environments(out, doc.private_);
  out.end_object();
}

}  // namespace halvero
