#include "internal/console/optimize/body.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"

namespace vexa::console::optimize {

Result<std::string> ReadUpTo(httpx::Body* body, int64_t limit) {
  std::string out;
  if (!body) return out;
  char buf[32 << 10];
  while (static_cast<int64_t>(out.size()) < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buf, limit - out.size()));
    VEXA_TRY(size_t n, body->Read(buf, want));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

std::string TrimSpace(std::string s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

namespace {

bool SameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> FirstJSONValue(std::string_view text) {
  std::istringstream in{std::string(text)};
  nlohmann::json value;
  try {
    in >> value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return value;
}

const nlohmann::json* MemberFolded(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  const nlohmann::json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (SameFold(it.key(), name)) found = &it.value();
  }
  return found;
}

namespace {

constexpr char kEndpointExample[] =
    "send the endpoint to create as JSON, such as "
    "{\"model\":\"qwen/qwen3-0.6b\",\"project\":\"my-project\"}";


Result<std::optional<std::string>> EndpointBody(httpx::Body* body) {
  auto text = ReadUpTo(body, kMaxEndpointBody);
  if (!text.ok()) return Errorf("%s", kEndpointExample);
  // One JSON value from the front of the body; whatever follows it is not read.
  nlohmann::json v;
  std::istringstream in(*text);
  try {
    in >> v;
  } catch (const nlohmann::json::exception&) {
    return Errorf("%s", kEndpointExample);
  }
  std::string model, project;
  if (!v.is_object() && !v.is_null()) return Errorf("%s", kEndpointExample);
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      std::string* dest = SameFold(key, "model") ? &model : SameFold(key, "project") ? &project
                                                                                      : nullptr;
      if (!dest || value.is_null()) continue;
      if (!value.is_string()) return Errorf("%s", kEndpointExample);
      *dest = value.get<std::string>();
    }
  }
  model = TrimSpace(model);
  project = TrimSpace(project);
  if (model.empty()) return Errorf("name the model the endpoint serves");
  nlohmann::ordered_json out;
  out["model"] = model;
  if (!project.empty()) out["project"] = project;
  return std::optional<std::string>(out.dump());
}

}  // namespace

std::optional<std::string> CompactJSON(std::string_view text) {
  if (!nlohmann::json::accept(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

Result<std::optional<std::string>> WriteRequestBody(BodyKind kind, httpx::Body* body) {
  switch (kind) {
    case BodyKind::kNoBody:
    case BodyKind::kUpload:
      return std::optional<std::string>();
    case BodyKind::kEndpoint:
      return EndpointBody(body);
    default:
      break;
  }
  auto text = ReadUpTo(body, kMaxJSONBody + 1);
  if (!text.ok()) return Errorf("the request body could not be read: %w", text.error());
  if (static_cast<int64_t>(text->size()) > kMaxJSONBody) return Error(kErrTooLarge);
  auto compact = CompactJSON(*text);
  if (!compact || compact->empty() || compact->front() != '{') {
    return Errorf("send one JSON object");
  }
  return std::optional<std::string>(std::move(*compact));
}

}  // namespace vexa::console::optimize
