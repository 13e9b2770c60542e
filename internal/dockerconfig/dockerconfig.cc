// Writing and reading the credentials document.
#include "internal/dockerconfig/dockerconfig.h"

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"

namespace vexa::dockerconfig {

Result<std::string> generateDockerConfigJSON(const std::string& server, const std::string& username,
                                             const std::string& password, const std::string& email) {
  json::Writer w;
  w.BeginObject();
  w.Key("auths");
  w.BeginObject();
  w.Key(server);
  w.BeginObject();
  auto member = [&w](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    w.Key(key);
    w.String(value);
  };
  member("email", email);
  member("username", username);
  member("password", password);
  member("auth", EncodeBase64(username + ":" + password));
  w.EndObject();
  w.EndObject();
  w.EndObject();
  auto out = w.Finish();
  if (!out.ok()) return Errorf("error marshalling docker config to json: %w", out.error());
  return out;
}

Result<dockerConfig> parseDockerConfig(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return Errorf("syntax error at byte %d", e.byte);
  }
  dockerConfig out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return Error("the document is not an object");
  auto auths = doc.find("auths");
  if (auths == doc.end() || auths->is_null()) return out;
  if (!auths->is_object()) return Error("auths is not an object");
  for (const auto& [server, entry] : auths->items()) {
    dockerConfigAuth a;
    if (!entry.is_null() && !entry.is_object()) return Errorf("auths.%s is not an object", server);
    if (entry.is_object()) {
      for (auto [key, field] : {std::pair<const char*, std::string*>{"email", &a.email},
                                {"username", &a.username},
                                {"password", &a.password},
                                {"auth", &a.auth}}) {
        auto it = entry.find(key);
        if (it == entry.end() || it->is_null()) continue;
        if (!it->is_string()) return Errorf("auths.%s.%s is not a string", server, key);
        *field = it->get<std::string>();
      }
    }
    out.auths[server] = std::move(a);
  }
  return out;
}

firstAuthsEntry pickFirstAuthsEntry(const dockerConfig* config) {
  if (config == nullptr || config->auths.empty()) return {};
  const auto& [server, entry] = *config->auths.begin();
  return firstAuthsEntry{server, entry, config->auths.size()};
}

}  // namespace vexa::dockerconfig
