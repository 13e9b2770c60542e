// The console's models API: every request is checked here, with the texts the page shows,
// before the platform sees a call; what the platform answers is written back as JSON, lists
// never as null, and its refusals with the status they carry.
#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/urlx.h"
#include "internal/console/optimize/body.h"
#include "internal/console/optimize/models.h"
#include "internal/console/optimize/optimize_api.h"
#include "internal/console/optimize/tables.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::console::optimize {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kModelsPrefix = "/api/models/";
constexpr int64_t kMaxModelsBody = 1 << 20;
constexpr int kMaxAdapterRank = 512;
constexpr int64_t kMaxChatTokens = 4096;
constexpr int64_t kDefaultChatTokens = 1024;
constexpr char kDecodeFailed[] = "send the resource to create as JSON";
constexpr char kNotRead[] = "the console does not read that";
constexpr char kHubExample[] = "name the Hugging Face repository to deploy, such as Qwen/Qwen3-0.6B";

std::string NameMessage(std::string_view name, std::string_view what) {
  return Sprintf("%q is not a name for %s: use lower-case letters, digits and inner hyphens, at most 63",
                 name, what);
}


// ---- reading request records the way a lenient decoder does: members ignoring case, unknown
// members ignored, null leaving the zero value, a wrong type failing the whole body ----

class RecordReader {
 public:
  explicit RecordReader(const nlohmann::json& obj) : obj_(obj) {}
  bool ok() const { return ok_; }

  void Text(std::string_view name, std::string* out) {
    const nlohmann::json* m = MemberFolded(obj_, name);
    if (m == nullptr || m->is_null()) return;
    if (!m->is_string()) {
      ok_ = false;
      return;
    }
    *out = m->get<std::string>();
  }
  template <typename Int>
  void Integer(std::string_view name, Int* out) {
    const nlohmann::json* m = MemberFolded(obj_, name);
    if (m == nullptr || m->is_null()) return;
    if (m->is_number_unsigned()) {
      auto v = m->get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max())) ok_ = false;
      else *out = static_cast<Int>(v);
      return;
    }
    if (!m->is_number_integer()) {
      ok_ = false;
      return;
    }
    auto v = m->get<int64_t>();
    if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) ok_ = false;
    else *out = static_cast<Int>(v);
  }
  // A nested object: `read` fills it; absent and null leave it as it is.
  template <typename F>
  bool Object(std::string_view name, F read) {
    const nlohmann::json* m = MemberFolded(obj_, name);
    if (m == nullptr || m->is_null()) return false;
    if (!m->is_object()) {
      ok_ = false;
      return false;
    }
    RecordReader nested(*m);
    read(nested);
    ok_ = ok_ && nested.ok();
    return true;
  }
  template <typename F>
  void Objects(std::string_view name, F read_one) {
    const nlohmann::json* m = MemberFolded(obj_, name);
    if (m == nullptr || m->is_null()) return;
    if (!m->is_array()) {
      ok_ = false;
      return;
    }
    for (const auto& e : *m) {
      if (e.is_null()) {
        read_one(nullptr);
        continue;
      }
      if (!e.is_object()) {
        ok_ = false;
        return;
      }
      RecordReader nested(e);
      read_one(&nested);
      ok_ = ok_ && nested.ok();
    }
  }

 private:
  const nlohmann::json& obj_;
  bool ok_ = true;
};

// One JSON value from at most 1 MiB of the body, read into a record by `read`.
template <typename F>
bool DecodeRecord(httpx::Request& r, F read) {
  auto text = ReadUpTo(r.body.get(), kMaxModelsBody);
  if (!text.ok()) return false;
  auto value = FirstJSONValue(*text);
  if (!value) return false;
  if (value->is_null()) return true;
  if (!value->is_object()) return false;
  RecordReader reader(*value);
  read(reader);
  return reader.ok();
}

// ---- answers ----

void OmitEmpty(ojson& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

ojson Strings(const std::vector<std::string>& list) {
  ojson out = ojson::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

ojson ToJSON(const InferenceProject& p) {
  return {{"id", p.id}, {"name", p.name}, {"region", p.region}, {"primary", p.primary}};
}

ojson ToJSON(const ModelPool& p) {
  ojson j{{"name", p.name}, {"product", p.product}};
  OmitEmpty(j, "memory", p.memory);
  return j;
}

ojson ToJSON(const std::string& s) { return s; }

ojson ToJSON(const Allocation& a) {
  ojson claimed = ojson::array();
  for (const auto& d : a.claimed) {
    ojson one{{"index", d.index}};
    OmitEmpty(one, "device", d.device);
    OmitEmpty(one, "claim", d.claim);
    claimed.push_back(std::move(one));
  }
  ojson j{{"name", a.name},     {"pool", a.pool},   {"devices", a.devices},
          {"claimed", claimed}, {"object", a.object}, {"phase", a.phase}};
  OmitEmpty(j, "message", a.message);
  return j;
}

ojson ToJSON(const PlatformModel& m) {
  ojson j{{"name", m.name}, {"model", m.model}};
  OmitEmpty(j, "revision", m.revision);
  j["allocation"] = m.allocation;
  j["device"] = m.device;
  OmitEmpty(j, "secret", m.secret);
  if (!m.adapters.empty()) j["adapters"] = Strings(m.adapters);
  j["phase"] = m.phase;
  OmitEmpty(j, "message", m.message);
  return j;
}

ojson ToJSON(const ModelEndpoint& e) {
  ojson j{{"name", e.name}, {"models", Strings(e.models)}};
  OmitEmpty(j, "address", e.address);
  j["phase"] = e.phase;
  OmitEmpty(j, "message", e.message);
  return j;
}

ojson ToJSON(const EndpointKey& k) {
  return {{"endpoint", k.endpoint}, {"client", k.client}, {"key", k.key}};
}

ojson ToJSON(const ModelRoute& r) {
  ojson j{{"name", r.name}, {"host", r.host}};
  OmitEmpty(j, "endpoint", r.endpoint);
  j["phase"] = r.phase;
  OmitEmpty(j, "message", r.message);
  return j;
}

ojson ToJSON(const ModelDeployment& d) {
  ojson j{{"name", d.name}};
  if (d.allocation) j["allocation"] = ToJSON(*d.allocation);
  if (d.model) j["model"] = ToJSON(*d.model);
  if (d.endpoint) j["endpoint"] = ToJSON(*d.endpoint);
  if (d.route) j["route"] = ToJSON(*d.route);
  j["healthy"] = d.healthy;
  return j;
}

ojson ToJSON(const Created& c) { return {{"name", c.name}, {"key", c.key}, {"host", c.host}}; }

ojson ToJSON(const DeploymentEvent& e) {
  return {{"time", e.time},       {"type", e.type},       {"reason", e.reason},
          {"object", e.object},   {"message", e.message}, {"count", e.count}};
}

ojson ToJSON(const EngineLogs& l) {
  ojson j;
  OmitEmpty(j, "pod", l.pod);
  OmitEmpty(j, "container", l.container);
  OmitEmpty(j, "phase", l.phase);
  j["lines"] = Strings(jsonhttp::List(l.lines));
  OmitEmpty(j, "note", l.note);
  return j;
}

// Answers the platform's refusal with its own status when it carries a usable one.
void RefusePlatform(httpx::ResponseWriter& w, const Error& err) {
  if (const auto* pe = As<PlatformError>(err)) {
    // A status the platform API leaves unset (or one that is no refusal) is its fault.
    int status = pe->Status >= 400 && pe->Status <= 599 ? pe->Status : 502;
    return jsonhttp::Error(w, status, pe->Reason);
  }
  jsonhttp::Error(w, 502, err.message());
}

template <typename T>
void Answer(httpx::ResponseWriter& w, const Result<T>& got) {
  if (!got.ok()) return RefusePlatform(w, got.error());
  jsonhttp::SendEscaped(w, 200, ToJSON(*got));
}

template <typename T>
void AnswerList(httpx::ResponseWriter& w, const char* kind,
                const Result<std::optional<std::vector<T>>>& got) {
  if (!got.ok()) return RefusePlatform(w, got.error());
  ojson list = ojson::array();
  for (const auto& item : jsonhttp::List(*got)) list.push_back(ToJSON(item));
  jsonhttp::SendEscaped(w, 200, ojson{{kind, std::move(list)}});
}

void AnswerName(httpx::ResponseWriter& w, const Result<void>& got, const std::string& name) {
  if (!got.ok()) return RefusePlatform(w, got.error());
  jsonhttp::SendEscaped(w, 200, ojson{{"name", name}});
}

void AnswerDeleted(httpx::ResponseWriter& w, const Result<void>& got) {
  if (!got.ok()) return RefusePlatform(w, got.error());
  w.WriteHeader(204);
}

// Amends the adapter in place; the refusal's text, or nothing.
std::optional<std::string> AdapterRefusal(const std::string& deployment, AdapterRequest& a) {
  a.model = TrimSpace(a.model);
  a.name = TrimSpace(a.name);
  if (a.name.empty()) a.name = NameForModel(a.model);
  if (a.model.empty()) return "name the Hugging Face repository of the LoRA adapter";
  if (!IsResourceName(a.name)) return NameMessage(a.name, "an adapter");
  if (a.name == deployment) {
    return "the adapter needs a name other than the deployment's, since a request picks one or "
           "the other by name";
  }
  if (a.rank < 1 || a.rank > kMaxAdapterRank) {
    return Sprintf("the adapter's LoRA rank is 1 to %d", kMaxAdapterRank);
  }
  return std::nullopt;
}

void ReadAdapter(RecordReader& f, AdapterRequest& a) {
  f.Text("name", &a.name);
  f.Text("model", &a.model);
  f.Integer("rank", &a.rank);
}

void Create(httpx::ResponseWriter& w, httpx::Request& r, ModelPlatform& platform,
            const std::string& target, const std::string& kind) {
  if (kind == "allocations") {
    AllocationRequest req;
    if (!DecodeRecord(r, [&](RecordReader& f) {
          f.Text("name", &req.name);
          f.Text("pool", &req.pool);
          f.Integer("devices", &req.devices);
        })) {
      return jsonhttp::Error(w, 400, kDecodeFailed);
    }
    req.pool = TrimSpace(req.pool);
    if (!IsResourceName(req.name)) return jsonhttp::Error(w, 400, NameMessage(req.name, "an allocation"));
    if (req.pool.empty()) return jsonhttp::Error(w, 400, "name the accelerator pool to allocate from");
    if (req.devices < 1) return jsonhttp::Error(w, 400, "allocate at least one device");
    return AnswerName(w, platform.Allocate(target, req.name, req.pool, req.devices), req.name);
  }
  if (kind == "models") {
    Deployment d;
    if (!DecodeRecord(r, [&](RecordReader& f) {
          f.Text("name", &d.name);
          f.Text("model", &d.model);
          f.Text("revision", &d.revision);
          f.Text("allocation", &d.allocation);
          f.Integer("device", &d.device);
          f.Text("secret", &d.secret);
        })) {
      return jsonhttp::Error(w, 400, kDecodeFailed);
    }
    d.model = TrimSpace(d.model);
    d.revision = TrimSpace(d.revision);
    if (d.name.empty()) d.name = NameForModel(d.model);
    if (d.model.empty()) return jsonhttp::Error(w, 400, kHubExample);
    if (!IsResourceName(d.name)) return jsonhttp::Error(w, 400, NameMessage(d.name, "a model"));
    if (!IsResourceName(d.allocation)) {
      return jsonhttp::Error(w, 400, "name the allocation to place the model on");
    }
    if (d.device < 0) return jsonhttp::Error(w, 400, "a device index is 0 or more");
    if (!d.secret.empty() && !IsResourceName(d.secret)) {
      return jsonhttp::Error(w, 400, NameMessage(d.secret, "a secret"));
    }
    return AnswerName(w, platform.Deploy(target, d), d.name);
  }
  if (kind == "endpoints") {
    EndpointRequest req;
    if (!DecodeRecord(r, [&](RecordReader& f) {
          f.Text("name", &req.name);
          f.Text("model", &req.model);
        })) {
      return jsonhttp::Error(w, 400, kDecodeFailed);
    }
    if (!IsResourceName(req.name)) return jsonhttp::Error(w, 400, NameMessage(req.name, "an endpoint"));
    if (!IsResourceName(req.model)) return jsonhttp::Error(w, 400, "name the model the endpoint serves");
    return Answer(w, platform.CreateEndpoint(target, req.name, req.model));
  }
  if (kind == "routes") {
    RouteRequest req;
    if (!DecodeRecord(r, [&](RecordReader& f) {
          f.Text("name", &req.name);
          f.Text("endpoint", &req.endpoint);
        })) {
      return jsonhttp::Error(w, 400, kDecodeFailed);
    }
    if (!IsResourceName(req.name)) return jsonhttp::Error(w, 400, NameMessage(req.name, "a route"));
    if (!IsResourceName(req.endpoint)) {
      return jsonhttp::Error(w, 400, "name the endpoint the route fronts");
    }
    return Answer(w, platform.CreateRoute(target, req.name, req.endpoint));
  }
  jsonhttp::Error(w, 405, "the console does not create that");
}

void Chat(httpx::ResponseWriter& w, httpx::Request& r, Chatter& chatter, const std::string& target,
          const std::string& name) {
  ChatRequest req;
  if (!DecodeRecord(r, [&](RecordReader& f) {
        f.Objects("messages", [&](RecordReader* m) {
          ChatMessage& msg = req.messages.emplace_back();
          if (m == nullptr) return;
          m->Text("role", &msg.role);
          m->Text("content", &msg.content);
        });
        f.Integer("max_tokens", &req.max_tokens);
        f.Text("model", &req.model);
      })) {
    return jsonhttp::Error(w, 400, kDecodeFailed);
  }
  if (req.messages.empty()) return jsonhttp::Error(w, 400, "send at least one message");
  if (!req.model.empty() && !IsResourceName(req.model)) {
    return jsonhttp::Error(w, 400, Sprintf("%q is not a model's name", req.model));
  }
  for (const auto& m : req.messages) {
    if (m.role != "system" && m.role != "user" && m.role != "assistant") {
      return jsonhttp::Error(w, 400, Sprintf("%q is not a role a message is sent as", m.role));
    }
  }
  if (req.max_tokens < 1 || req.max_tokens > kMaxChatTokens) req.max_tokens = kDefaultChatTokens;
  auto got = chatter.Chat(target, name, req);
  if (!got.ok()) return RefusePlatform(w, got.error());
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(got->status);
  (void)w.Write(got->body);
}

// The deployment routes, offered only by a platform that deploys; false when not handled here.
bool ServeDeployments(httpx::ResponseWriter& w, httpx::Request& r, ModelPlatform& platform,
                      const std::string& target, const std::vector<std::string>& rest) {
  auto* deployer = dynamic_cast<Deployer*>(&platform);
  if (deployer == nullptr) return false;
  if (rest.empty() && r.method == "GET") {
    AnswerList(w, "deployments", deployer->Deployments(target));
    return true;
  }
  if (rest.empty() && r.method == "POST") {
    DeploymentRequest req;
    if (!DecodeRecord(r, [&](RecordReader& f) {
          f.Text("name", &req.name);
          f.Text("model", &req.model);
          f.Text("pool", &req.pool);
          f.Integer("devices", &req.devices);
          f.Text("secret", &req.secret);
          f.Text("token", &req.token);
          AdapterRequest adapter;
          if (f.Object("adapter", [&](RecordReader& a) { ReadAdapter(a, adapter); })) {
            req.adapter = adapter;
          }
        })) {
      jsonhttp::Error(w, 400, kDecodeFailed);
      return true;
    }
    req.model = TrimSpace(req.model);
    req.pool = TrimSpace(req.pool);
    req.token = TrimSpace(req.token);
    std::optional<std::string> refusal;
    if (!IsResourceName(req.name)) {
      refusal = NameMessage(req.name, "a deployment");
    } else if (req.model.empty()) {
      refusal = kHubExample;
    } else if (req.pool.empty()) {
      refusal = "name the accelerator pool to deploy on";
    } else if (req.devices < 1) {
      refusal = "deploy on at least one device";
    } else if (!req.secret.empty() && !req.token.empty()) {
      refusal = "use an existing token secret or send a new token, not both";
    } else if (!req.secret.empty() && !IsResourceName(req.secret)) {
      refusal = NameMessage(req.secret, "a secret");
    } else if (req.adapter) {
      refusal = AdapterRefusal(req.name, *req.adapter);
    }
    if (refusal) {
      jsonhttp::Error(w, 400, *refusal);
      return true;
    }
    auto created = deployer->CreateDeployment(target, req);
    Answer(w, created);
    return true;
  }
  if (rest.size() == 2) {
    const std::string& name = rest[0];
    const std::string& action = rest[1];
    if (action == "chat" && r.method == "POST") {
      auto* chatter = dynamic_cast<Chatter*>(&platform);
      if (chatter != nullptr && IsResourceName(name)) {
        Chat(w, r, *chatter, target, name);
      } else {
        jsonhttp::Error(w, 404, "the console does not chat with that");
      }
      return true;
    }
    if (action == "logs" && r.method == "GET") {
      auto* logs = dynamic_cast<LogReader*>(&platform);
      if (logs != nullptr && IsResourceName(name)) {
        Answer(w, logs->EngineLogs(target, name));
      } else {
        jsonhttp::Error(w, 404, kNotRead);
      }
      return true;
    }
    if (action == "events" && r.method == "GET") {
      auto* events = dynamic_cast<EventReader*>(&platform);
      if (events != nullptr && IsResourceName(name)) {
        AnswerList(w, "events", events->DeploymentEvents(target, name));
      } else {
        jsonhttp::Error(w, 404, kNotRead);
      }
      return true;
    }
  }
  if (rest.size() == 1 && r.method == "DELETE") {
    if (!IsResourceName(rest[0])) {
      jsonhttp::Error(w, 400, NameMessage(rest[0], "a deployment"));
    } else {
      AnswerDeleted(w, deployer->DeleteDeployment(target, rest[0]));
    }
    return true;
  }
  jsonhttp::Error(w, 405, "the console does not make that change to a deployment");
  return true;
}

}  // namespace

Error NewPlatformError(int status, std::string reason) {
  std::string text = reason;
  return Error(std::move(text))
      .WithDetail(std::make_shared<PlatformError>(status, std::move(reason)));
}

std::pair<std::string, std::string> SplitTarget(std::string_view target) {
  size_t tilde = target.find('~');
  if (tilde == std::string_view::npos) return {std::string(target), ""};
  return {std::string(target.substr(0, tilde)), std::string(target.substr(tilde + 1))};
}

bool IsResourceName(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(s.front()) || !alnum(s.back())) return false;
  for (char c : s) {
    if (!alnum(c) && c != '-') return false;
  }
  return true;
}

std::string NameForModel(std::string_view repository) {
  size_t slash = repository.rfind('/');
  std::string_view last = slash == std::string_view::npos ? repository : repository.substr(slash + 1);
  std::string out;
  for (size_t i = 0; i < last.size();) {
    unsigned char c = static_cast<unsigned char>(last[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One "-" for each character, however many bytes it takes.
    size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    out.push_back('-');
    i += std::min(len, last.size() - i);
  }
  if (out.size() > 63) out.resize(63);
  size_t a = out.find_first_not_of('-');
  if (a == std::string::npos) return "";
  return out.substr(a, out.find_last_not_of('-') - a + 1);
}

void OptimizeAPI::ServeModels(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (!enabled_) return optimizeenv::RefuseNotEnabled(w);
  if (!models_) {
    return jsonhttp::Error(w, 503, "the console has no login to read models with; run vexa auth login");
  }
  std::string_view rest = r.raw_path;
  if (rest.substr(0, kModelsPrefix.size()) == kModelsPrefix) rest.remove_prefix(kModelsPrefix.size());
  std::vector<std::string> segs;
  for (auto seg : SplitSlashes(rest)) segs.emplace_back(seg);
  for (const auto& s : segs) {
    if (!IsSegment(s)) return jsonhttp::Error(w, 404, kNotRead);
  }
  if (r.method != "GET") {
    auto admitted = AdmitsWrite(r, origins_, {});
    if (!admitted.admitted) return jsonhttp::Error(w, admitted.status, admitted.message);
  }
  ModelPlatform& platform = *models_;
  if (segs.size() == 1 && segs[0] == "projects" && r.method == "GET") {
    return AnswerList(w, "projects", platform.Projects());
  }
  std::string region;
  auto query = url::ParseQueryLenient(r.raw_query);
  if (auto it = query.find("region"); it != query.end()) region = it->second;
  if (!region.empty() && !IsResourceName(region)) {
    return jsonhttp::Error(w, 400, Sprintf("%q is not a region", region));
  }
  if (!segs.empty() && !region.empty()) segs[0] += "~" + region;

  if (segs.size() == 4 && segs[1] == "deployments") {
    if (ServeDeployments(w, r, platform, segs[0], {segs[2], segs[3]})) return;
  }
  if (segs.size() != 2 && segs.size() != 3) return jsonhttp::Error(w, 404, kNotRead);
  const std::string& target = segs[0];
  const std::string& kind = segs[1];
  if (kind == "deployments") {
    std::vector<std::string> after(segs.begin() + 2, segs.end());
    if (ServeDeployments(w, r, platform, target, after)) return;
  }
  if (segs.size() == 3) {
    if (r.method != "DELETE") return jsonhttp::Error(w, 405, "the console only deletes a named resource");
    const std::string& name = segs[2];
    if (!IsResourceName(name)) return jsonhttp::Error(w, 400, Sprintf("%q is not a resource's name", name));
    if (kind == "allocations") return AnswerDeleted(w, platform.Release(target, name));
    if (kind == "models") return AnswerDeleted(w, platform.RemoveModel(target, name));
    if (kind == "endpoints") return AnswerDeleted(w, platform.DeleteEndpoint(target, name));
    if (kind == "routes") return AnswerDeleted(w, platform.DeleteRoute(target, name));
    return jsonhttp::Error(w, 404, "the console does not delete that");
  }
  if (r.method == "GET") {
    if (kind == "pools") return AnswerList(w, "pools", platform.Pools(target));
    if (kind == "models") return AnswerList(w, "models", platform.Models(target));
    if (kind == "routes") return AnswerList(w, "routes", platform.Routes(target));
    if (kind == "secrets") return AnswerList(w, "secrets", platform.Secrets(target));
    if (kind == "endpoints") return AnswerList(w, "endpoints", platform.Endpoints(target));
    if (kind == "allocations") return AnswerList(w, "allocations", platform.Allocations(target));
    return jsonhttp::Error(w, 404, kNotRead);
  }
  if (r.method == "POST") return Create(w, r, platform, target, kind);
  jsonhttp::Error(w, 405, "the console does not make that change");
}

}  // namespace vexa::console::optimize
