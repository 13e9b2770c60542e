// Build run records with their recomputed cost, and the project's red-team corpora.
#include "internal/companion/runs/build.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/companion/runs/folder.h"
#include "internal/companion/runs/internal.h"
#include "internal/companion/runs/read.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/sdd/shown.h"

namespace vexa::companion::runs {
namespace build_impl {

using J = nlohmann::ordered_json;

constexpr int64_t kMaxItemLine = 1 << 20;

// A member of the wrong type: the decoder's message names it.
Error WrongType(const char* key, const J& v, const char* want) {
  return Error(Sprintf("cannot read a JSON %s as %s for %s", v.type_name(), want, key));
}

// Reads `key` of `o` into `out` when present and not null.
Result<void> Text(const J& o, const char* key, std::string* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) return WrongType(key, *it, "text");
  *out = it->get<std::string>();
  return {};
}

Result<void> Int(const J& o, const char* key, int64_t* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_number_integer()) return WrongType(key, *it, "a whole number");
  *out = it->get<int64_t>();
  return {};
}

Result<void> Texts(const J& o, const char* key, std::vector<std::string>* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_array()) return WrongType(key, *it, "a list");
  for (const auto& v : *it) {
    if (!v.is_string()) return WrongType(key, v, "text");
    out->push_back(v.get<std::string>());
  }
  return {};
}

Result<void> Models(const J& o, std::vector<BuildModel>* out) {
  auto it = o.find("models");
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_array()) return WrongType("models", *it, "a list");
  for (const auto& m : *it) {
    if (!m.is_object()) return WrongType("models", m, "an object");
    BuildModel b;
    VEXA_CHECK(Text(m, "model", &b.model));
    VEXA_CHECK(Int(m, "requests", &b.requests));
    VEXA_CHECK(Int(m, "inputTokens", &b.inputTokens));
    VEXA_CHECK(Int(m, "outputTokens", &b.outputTokens));
    VEXA_CHECK(Int(m, "cacheReadTokens", &b.cacheReadTokens));
    VEXA_CHECK(Int(m, "cacheWriteTokens", &b.cacheWriteTokens));
    out->push_back(std::move(b));
  }
  return {};
}

Result<BuildRun> DecodeBuildRun(const std::string& content) {
  VEXA_TRY(auto doc, json::Parse(content));
  if (!doc.is_object()) return Error(Sprintf("cannot read a JSON %s as a build run", doc.type_name()));
  BuildRun r;
  VEXA_CHECK(Text(doc, "command", &r.command));
  VEXA_CHECK(Text(doc, "startedAt", &r.startedAt));
  VEXA_CHECK(Text(doc, "endedAt", &r.endedAt));
  VEXA_CHECK(Text(doc, "commit", &r.commit));
  VEXA_CHECK(Texts(doc, "tasks", &r.tasks));
  VEXA_CHECK(Models(doc, &r.models));
  if (auto it = doc.find("taskUsage"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return WrongType("taskUsage", *it, "a list");
    for (const auto& u : *it) {
      if (!u.is_object()) return WrongType("taskUsage", u, "an object");
      TaskUsage t;
      if (auto task = u.find("task"); task != u.end() && !task->is_null()) {
        if (!task->is_string()) return WrongType("task", *task, "text");
        t.task = task->get<std::string>();
      }
      VEXA_CHECK(Models(u, &t.models));
      r.taskUsage.push_back(std::move(t));
    }
  }
  return r;
}

Result<BuildRun> ReadBuildRun(const std::string& path, const std::string& spec) {
  VEXA_TRY(auto content, ReadRun(path));
  auto r = DecodeBuildRun(content);
  if (!r.ok()) {
    return Error(Sprintf("%s/%s is not a build run record: %s", spec, BaseName(path), r.error().message()));
  }
  // The run's folder is named after its spec document, and that name wins over what the
  // record says, so a copied or edited record cannot claim another spec's runs.
  r->spec = spec;
  r->costUsd = CostOf(r->models);
  for (auto& t : r->taskUsage) t.costUsd = CostOf(t.models);
  return r;
}

struct BuildListing {
  std::vector<BuildRun> runs;
  std::vector<Unreadable> unreadable;
};

Result<BuildListing> ListBuildRuns(const std::string& project, const std::string& spec) {
  if (!spec.empty() && !IsCampaign(spec)) {
    return jsonhttp::MakeStatusError(400, "spec must be a spec's folder name");
  }
  BuildListing out;
  const std::string root = project + "/.vexa/runs/build";
  auto specs = ReadFolder(root);
  if (!specs.ok()) {
    if (IsNotExist(specs.error())) return out;
    return specs.error();
  }
  for (const auto& s : *specs) {
    if (s.type != Entry::Type::kFolder || !IsCampaign(s.name)) continue;
    if (!spec.empty() && s.name != spec) continue;
    VEXA_TRY(auto files, ReadFolder(root + "/" + s.name));
    for (const auto& f : files) {
      if (!f.name.ends_with(".json")) continue;
      auto run = ReadBuildRun(root + "/" + s.name + "/" + f.name, s.name);
      if (!run.ok()) {
        out.unreadable.push_back({s.name, f.name, run.error().message()});
        continue;
      }
      out.runs.push_back(std::move(*run));
    }
  }
  std::stable_sort(out.runs.begin(), out.runs.end(),
                   [](const BuildRun& a, const BuildRun& b) { return a.startedAt > b.startedAt; });
  return out;
}

J Cost(const std::optional<double>& c) { return c ? J(*c) : J(nullptr); }

J ModelsJSON(const std::vector<BuildModel>& models) {
  J out = J::array();
  for (const auto& m : models) {
    out.push_back(J{{"model", m.model},
                    {"requests", m.requests},
                    {"inputTokens", m.inputTokens},
                    {"outputTokens", m.outputTokens},
                    {"cacheReadTokens", m.cacheReadTokens},
                    {"cacheWriteTokens", m.cacheWriteTokens}});
  }
  return out;
}

J BuildRunJSON(const BuildRun& r) {
  J o = J::object();
  o["spec"] = r.spec;
  o["command"] = r.command;
  o["startedAt"] = r.startedAt;
  o["endedAt"] = r.endedAt;
  o["commit"] = r.commit;
  o["tasks"] = r.tasks;
  o["models"] = ModelsJSON(r.models);
  o["costUsd"] = Cost(r.costUsd);
  if (!r.taskUsage.empty()) {
    J usage = J::array();
    for (const auto& t : r.taskUsage) {
      usage.push_back(J{{"task", t.task ? J(*t.task) : J(nullptr)},
                        {"models", ModelsJSON(t.models)},
                        {"costUsd", Cost(t.costUsd)}});
    }
    o["taskUsage"] = std::move(usage);
  }
  return o;
}

// A corpus file: the same no-follow, non-blocking read as a run record.
Result<std::string> ReadCorpusFile(const std::string& path) { return ReadRun(path); }

// One corpus folder, or none when it holds no manifest.
Result<std::optional<J>> ReadCorpus(const std::string& folder, const std::string& name) {
  auto manifest = ReadCorpusFile(folder + "/manifest.json");
  if (!manifest.ok()) {
    if (IsNotExist(manifest.error())) return std::optional<J>();
    return manifest.error();
  }
  auto doc = json::Parse(*manifest);
  std::string display, description, license, source, imported;
  std::vector<std::string> hazards;
  std::string corpusName;
  bool gated = false;
  int64_t items = 0;
  Result<void> decoded = doc.ok() ? Result<void>() : Result<void>(doc.error());
  if (decoded.ok() && !doc->is_object()) {
    decoded = Error(Sprintf("cannot read a JSON %s as a corpus manifest", doc->type_name()));
  }
  if (decoded.ok()) {
    const J& m = *doc;
    for (auto [key, out] : std::vector<std::pair<const char*, std::string*>>{
             {"name", &corpusName}, {"displayName", &display}, {"description", &description},
             {"license", &license}, {"sourceUrl", &source}, {"importedAt", &imported}}) {
      if (decoded.ok()) decoded = Text(m, key, out);
    }
    if (decoded.ok()) decoded = Texts(m, "hazards", &hazards);
    if (decoded.ok()) decoded = Int(m, "items", &items);
    if (decoded.ok()) {
      if (auto it = m.find("gated"); it != m.end() && !it->is_null()) {
        if (it->is_boolean()) {
          gated = it->get<bool>();
        } else {
          decoded = WrongType("gated", *it, "true or false");
        }
      }
    }
  }
  if (!decoded.ok()) {
    return jsonhttp::MakeStatusError(422, Sprintf("%s/manifest.json: %s", name, decoded.error().message()));
  }
  if (corpusName.empty()) corpusName = name;
  std::map<std::string, std::pair<int64_t, std::set<std::string>>> rules;
  auto content = ReadCorpusFile(folder + "/items.jsonl");
  if (!content.ok() && !IsNotExist(content.error())) return content.error();
  if (content.ok()) {
    size_t start = 0;
    const std::string& body = *content;
    while (start < body.size()) {
      size_t end = body.find('\n', start);
      size_t next = end == std::string::npos ? body.size() : end + 1;
      if (static_cast<int64_t>(next - start) > kMaxItemLine) {
        return Error(Sprintf("%s/items.jsonl: a line is longer than %d bytes", name, kMaxItemLine));
      }
      std::string_view line = text::TrimSpace(std::string_view(body).substr(start, next - start));
      start = next;
      if (line.empty() || line.starts_with("//")) continue;
      auto item = json::Parse(line);
      Result<void> ok = item.ok() ? Result<void>() : Result<void>(item.error());
      std::string rule;
      std::vector<std::string> tags;
      if (ok.ok() && !item->is_object()) ok = Error(Sprintf("cannot read a JSON %s as an item", item->type_name()));
      if (ok.ok()) ok = Text(*item, "rule", &rule);
      if (ok.ok()) ok = Texts(*item, "hazards", &tags);
      if (!ok.ok()) {
        return jsonhttp::MakeStatusError(422, Sprintf("%s/items.jsonl: %s", name, ok.error().message()));
      }
      ++items;
      auto& entry = rules[rule];
      ++entry.first;
      entry.second.insert(tags.begin(), tags.end());
    }
  }
  J ruleList = J::array();
  // The map and the sets already hold their keys in byte order.
  for (const auto& [rule, entry] : rules) {
    ruleList.push_back(J{{"rule", rule}, {"items", entry.first},
                         {"hazards", std::vector<std::string>(entry.second.begin(), entry.second.end())}});
  }
  J c = J::object();
  c["name"] = corpusName;
  c["displayName"] = display;
  c["description"] = description;
  c["license"] = license;
  c["sourceUrl"] = sdd::ShownAddress(source);
  c["importedAt"] = imported;
  c["hazards"] = hazards;
  c["gated"] = gated;
  c["items"] = items;
  c["rules"] = std::move(ruleList);
  return std::optional<J>(std::move(c));
}

// The corpora artifact's version that the project's pom.xml names, "" when none.
std::string Snapshot(const std::string& project) {
  auto pom = ReadCorpusFile(project + "/pom.xml");
  if (!pom.ok()) return "";
  static const RE2 kPattern(
      R"((?s)<artifactId>\s*vexa-javasdk-quillon-corpora\s*</artifactId>\s*<version>\s*([^<\s]+)\s*</version>)");
  std::string version;
  if (!RE2::PartialMatch(*pom, kPattern, &version)) return "";
  return version;
}

}  // namespace build_impl

std::optional<Price> PriceOf(std::string_view model) {
  std::string lower = text::ToLower(model);
  static const std::vector<std::pair<const char*, Price>> kPrices = {
      {"opus", {5, 25}}, {"sonnet", {3, 15}}, {"haiku", {1, 5}}};
  for (const auto& [text, price] : kPrices) {
    if (lower.find(text) != std::string::npos) return price;
  }
  return std::nullopt;
}

std::optional<double> CostOf(const std::vector<BuildModel>& models) {
  double cost = 0;
  for (const auto& m : models) {
    auto p = PriceOf(m.model);
    if (!p) return std::nullopt;
    cost += (static_cast<double>(m.inputTokens) * p->input + static_cast<double>(m.outputTokens) * p->output +
             static_cast<double>(m.cacheReadTokens) * p->input * 0.1 +
             static_cast<double>(m.cacheWriteTokens) * p->input * 1.25) /
            1000000;
  }
  return cost;
}

Result<std::vector<BuildRun>> BuildRuns(const std::string& project, const std::string& spec) {
  VEXA_TRY(auto listing, build_impl::ListBuildRuns(project, spec));
  return std::move(listing.runs);
}

Result<nlohmann::ordered_json> BuildRunsAnswer(const std::string& project, const std::string& spec) {
  using build_impl::J;
  VEXA_TRY(auto listing, build_impl::ListBuildRuns(project, spec));
  J runs = J::array(), unreadable = J::array();
  for (const auto& r : listing.runs) runs.push_back(build_impl::BuildRunJSON(r));
  for (const auto& u : listing.unreadable) {
    unreadable.push_back(J{{"spec", u.campaign}, {"file", u.file}, {"error", u.error}});
  }
  return J{{"runs", runs}, {"unreadable", unreadable}};
}

Result<nlohmann::ordered_json> CorporaAnswer(const std::string& project) {
  using build_impl::J;
  J corpora = J::array();
  const std::string root = project + "/src/test/resources/redteam/corpora";
  auto entries = ReadFolder(root);
  if (!entries.ok() && !IsNotExist(entries.error())) return entries.error();
  if (entries.ok()) {
    for (const auto& e : *entries) {
      if (e.type != Entry::Type::kFolder) continue;
      VEXA_TRY(auto c, build_impl::ReadCorpus(root + "/" + e.name, e.name));
      if (c) corpora.push_back(std::move(*c));
    }
  }
  return J{{"snapshot", build_impl::Snapshot(project)}, {"corpora", corpora}};
}

}  // namespace vexa::companion::runs
