#include "internal/companion/skills/engine_route.h"

#include <nlohmann/json.hpp>

#include "internal/base/json_nlohmann.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::skills {
namespace {

constexpr int64_t kMaxBody = 65536;

nlohmann::json TextOrNull(const std::string& s) {
  return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s);
}

// The GET answer; a plain (sorted) object, so its keys come out in alphabetical order.
nlohmann::json EngineState(const std::string& profilesPath, const LookPathFn& look) {
  profilesfile::AskSettings ask = profilesfile::Ask(profilesPath);
  std::vector<std::string> agent = profilesfile::AskAgent(profilesPath);
  nlohmann::json out = nlohmann::json::object();
  out["choice"] = ask.Engine.empty() || ask.Engine == "acp" ? "auto" : ask.Engine;
  auto chosen = chooseEngine(ask, agent, look);
  if (chosen.ok()) {
    auto* acp = dynamic_cast<ACPEngine*>(chosen->get());
    out["active"] = {{"name", (*chosen)->name()}, {"agent", acp != nullptr ? acp->agent : "claude-code"}};
    out["reason"] = nullptr;
  } else {
    out["active"] = nullptr;
    out["reason"] = chosen.error().message();
  }
  nlohmann::json agents = nlohmann::json::array();
  for (const auto& row : knownAgents()) {
    auto [start, reason] = resolveAgent(row, look);
    bool found = !start.argv.empty();
    agents.push_back({{"name", row.name},
                      {"label", row.label},
                      {"command", found ? start.argv : row.command},
                      {"found", found},
                      {"via", TextOrNull(start.via)},
                      {"reason", TextOrNull(reason)}});
  }
  out["agents"] = agents;
  bool claudeFound = look ? look(ask.Claude).ok() : process::LookPath(ask.Claude).ok();
  out["fallback"] = {{"name", "claude-code"}, {"label", "Claude Code (-p)"}, {"found", claudeFound}};
  return out;
}

}  // namespace

void serveEngine(const std::string& profilesPath, const LookPathFn& look,
                 httpx::ResponseWriter& w, httpx::Request& r) {
  if (!jsonhttp::Allow(w, r, {"GET", "PUT"})) return;
  if (r.method == "PUT") {
    std::string choice;
    bool present = false;
    jsonhttp::Members body;
    body.String("choice", &choice, &present);
    if (auto err = jsonhttp::Decode(w, r, kMaxBody, body)) {
      jsonhttp::Fail(w, *err);
      return;
    }
    bool known = choice == "auto" || choice == "claude-code";
    for (const auto& row : knownAgents()) known = known || row.name == choice;
    if (!present || !known) {
      jsonhttp::Error(w, 400,
                      "the body is {\"choice\": \"auto\" | \"claude\" | \"copilot\" | \"gemini\" | "
                      "\"codex\" | \"claude-code\"}");
      return;
    }
    auto edited = profilesfile::Edit(profilesPath, [&](profilesfile::Doc& doc) -> Result<void> {
      if (choice == "auto") {
        doc.members = profilesfile::remove(std::move(doc.members), {"ask", "engine"}).first;
        return Ok();
      }
      return doc.Set({"ask", "engine"}, json::Dump(nlohmann::ordered_json(choice)));
    });
    if (!edited.ok()) {
      jsonhttp::Error(w, 500, edited.error().message());
      return;
    }
  }
  jsonhttp::Send(w, 200, EngineState(profilesPath, look));
}

}  // namespace vexa::companion::skills
