// The handler of one ACP run: line assembly of the agent's message text, the paths each open
// tool call names (bounded, so an agent cannot grow the console's memory without end), the
// mode watch, and permission answers that never give more than the policy allowed.
#include "internal/companion/skills/acp_handler.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::companion::skills {
namespace {

using JValue = nlohmann::json;

// The raw update as an object; a discarded value when it is not one.
JValue Object(const std::string& raw) {
  JValue v = JValue::parse(raw, nullptr, false);
  if (!v.is_object()) return JValue(JValue::value_t::discarded);
  return v;
}

// The text member `name` of `v`: empty when absent or null; nothing when of another type.
std::optional<std::string> TextAt(const JValue& v, const char* name) {
  auto it = v.find(name);
  if (it == v.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ACPToolCall Brief(const acp::ToolCall& c) { return {c.ID, c.Title, c.Kind, c.Status}; }

// The title of a call, or for a shell call the short form of its command.
std::string Detail(const acp::ToolCall& call) {
  if (call.Kind == "execute") return acpKind(Brief(call)).second;
  return call.Title;
}

}  // namespace

ACPHandler::ACPHandler(Policy policy, std::shared_ptr<RunActivity> activity, Recorder record,
                       std::vector<std::string> modes, bool final, TokenSemantics tokens,
                       std::shared_ptr<record::store::AgentTranscript> transcript)
    : policy_(std::move(policy)),
      activity_(std::move(activity)),
      record_(std::move(record)),
      modes_(std::move(modes)),
      final_(final),
      tokens_(tokens),
      transcript_(std::move(transcript)) {}

Result<std::string> ACPHandler::ReadTextFile(const Context&, const acp::ReadTextFileRequest& req) {
  return policy_.read(req.Path, req.Line, req.Limit);
}

Result<void> ACPHandler::WriteTextFile(const Context&, const acp::WriteTextFileRequest& req) {
  return policy_.write(req.Path, req.Content);
}

void ACPHandler::Update(const Context&, const acp::SessionUpdate& update) {
  std::string model;
  {
    std::lock_guard<std::mutex> lock(mu_);
    model = sessionModel_;
  }
  if (transcript_) transcript_->ACPUpdate(update.Raw, model);
  if (activity_) {
    std::optional<ACPToolCall> call;
    if (update.ToolCall) call = Brief(*update.ToolCall);
    activity_->acp(update.Kind, call ? &*call : nullptr);
  }
  const std::string& kind = update.Kind;
  if (kind == "tool_call") {
    flush();
    if (update.ToolCall) send({step(*update.ToolCall)});
    remember(update.Raw);
  } else if (kind == "tool_call_update") {
    remember(update.Raw);
  } else if (kind == "usage_update") {
    JValue v = Object(update.Raw);
    if (v.is_discarded()) return;
    auto c = v.find("cost");
    if (c == v.end() || !c->is_object()) return;
    auto amount = c->find("amount");
    auto currency = c->find("currency");
    if (amount == c->end() || !amount->is_number()) return;
    if (currency != c->end() && !currency->is_string() && !currency->is_null()) return;
    ReportedCost cost;
    cost.amount = amount->get<double>();
    if (currency != c->end() && currency->is_string()) cost.currency = currency->get<std::string>();
    std::lock_guard<std::mutex> lock(mu_);
    cost_ = cost;
  } else if (kind == "agent_message_chunk") {
    message(update.Text);
  } else if (kind == "current_mode_update") {
    modeCheck(update.Raw);
  }
}

void ACPHandler::message(const std::string& chunk) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ += chunk;
    size_t last = pending_.rfind('\n');
    if (last == std::string::npos) return;
    lines = text::Split(std::string_view(pending_).substr(0, last), "\n");
    pending_.erase(0, last + 1);
  }
  send(lines);
}

void ACPHandler::flush() {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mu_);
    line.swap(pending_);
  }
  send({line});
}

void ACPHandler::send(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& l : lines) {
    std::string_view t = text::TrimSpace(l);
    if (!t.empty()) kept.emplace_back(t);
  }
  if (!kept.empty() && out) out(kept);
}

void ACPHandler::modeCheck(const std::string& raw) {
  JValue v = Object(raw);
  if (v.is_discarded()) return;
  std::optional<std::string> mode = TextAt(v, "currentModeId");
  if (!mode || modes_.empty()) return;
  if (std::find(modes_.begin(), modes_.end(), *mode) != modes_.end()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    left_ = *mode;
    leaving_ = true;
  }
  std::call_once(leaveOnce_, [&] {
    if (onLeave) onLeave();
  });
}

std::string ACPHandler::step(const acp::ToolCall& call) const {
  if (call.Kind == "think") return {};
  std::string detail = Detail(call);
  if (!call.Locations.empty()) detail = policy_.relative(call.Locations.front().Path);
  return std::string(text::TrimSpace(call.Kind + " " + detail));
}

void ACPHandler::remember(const std::string& raw) {
  JValue v = Object(raw);
  if (v.is_discarded()) return;
  std::optional<std::string> id = TextAt(v, "toolCallId");
  std::optional<std::string> status = TextAt(v, "status");
  if (!id || id->empty() || !status) return;
  std::vector<std::string> named;
  auto collect = [&](const char* list, bool diffsOnly) {
    auto it = v.find(list);
    if (it == v.end() || !it->is_array()) return;
    for (const auto& item : *it) {
      if (!item.is_object()) continue;
      if (diffsOnly) {
        std::optional<std::string> type = TextAt(item, "type");
        if (!type || *type != "diff") continue;
      }
      std::optional<std::string> path = TextAt(item, "path");
      if (path && !path->empty()) named.push_back(*path);
    }
  };
  collect("locations", false);
  collect("content", true);

  std::lock_guard<std::mutex> lock(mu_);
  if (*status == "completed" || *status == "failed") {
    forgetLocked(*id);
    return;
  }
  auto [it, fresh] = known_.try_emplace(*id);
  std::vector<std::string>& paths = it->second;
  for (const auto& p : named) {
    if (std::find(paths.begin(), paths.end(), p) != paths.end()) continue;
    if (paths.size() >= kMaxCallPaths) {
      overflowed_.insert(*id);
      continue;
    }
    paths.push_back(p);
  }
  if (!fresh) return;
  knownOrder_.push_back(*id);
  if (knownOrder_.size() > kMaxKnownCalls) {
    std::string oldest = knownOrder_.front();
    knownOrder_.erase(knownOrder_.begin());
    known_.erase(oldest);
    overflowed_.erase(oldest);
  }
}

void ACPHandler::forgetLocked(const std::string& id) {
  if (known_.erase(id) == 0) return;
  overflowed_.erase(id);
  knownOrder_.erase(std::remove(knownOrder_.begin(), knownOrder_.end(), id), knownOrder_.end());
}

std::pair<std::vector<std::string>, bool> ACPHandler::pathsOf(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = known_.find(id);
  std::vector<std::string> paths = it == known_.end() ? std::vector<std::string>{} : it->second;
  return {std::move(paths), overflowed_.count(id) > 0};
}

Result<acp::PermissionOutcome> ACPHandler::RequestPermission(const Context&,
                                                              const acp::PermissionRequest& req) {
  const acp::ToolCall& call = req.ToolCall;
  auto [paths, overflowed] = pathsOf(call.ID);
  std::string left = leftMode();
  Decision d;
  if (!left.empty()) {
    d = {false, "the agent left the mode that asks before every call, for " + left};
  } else if (overflowed) {
    d = {false, "the call names more paths than a console run checks"};
  } else {
    d = policy_.decide(paths, call);
  }

  // Only an option of the wanted kinds is ever chosen: an allowing decision never takes an
  // option that allows always, and a refusal never falls back to an allowing option.
  std::vector<std::string> wanted =
      d.allowed ? std::vector<std::string>{"allow_once"} : std::vector<std::string>{"reject_once", "reject_always"};
  const acp::PermissionOption* chosen = nullptr;
  for (const auto& kind : wanted) {
    for (const auto& o : req.Options) {
      if (o.Kind == kind) {
        chosen = &o;
        break;
      }
    }
    if (chosen != nullptr) break;
  }

  std::string shown, recorded, reason;
  if (d.allowed && chosen != nullptr) {
    shown = recorded = "allowed";
    reason = d.reason;
  } else if (d.allowed) {
    shown = "not allowed, since the agent offered no allow-once option";
    recorded = "refused";
    reason = "the agent offered no allow-once option";
  } else {
    shown = "rejected";
    recorded = "refused";
    reason = d.reason;
  }
  std::string detail = Detail(call);
  send({Sprintf("permission %s: %s %s (%s)", shown, call.Kind, detail, reason)});
  if (record_) record_(detail, call.Kind, recorded, reason);

  acp::PermissionOutcome outcome;
  if (chosen != nullptr) {
    outcome.OptionID = chosen->ID;
  } else {
    outcome.Cancelled = true;
  }
  return outcome;
}

void ACPHandler::setModel(const std::string& model) {
  std::lock_guard<std::mutex> lock(mu_);
  sessionModel_ = model;
}

std::string ACPHandler::leftMode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return left_;
}

bool ACPHandler::leaving() const {
  std::lock_guard<std::mutex> lock(mu_);
  return leaving_;
}

void ACPHandler::answered(const std::string& raw) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = raw;
}

record::store::Usage ACPHandler::usage() const {
  std::lock_guard<std::mutex> lock(mu_);
  record::store::Usage u =
      agentUsage(answer_, cost_, sessionModel_, tokens_.inputHoldsCached, tokens_.thoughtsApart);
  u.final = final_;
  return u;
}

}  // namespace vexa::companion::skills
