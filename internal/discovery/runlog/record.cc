// The run record's file, its checks and the probe picker.
#include "internal/discovery/runlog/record.h"

#include <algorithm>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::runlog {
namespace record_impl {

using Json = nlohmann::ordered_json;

void StringMap(json::Writer& w, std::string_view key, const std::map<std::string, std::string>& m) {
  if (m.empty()) return;
  w.Key(key).BeginObject();
  for (const auto& [k, v] : m) w.Key(k).String(v);
  w.EndObject();
}

bool ReadStrings(const Json& v, std::vector<std::string>* out) {
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  for (const Json& e : v) {
    if (!e.is_string()) return false;
    out->push_back(e.get<std::string>());
  }
  return true;
}

bool ReadStringMap(const Json& v, std::map<std::string, std::string>* out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return false;
    (*out)[it.key()] = it.value().get<std::string>();
  }
  return true;
}

bool ReadString(const Json& v, std::string* out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  *out = v.get<std::string>();
  return true;
}

}  // namespace record_impl

bool Record::Ran(std::string_view probe) const {
  return std::find(selected.begin(), selected.end(), probe) != selected.end() &&
         failed.find(std::string(probe)) == failed.end();
}

Result<void> Record::Complete() const {
  if (text::TrimSpace(command).empty()) {
    return Error(
        "the run record names no command; re-run `vexa specify probes run`, selecting every "
        "cited probe");
  }
  auto start = ParseRFC3339Unix(started_at);
  if (!start.ok()) return Error("the run record has no readable start time");
  auto finish = ParseRFC3339Unix(finished_at);
  if (!finish.ok()) return Error("the run record has no readable finish time");
  if (finish->seconds < start->seconds ||
      (finish->seconds == start->seconds && finish->nanos < start->nanos)) {
    return Error("the run record finishes before it starts");
  }
  return {};
}

Result<void> Record::VerifyResult(const std::string& root, std::string_view probe) const {
  auto it = results.find(std::string(probe));
  if (it == results.end() || it->second.empty()) {
    return Errorf(
        "the run record has no digest for %s; re-run `vexa specify probes run`, selecting every "
        "cited probe",
        probe);
  }
  auto content = fsutil::ReadFile(DiscoveryDir(root) + "/" + std::string(probe) + ".json");
  if (!content.ok()) return Errorf("%s.json is missing", probe);
  if (ResultDigest(*content) != it->second) {
    return Errorf("%s.json does not match the digest in the run record", probe);
  }
  return {};
}

Record NewRecord(std::string system, std::string study, const std::vector<std::string>& selected,
                 const std::map<std::string, std::vector<std::string>>& unavailable,
                 std::string started_at) {
  Record rec;
  rec.system = std::move(system);
  rec.study = std::move(study);
  rec.selected = selected;
  for (const auto& [name, caps] : unavailable) {
    std::vector<std::string> sorted = caps;
    std::sort(sorted.begin(), sorted.end());
    rec.unavailable[name] = std::move(sorted);
  }
  rec.started_at = std::move(started_at);
  return rec;
}

std::string DiscoveryDir(const std::string& root) { return root + "/.vexa/discovery"; }

Result<std::string> RecordJSON(const Record& rec) {
  json::Writer w(json::Pretty());
  w.BeginObject().Key("system").String(rec.system).Key("study").String(rec.study);
  w.Key("selected").BeginArray();
  for (const auto& s : rec.selected) w.String(s);
  w.EndArray();
  if (!rec.unavailable.empty()) {
    w.Key("unavailable").BeginObject();
    for (const auto& [k, caps] : rec.unavailable) {
      w.Key(k).BeginArray();
      for (const auto& c : caps) w.String(c);
      w.EndArray();
    }
    w.EndObject();
  }
  record_impl::StringMap(w, "failed", rec.failed);
  record_impl::StringMap(w, "stopped", rec.stopped);
  if (rec.target) {
    w.Key("target").BeginObject().Key("url").String(rec.target->url);
    w.Key("kind").String(rec.target->kind).EndObject();
  }
  if (!rec.database_var.empty()) w.Key("database_var").String(rec.database_var);
  if (!rec.started_at.empty()) w.Key("started_at").String(rec.started_at);
  if (!rec.finished_at.empty()) w.Key("finished_at").String(rec.finished_at);
  if (!rec.command.empty()) w.Key("command").String(rec.command);
  record_impl::StringMap(w, "results", rec.results);
  if (!rec.runId.empty()) w.Key("runId").String(rec.runId);
  w.EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return text + "\n";
}

Result<void> WriteRecord(const std::string& root, const Record& rec) {
  VEXA_TRY(std::string text, RecordJSON(rec));
  std::string dir = DiscoveryDir(root);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return SysError(ec.value(), "mkdir", dir);
  // Through a temporary file and a rename, so that a crash never leaves a torn record whose
  // digests the next run would lose.
  return fsutil::WriteAtomic(dir + "/run.json", text, 0644);
}

std::optional<Record> ReadRecord(const std::string& root) {
  using record_impl::Json;
  auto text = fsutil::ReadFile(DiscoveryDir(root) + "/run.json");
  if (!text.ok()) return std::nullopt;
  auto doc = json::Parse(*text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  Record rec;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const std::string& k = it.key();
    const Json& v = it.value();
    bool ok = true;
    if (k == "system") ok = record_impl::ReadString(v, &rec.system);
    else if (k == "study") ok = record_impl::ReadString(v, &rec.study);
    else if (k == "selected") ok = record_impl::ReadStrings(v, &rec.selected);
    else if (k == "unavailable") {
      if (!v.is_null()) {
        ok = v.is_object();
        for (auto u = v.begin(); ok && u != v.end(); ++u) {
          ok = record_impl::ReadStrings(u.value(), &rec.unavailable[u.key()]);
        }
      }
    } else if (k == "failed") ok = record_impl::ReadStringMap(v, &rec.failed);
    else if (k == "stopped") ok = record_impl::ReadStringMap(v, &rec.stopped);
    else if (k == "target") {
      if (!v.is_null()) {
        model::DeclaredTarget t;
        ok = v.is_object() && record_impl::ReadString(v.value("url", Json()), &t.url) &&
             record_impl::ReadString(v.value("kind", Json()), &t.kind);
        rec.target = t;
      }
    } else if (k == "database_var") ok = record_impl::ReadString(v, &rec.database_var);
    else if (k == "started_at") ok = record_impl::ReadString(v, &rec.started_at);
    else if (k == "finished_at") ok = record_impl::ReadString(v, &rec.finished_at);
    else if (k == "command") ok = record_impl::ReadString(v, &rec.command);
    else if (k == "results") ok = record_impl::ReadStringMap(v, &rec.results);
    else if (k == "runId") ok = record_impl::ReadString(v, &rec.runId);
    if (!ok) return std::nullopt;
  }
  return rec;
}

std::string ResultDigest(std::string_view content) {
  std::string plain;
  plain.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    plain.push_back(content[i]);
  }
  return Sha256Hex(plain);
}

std::string RenderPicker(std::string_view level, const model::Capabilities& offered,
                         const std::vector<model::Probe>& declared) {
  std::string out = Sprintf("Which probes should run? Defaults for `%s` are marked ●.\n", level);
  std::vector<std::pair<std::string, std::vector<std::string>>> unavailable;
  for (const model::Group& g : model::Groups(declared)) {
    std::vector<std::string> lines;
    for (const model::Probe& p : g.probes) {
      auto missing = p.Missing(offered);
      if (!missing.empty()) {
        unavailable.emplace_back(p.name, std::move(missing));
        continue;
      }
      std::string tag;
      if (p.source == model::kSourceCompany) tag = " [company]";
      if (p.source == model::kSourceProject) tag = " [this project]";
      lines.push_back(Sprintf("    %s %-14s %s%s", p.DefaultFor(level) ? "●" : " ", p.name,
                              p.answers, tag));
    }
    if (lines.empty()) continue;
    out += "\n  " + g.name + "\n" + text::Join(lines, "\n") + "\n";
  }
  if (!unavailable.empty()) {
    out += "\n  Unavailable for this system\n";
    for (const auto& [name, missing] : unavailable) {
      out += Sprintf("    ✗ %-14s needs %s\n", name, text::Join(missing, ", "));
    }
  }
  out += "\n  Enter to accept the defaults, or name the changes:\n";
  out += "    +clock +concurrency -appearance\n";
  return out;
}

}  // namespace vexa::discovery::runlog
