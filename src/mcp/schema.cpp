/*
 * Assembles JSON Schema fragments as plain Json values: the scalar builders feed array_of, object
 * and record, and with_field extends a finished record.
 */
#include "mcp/schema.h"

#include <utility>

namespace vb::schema {
namespace {

Json typed(const char* type) { return Json{{"type", type}}; }

}  // namespace

Json string() { return typed("string"); }
Json integer() { return typed("integer"); }
Json boolean() { return typed("boolean"); }

// Turns {"type":"string"} into {"type":["string","null"]}. The schema must have a single type
// name, as a second pass would nest the list.
Json nullable(Json schema) {
  schema["type"] = Json::array({schema["type"], "null"});
  return schema;
}

Json array_of(Json items) { return Json{{"type", "array"}, {"items", std::move(items)}}; }

Json object(std::initializer_list<Field> fields, std::vector<std::string> required) {
  Json properties = Json::object();
  for (const Field& f : fields) properties[f.name] = f.schema;
  Json out{{"type", "object"}, {"properties", std::move(properties)}};
  // With nothing required the key is left out instead of being written as an empty list.
  if (!required.empty()) out["required"] = std::move(required);
  return out;
}

Json record(std::initializer_list<Field> fields) {
  std::vector<std::string> names;
  for (const Field& f : fields) names.emplace_back(f.name);
  return object(fields, std::move(names));
}

Json message_summary() {
  return record({
      {"uid", integer()},
      {"date", nullable(integer())},
      {"from", nullable(string())},
      {"to", array_of(string())},
      {"subject", nullable(string())},
      {"messageId", string()},
      {"unread", boolean()},
      {"hasAttachments", boolean()},
      {"snippet", nullable(string())},
  });
}

// The name must be new to the record: a repeat would replace its schema but add it to required a
// second time.
Json with_field(Json record, const char* name, Json schema) {
  record["properties"][name] = std::move(schema);
  record["required"].push_back(name);
  return record;
}

}  // namespace vb::schema
