// Builders for the JSON Schemas that describe tool results, so that each
// result schema reads like the object it describes. Pure; safe from any
// thread.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "common/json.h"

namespace vb::schema {

Json string();
Json integer();
Json boolean();
// The same schema, also allowing null.
Json nullable(Json schema);
Json array_of(Json items);

struct Field {
  const char* name;
  Json schema;
};

// An object with these fields, of which `required` are always present.
// Other members are allowed, so a result may grow without breaking clients.
Json object(std::initializer_list<Field> fields, std::vector<std::string> required);
// An object whose fields are all always present.
Json record(std::initializer_list<Field> fields);

// One message as the listings show it (uid, date, from, to, subject,
// messageId, unread, hasAttachments, snippet).
Json message_summary();
// The same schema with one more field that is always present.
Json with_field(Json record, const char* name, Json schema);

}  // namespace vb::schema
