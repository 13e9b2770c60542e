#include "internal/companion/skills/activity.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/record/plan/tasks.h"

namespace vexa::companion::skills {
namespace {

using Doc = nlohmann::ordered_json;
using record::store::Activity;
using record::store::ActivityMinute;
using record::store::ModelUsage;
using record::store::Usage;

int64_t UnixMinute(Time t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  int64_t m = secs / 60;
  if (secs < 0 && secs % 60 != 0) --m;
  return m;
}

size_t Slot(int64_t minute) {
  int64_t i = minute % RunActivity::kMinutes;
  return static_cast<size_t>(i < 0 ? i + RunActivity::kMinutes : i);
}

// The bucket of the current minute, emptied first when it still counts another minute.
RunActivity::Minute& Bucket(RunActivity::Of& a, Time now) {
  int64_t m = UnixMinute(now);
  RunActivity::Minute& b = a.minutes[Slot(m)];
  if (b.at != m) b = RunActivity::Minute{m, 0, 0, 0};
  return b;
}

void Mark(RunActivity::Of& a, Time now, std::string kind, std::string what, std::string open) {
  a.last = now;
  a.kind = std::move(kind);
  a.what = std::move(what);
  a.open = std::move(open);
}

// A text member; false when it is there with another type (the frame does not decode).
bool Str(const Doc& d, const char* key, std::string& out) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

int64_t Whole(const Doc& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_unsigned()) return static_cast<int64_t>(it->get<uint64_t>());
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  return 0;
}

struct Block {
  std::string type, id, name, toolUseId;
  std::string input;  // raw JSON
};

// The message's content as blocks; none when it is not a list of objects.
std::optional<std::vector<Block>> Blocks(const Doc& frame) {
  auto msg = frame.find("message");
  if (msg == frame.end() || !msg->is_object()) return std::nullopt;
  auto content = msg->find("content");
  if (content == msg->end() || !content->is_array()) return std::nullopt;
  std::vector<Block> out;
  for (const auto& b : *content) {
    if (!b.is_object()) return std::nullopt;
    Block blk;
    if (!Str(b, "type", blk.type) || !Str(b, "id", blk.id) || !Str(b, "name", blk.name) ||
        !Str(b, "tool_use_id", blk.toolUseId)) {
      return std::nullopt;
    }
    if (auto in = b.find("input"); in != b.end()) blk.input = in->dump();
    out.push_back(std::move(blk));
  }
  return out;
}

bool ProgramWord(std::string_view w) {
  if (w.empty()) return false;
  auto ok_first = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!ok_first(w[0])) return false;
  return std::all_of(w.begin() + 1, w.end(), [&](char c) { return ok_first(c) || c == '-'; });
}

bool SubcommandWord(std::string_view w) {
  if (w.empty()) return false;
  bool prev_dash = true;  // the word may not start with "-"
  for (char c : w) {
    if (c >= 'a' && c <= 'z') {
      prev_dash = false;
    } else if (c == '-' && !prev_dash) {
      prev_dash = true;
    } else {
      return false;
    }
  }
  return !prev_dash;
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

Activity Serve(const RunActivity::Of& a, int64_t current) {
  Activity out;
  out.lastAt = a.last;
  if (!a.kind.empty()) out.kind = a.kind;
  if (!a.what.empty()) out.what = a.what;
  out.open = !a.open.empty();
  for (int64_t m = current - (RunActivity::kMinutes - 1); m <= current; ++m) {
    const RunActivity::Minute& b = a.minutes[Slot(m)];
    bool here = b.at == m;
    ActivityMinute am;
    am.turns = here ? b.turns : 0;
    am.toolCalls = here ? b.toolCalls : 0;
    if (a.reported) am.tokens = here ? b.tokens : 0;
    out.minutes.push_back(am);
  }
  return out;
}

}  // namespace

RunActivity::RunActivity(std::function<Time()> now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

RunActivity::Of* RunActivity::AgentLocked(const std::string& id) {
  auto it = agents_.find(id);
  if (it != agents_.end()) return &it->second;
  if (agents_.size() >= kMaxAgents) return nullptr;
  return &agents_[id];
}

void RunActivity::Started(const std::string& id, const std::string& parent,
                          const std::string& prompt) {
  std::string agent = record::plan::MarkedAgent(prompt);
  if (agent.empty() && !parent.empty()) {
    if (auto it = calls_.find(parent); it != calls_.end()) agent = it->second;
  }
  if (calls_.find(id) == calls_.end()) callOrder_.push_back(id);
  calls_[id] = agent;
  if (!agent.empty()) (void)AgentLocked(agent);
  if (callOrder_.size() > kMaxCalls) {
    std::string oldest = callOrder_.front();
    callOrder_.pop_front();
    calls_.erase(oldest);
    messages_.erase(oldest);
    tokens_.erase(oldest);
  }
}

void RunActivity::Tokens(const std::string& id, int64_t total, Time now) {
  auto call = calls_.find(id);
  if (call == calls_.end() || call->second.empty()) return;
  Of* agent = AgentLocked(call->second);
  if (agent == nullptr) return;
  int64_t fresh = total - tokens_[id];
  if (fresh < 0) fresh = total;
  if (fresh < 0) fresh = 0;
  tokens_[id] = total;
  agent->reported = true;
  Bucket(*agent, now).tokens += fresh;
}

void RunActivity::claude(std::string_view line) {
  auto doc = json::Parse(line);
  if (!doc.ok() || !doc->is_object()) return;
  const Doc& frame = *doc;
  std::string type, subtype, parent, toolUseId;
  if (!Str(frame, "type", type) || !Str(frame, "subtype", subtype) ||
      !Str(frame, "parent_tool_use_id", parent) || !Str(frame, "tool_use_id", toolUseId)) {
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  Time now = now_();
  if (type == "system") {
    auto usage = frame.find("usage");
    if (subtype == "task_progress" && usage != frame.end() && usage->is_object()) {
      Tokens(toolUseId, Whole(*usage, "total_tokens"), now);
    }
    return;
  }
  if (type != "assistant" && type != "user") return;

  std::vector<Of*> targets = {&run_};
  auto known = parent.empty() ? calls_.end() : calls_.find(parent);
  if (known != calls_.end() && !known->second.empty()) {
    if (Of* agent = AgentLocked(known->second)) targets.push_back(agent);
  }

  if (type == "user") {
    auto blocks = Blocks(frame);
    if (!blocks) return;
    for (const auto& b : *blocks) {
      if (b.type != "tool_result") continue;
      for (Of* t : targets) {
        if (t->open == b.toolUseId) t->open.clear();
      }
    }
    return;
  }

  std::string msgId;
  if (auto msg = frame.find("message"); msg != frame.end() && msg->is_object()) {
    if (!Str(*msg, "id", msgId)) return;
  }
  if (parent.empty() || known != calls_.end()) {
    auto seen = messages_.find(parent);
    if (msgId.empty() || seen == messages_.end() || seen->second != msgId) {
      messages_[parent] = msgId;
      for (Of* t : targets) Bucket(*t, now).turns++;
    }
  }
  auto blocks = Blocks(frame);
  if (!blocks) return;
  for (const auto& b : *blocks) {
    if (b.type == "text") {
      for (Of* t : targets) Mark(*t, now, "reply", "", "");
    } else if (b.type == "tool_use") {
      auto [kind, detail] = claudeKind(b.name, b.input);
      for (Of* t : targets) {
        Mark(*t, now, kind, detail, b.id);
        Bucket(*t, now).toolCalls++;
      }
      if (b.name == "Agent" || b.name == "Task") {
        std::string prompt;
        if (auto in = json::Parse(b.input); in.ok() && in->is_object()) {
          (void)Str(*in, "prompt", prompt);
        }
        Started(b.id, parent, prompt);
      }
    }
  }
}

void RunActivity::acp(std::string_view kind, const ACPToolCall* call) {
  std::lock_guard<std::mutex> lock(mu_);
  Time now = now_();
  if (kind == "agent_message_chunk") {
    if (!replying_) Bucket(run_, now).turns++;
    replying_ = true;
    Mark(run_, now, "reply", "", "");
  } else if (kind == "tool_call") {
    replying_ = false;
    if (call != nullptr && call->kind != "think") {
      auto [k, detail] = acpKind(*call);
      Mark(run_, now, k, detail, call->id);
      Bucket(run_, now).toolCalls++;
    }
  } else if (kind == "tool_call_update") {
    replying_ = false;
    if (call != nullptr && !run_.open.empty() && call->id == run_.open &&
        (call->status == "completed" || call->status == "failed")) {
      run_.open.clear();
    }
  }
}

std::pair<Activity, std::map<std::string, Activity>> RunActivity::served() const {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t current = UnixMinute(now_());
  std::map<std::string, Activity> agents;
  for (const auto& [id, a] : agents_) agents[id] = Serve(a, current);
  return {Serve(run_, current), std::move(agents)};
}

// ---- kinds ----

std::string oneLine(std::string_view s) {
  s = text::TrimSpace(s);
  if (size_t nl = s.find('\n'); nl != std::string_view::npos) s = s.substr(0, nl);
  s = text::TrimSpace(s);
  return std::string(text::CutBytes(s, 200));
}

std::pair<std::string, std::string> commandKind(std::string_view command) {
  command = text::TrimSpace(command);
  if (size_t cut = command.find_first_of("\r\n"); cut != std::string_view::npos) {
    command = command.substr(0, cut);
  }
  std::vector<std::string> words = Words(command);
  if (words.empty()) return {"command", ""};
  std::string program = words[0];
  if (size_t slash = program.find_last_of("/\\"); slash != std::string::npos) {
    program = program.substr(slash + 1);
  }
  if (size_t dot = program.rfind('.'); dot != std::string::npos) {
    std::string ext = text::ToLower(program.substr(dot));
    if (ext == ".exe" || ext == ".cmd" || ext == ".bat") program.erase(dot);
  }
  std::vector<std::string> shown;
  if (ProgramWord(program)) {
    shown.push_back(program);
    for (size_t i = 1; i < words.size() && shown.size() < 4; ++i) {
      if (words[i].size() > 24 || !SubcommandWord(words[i])) break;
      shown.push_back(words[i]);
    }
  }
  std::string kind = "command";
  if (!shown.empty() && (shown[0] == "mvn" || shown[0] == "mvnw")) {
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w.find_first_of("&;|") != std::string::npos) break;
      if (w == "test" || w == "verify" || w == "integration-test") {
        kind = "test";
        if (std::find(shown.begin(), shown.end(), w) == shown.end()) shown.push_back(w);
        break;
      }
    }
  }
  return {kind, oneLine(text::Join(shown, " "))};
}

std::pair<std::string, std::string> claudeKind(std::string_view name, std::string_view input) {
  if (name == "Bash") {
    auto in = json::Parse(input);
    if (!in.ok() || !(in->is_object() || in->is_null())) return {"command", ""};
    std::string command;
    if (in->is_object() && !Str(*in, "command", command)) return {"command", ""};
    return commandKind(command);
  }
  if (name == "Edit" || name == "Write" || name == "NotebookEdit") return {"edit", ""};
  if (name == "Glob" || name == "Grep" || name == "Read") return {"read", ""};
  return {"tool", oneLine(name)};
}

std::pair<std::string, std::string> acpKind(const ACPToolCall& call) {
  const std::string& k = call.kind;
  if (k == "edit" || k == "move" || k == "delete") return {"edit", ""};
  if (k == "read" || k == "search") return {"read", ""};
  if (k == "execute") {
    std::string_view t = text::TrimSpace(call.title);
    while (!t.empty() && t.front() == '`') t.remove_prefix(1);
    while (!t.empty() && t.back() == '`') t.remove_suffix(1);
    return commandKind(t);
  }
  return {"tool", oneLine(call.title)};
}

// ---- usage ----

namespace {

struct Counts {
  int64_t input = 0, output = 0, cacheRead = 0, cacheWrite = 0;
  bool Zero() const { return input == 0 && output == 0 && cacheRead == 0 && cacheWrite == 0; }
};

Counts ClaudeCounts(const Doc& d) {
  return {Whole(d, "inputTokens") + Whole(d, "input_tokens"),
          Whole(d, "outputTokens") + Whole(d, "output_tokens"),
          Whole(d, "cacheReadInputTokens") + Whole(d, "cache_read_input_tokens"),
          Whole(d, "cacheCreationInputTokens") + Whole(d, "cache_creation_input_tokens")};
}

ModelUsage Row(const std::string& model, const Counts& c) {
  ModelUsage m;
  m.model = model;
  m.inputTokens = c.input;
  m.outputTokens = c.output;
  m.cacheReadTokens = c.cacheRead;
  m.cacheWriteTokens = c.cacheWrite;
  return m;
}

std::optional<double> NumberOf(const Doc& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void SortRows(std::vector<ModelUsage>& rows) {
  std::sort(rows.begin(), rows.end(),
            [](const ModelUsage& a, const ModelUsage& b) { return a.model < b.model; });
}

}  // namespace

std::optional<Usage> claudeCodeUsage(const std::optional<std::string>& line,
                                     const std::string& model) {
  if (!line) return std::nullopt;
  Usage u;
  u.source = "agent";
  auto doc = json::Parse(*line);
  if (!doc.ok() || !doc->is_object()) {
    std::string why = doc.ok() ? "the result frame is not an object" : doc.error().message();
    u.reason = "the agent's usage report could not be read: " + why;
    return u;
  }
  const Doc& d = *doc;
  std::optional<double> total = NumberOf(d, "total_cost_usd");
  double priced = 0;
  bool anyPriced = false;
  if (auto mu = d.find("modelUsage"); mu != d.end() && mu->is_object()) {
    for (auto it = mu->begin(); it != mu->end(); ++it) {
      if (!it.value().is_object()) continue;
      Counts c = ClaudeCounts(it.value());
      if (c.Zero()) continue;
      u.models.push_back(Row(it.key(), c));
      std::optional<double> cost = NumberOf(it.value(), "costUSD");
      if (cost && *cost > 0) {
        priced += *cost;
        anyPriced = true;
      } else {
        u.unpricedModels.push_back(it.key());
      }
    }
  }
  if (u.models.empty()) {
    if (auto usage = d.find("usage"); usage != d.end() && usage->is_object()) {
      Counts c = ClaudeCounts(*usage);
      if (!c.Zero()) {
        u.models.push_back(Row(model, c));
        if (total && *total > 0) {
          anyPriced = true;
        } else {
          u.unpricedModels.push_back(model);
        }
      }
    }
  }
  SortRows(u.models);
  std::sort(u.unpricedModels.begin(), u.unpricedModels.end());
  if (u.models.empty()) {
    u.costUsd = total;
  } else if (anyPriced) {
    u.costUsd = total ? *total : std::round(priced * 1e6) / 1e6;
  }
  if (u.models.empty() && !u.costUsd) u.reason = "the agent reported no usage";
  return u;
}

Usage agentUsage(std::string_view answer, const std::optional<ReportedCost>& cost,
                 const std::string& model, bool inputHoldsCached, bool thoughtsApart) {
  Usage u;
  u.source = "agent";
  Doc d;
  if (auto doc = json::Parse(answer); doc.ok() && doc->is_object()) d = std::move(*doc);
  auto row = [&](const std::string& name, const Doc& tc) {
    Counts c{Whole(tc, "inputTokens") + Whole(tc, "input_tokens"),
             Whole(tc, "outputTokens") + Whole(tc, "output_tokens"),
             Whole(tc, "cachedReadTokens") + Whole(tc, "cachedInputTokens"),
             Whole(tc, "cachedWriteTokens") + Whole(tc, "cacheWriteInputTokens")};
    if (inputHoldsCached) c.input = std::max<int64_t>(0, c.input - c.cacheRead);
    if (thoughtsApart) c.output += Whole(tc, "thoughtTokens");
    return std::make_pair(Row(name, c), c.Zero());
  };
  std::vector<ModelUsage> entries;
  std::string single;
  if (d.is_object()) {
    auto meta = d.find("_meta");
    if (meta != d.end() && meta->is_object()) {
      auto quota = meta->find("quota");
      if (quota != meta->end() && quota->is_object()) {
        auto list = quota->find("model_usage");
        if (list != quota->end() && list->is_array()) {
          for (const auto& e : *list) {
            if (!e.is_object()) continue;
            std::string name;
            (void)Str(e, "model", name);
            auto tc = e.find("token_count");
            if (tc == e.end() || !tc->is_object()) continue;
            auto [r, zero] = row(name, *tc);
            if (zero) continue;
            entries.push_back(r);
            single = name;
          }
        }
      }
    }
  }
  bool fromTop = false;
  if (entries.size() < 2 && d.is_object()) {
    auto usage = d.find("usage");
    if (usage != d.end() && usage->is_object()) {
      auto [r, zero] = row(entries.empty() ? model : single, *usage);
      if (!zero) {
        u.models = {r};
        fromTop = true;
      }
    }
  }
  if (!fromTop) u.models = entries;
  SortRows(u.models);
  if (cost && (cost->currency == "USD" || cost->currency.empty())) u.costUsd = cost->amount;
  if (u.models.empty() && !u.costUsd) u.reason = "the agent reported no usage";
  return u;
}

}  // namespace vexa::companion::skills
