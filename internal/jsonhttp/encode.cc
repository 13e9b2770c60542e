// The JSON text of reply values: compact, with "<", ">" and "&" left as they are, since the
// console's clients read the replies as data and never embed them in a page.
#include <nlohmann/json.hpp>

#include "internal/base/json_nlohmann.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::jsonhttp {

Result<std::string> Encode(const nlohmann::json& value) {
  return json::Dump(value, json::WriteOptions{.indent = 0, .escape_html = false});
}
Result<std::string> Encode(const nlohmann::ordered_json& value) {
  return json::Dump(value, json::WriteOptions{.indent = 0, .escape_html = false});
}

void SendEscaped(httpx::ResponseWriter& w, int status, const nlohmann::json& value) {
  SendEncoded(w, status, json::Dump(value, json::WriteOptions{.indent = 0, .escape_html = true}));
}
void SendEscaped(httpx::ResponseWriter& w, int status, const nlohmann::ordered_json& value) {
  SendEncoded(w, status, json::Dump(value, json::WriteOptions{.indent = 0, .escape_html = true}));
}

}  // namespace vexa::jsonhttp
