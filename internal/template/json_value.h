// Offers a parsed JSON document to templates: objects as maps (ranged in key order, members
// reached as `.key`), arrays as lists, numbers as integers when they are whole.
//
// The values borrow from the document, which must outlive every execution that uses them.
// Include this header only from .cc files: it names the JSON library's types.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "internal/template/value.h"

namespace vexa::tmpl {

Value FromJson(const nlohmann::ordered_json& doc);
Value FromJson(const nlohmann::json& doc);

}  // namespace vexa::tmpl
