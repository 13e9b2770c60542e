// The signed chain as evidence for the companion's other areas: plain records of the bundles,
// their tenures and refusals, the project's regulations, survey answers and row ids, and the
// bundles compliance programs issue into a system's chain.
#include <algorithm>
#include <shared_mutex>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"

namespace vexa::companion::policies {

namespace {

using clock_point = std::chrono::system_clock::time_point;
using govdoc::Map;
using govdoc::Value;

bool isZero(clock_point t) { return t == clock_point{}; }

int64_t intOf(const Value& v) {
  int64_t n = 0;
  return govdoc::asInt(v, &n) ? n : 0;
}

bool trueOf(const Value& v) { return v.isBool() && v.asBool(); }

std::vector<std::string> problemsOf(const bundle& b) {
  std::vector<std::string> out = b.problems;
  out.insert(out.end(), b.chain.begin(), b.chain.end());
  return out;
}

// The project registered under a key: its record, or none.
Result<std::optional<Project>> projectOf(API& api, const std::string& key) {
  VEXA_TRY(auto found, getProject(api, key));
  if (!found.second) return std::optional<Project>();
  return std::optional<Project>(found.first);
}

}  // namespace

Result<governed> governedProject(API& api, const std::string& key) {
  VEXA_TRY(std::optional<Project> p, projectOf(api, key));
  if (!p) return governed{};
  governance g = openGovernance(api, p->Path);
  g.id = p->ID;
  if (!fsutil::IsDir(g.dir)) return governed{true, std::nullopt};
  return governed{true, g};
}

namespace {

ContractRow contractRow(const Map& row) {
  ContractRow c;
  c.RowID = govdoc::jstr(row.Get("row_id"));
  c.Name = govdoc::str(row.Get("name"));
  c.Mechanism = govdoc::str(row.Get("mechanism"));
  c.Provenance = kindOf(row);
  c.Decision = govdoc::str(mapOr(row.Get("decision")).Get("kind"));
  std::string def;
  if (govdoc::appendCanonical(def, row.Get("definition")).ok()) c.Definition = def;
  return c;
}

// ---- decoding a program's record: members matched without regard to case ----

// The member named `name` in any case: the last one wins, as a decoder that fills one field
// per member would leave it; null when absent.
Value member(const Map& m, std::string_view name) {
  Value out;
  for (const auto& k : m.Keys()) {
    if (text::EqualFoldASCII(k, name)) out = m.Get(k);
  }
  return out;
}

Error wrongType(std::string_view what, std::string_view want) {
  return Errorf("%s: a %s is expected", std::string(what), std::string(want));
}

Result<std::string> textMember(const Map& m, std::string_view name) {
  Value v = member(m, name);
  if (v.isNull()) return std::string();
  if (!v.isString()) return wrongType(name, "text");
  return v.asString();
}

Result<int64_t> intMember(const Map& m, std::string_view name) {
  Value v = member(m, name);
  if (v.isNull()) return int64_t{0};
  int64_t n = 0;
  if (!v.isInt() && !(v.isDouble() && govdoc::asInt(v, &n))) return wrongType(name, "whole number");
  return v.isInt() ? v.asInt64() : n;
}

Result<Map> objectMember(const Map& m, std::string_view name, bool* present) {
  Value v = member(m, name);
  *present = !v.isNull();
  if (v.isNull()) return Map();
  if (!v.isMap()) return wrongType(name, "JSON object");
  return v.asMap();
}

Result<govdoc::List> listMember(const Map& m, std::string_view name) {
  Value v = member(m, name);
  if (v.isNull()) return govdoc::List{};
  if (!v.isList()) return wrongType(name, "list");
  return v.asList();
}

Result<void> exceptionsOf(const govdoc::List& list, const std::string& signedWith, std::vector<ProgramException>& out) {
  for (const auto& item : list) {
    if (item.isNull()) continue;
    if (!item.isMap()) return wrongType("exception", "JSON object");
    const Map e = item.asMap();
    ProgramException x;
    VEXA_TRY(x.ID, textMember(e, "id"));
    VEXA_TRY(x.Control, textMember(e, "control"));
    VEXA_TRY(x.Expires, textMember(e, "expires"));
    bool accepted = false;
    VEXA_TRY(Map acc, objectMember(e, "accepted", &accepted));
    if (accepted) {
      VEXA_TRY(x.AcceptedBy, textMember(acc, "by"));
      VEXA_TRY(std::string at, textMember(acc, "at"));
      if (!member(acc, "at").isNull()) {
        auto t = ParseRFC3339(at);
        if (!t.ok()) return Errorf("accepted.at: %w", t.error());
        x.AcceptedAt = *t;
      }
    }
    const Value declined = member(e, "declined");
    const bool declinedEmpty = declined.isNull() || (declined.isString() && declined.asString().empty());
    if (!accepted || !declinedEmpty) continue;
    x.SignedWith = signedWith;
    out.push_back(std::move(x));
  }
  return Ok();
}

}  // namespace

// ---- free functions ----

std::string SignedBundle::Refusal() const {
  if (!Problems.empty()) return Sprintf("v%d does not verify: %s", Version, text::Join(Problems, "; "));
  if (Simulated) return Sprintf("v%d was signed at a chosen time, so it is not evidence", Version);
  return "";
}

bool Tenure::Holds(clock_point t) const {
  if (t == From) return true;
  if (t < From) return false;
  return isZero(Until) || t < Until;
}

std::vector<Tenure> Tenures(const std::vector<SignedBundle>& bundles, clock_point now) {
  size_t count = bundles.size();
  for (size_t i = bundles.size(); i > 0; --i) {
    if (bundles[i - 1].InForce) {
      count = i;
      break;
    }
  }
  std::vector<Tenure> out(count);
  for (size_t i = count; i > 0; --i) {
    const SignedBundle& b = bundles[i - 1];
    Tenure& t = out[i - 1];
    if (i == count) {
      t.From = b.CreatedAt;
      if (b.InForce && now < b.CreatedAt) t.From = now;
    } else {
      t.Until = out[i].From;
      t.From = t.Until < b.CreatedAt ? t.Until : b.CreatedAt;
    }
  }
  return out;
}

int InForceAt(const std::vector<Tenure>& tenures, clock_point t) {
  for (size_t i = tenures.size(); i > 0; --i) {
    if (!(tenures[i - 1].From > t)) return static_cast<int>(i - 1);
  }
  return -1;
}

Tenure RefusedSpan(const Tenure& tenure, const SignedBundle& b) {
  Tenure out = tenure;
  if (!isZero(tenure.Until) && b.CreatedAt > tenure.Until) out.Until = b.CreatedAt;
  return out;
}

Result<ProgramRecord> ReadProgramRecord(const std::string& programID, std::string_view bytes) {
  auto v = govdoc::decodeJSON(bytes);
  if (!v.ok()) return v.error();
  if (!v->isMap()) return wrongType("program record", "JSON object");
  const Map doc = v->asMap();
  ProgramRecord r;
  r.ID = programID;
  bool present = false;
  VEXA_TRY(Map b, objectMember(doc, "bundle", &present));
  VEXA_TRY(Map program, objectMember(b, "program", &present));
  VEXA_TRY(r.Name, textMember(program, "name"));
  VEXA_TRY(r.Number, intMember(b, "number"));
  VEXA_TRY(r.Cycle, intMember(b, "cycle"));
  VEXA_TRY(govdoc::List none, listMember(b, "noEvidenceSource"));
  for (const auto& s : none) {
    if (s.isNull()) {
      r.NoEvidenceSource.emplace_back();
      continue;
    }
    if (!s.isString()) return wrongType("noEvidenceSource", "list of text");
    r.NoEvidenceSource.push_back(s.asString());
  }
  VEXA_TRY(govdoc::List own, listMember(b, "exceptions"));
  VEXA_CHECK(exceptionsOf(own, "bundle", r.Exceptions));
  VEXA_TRY(govdoc::List excepted, listMember(doc, "excepted"));
  VEXA_CHECK(exceptionsOf(excepted, "implementation", r.Exceptions));
  return r;
}

// ---- the reading services ----

Result<std::pair<std::vector<SignedBundle>, bool>> API::Chain(const std::string& key) {
  using out_t = std::pair<std::vector<SignedBundle>, bool>;
  VEXA_TRY(governed found, governedProject(*this, key));
  if (!found.gov) return out_t{{}, found.found};
  const governance& g = *found.gov;
  std::shared_lock<std::shared_mutex> hold(lockFor(g.id));
  VEXA_TRY(chainList chain, readBundles(*this, g));
  std::vector<SignedBundle> out;
  for (size_t i = 0; i < chain->size(); ++i) {
    const bundle& b = (*chain)[i];
    const Map origin = b.origin();
    const Map config = b.config.IsNull() ? Map() : b.config;
    SignedBundle s;
    s.Version = b.version;
    s.Digest = b.digest;
    if (auto at = b.signedAt()) {
      s.CreatedAt = *at;
    } else if (!out.empty()) {
      s.CreatedAt = out.back().CreatedAt;
    }
    s.Simulated = trueOf(origin.Get("simulated"));
    s.SystemID = b.system();
    s.PreviousSystemID = b.previousSystem();
    s.Origin = govdoc::str(origin.Get("kind"));
    s.Restores = intOf(mapOr(origin.Get("restores")).Get("gov_version"));
    s.DraftRevision = intOf(origin.Get("draft_revision"));
    s.Fingerprint = govdoc::str(origin.Get("fingerprint"));
    s.Note = govdoc::str(config.Get("note"));
    s.SignedBy = b.signedBy;
    s.Problems = problemsOf(b);
    if (s.Origin == "program" && b.data[2]) {
      auto rec = ReadProgramRecord(govdoc::str(origin.Get("program")), *b.data[2]);
      if (rec.ok()) {
        s.Program = std::move(*rec);
      } else {
        s.Problems.push_back("the program's record cannot be read: " + rec.error().message());
      }
    }
    s.InForce = i + 1 == chain->size();
    s.Rehearsal = trueOf(origin.Get("rehearsal"));
    for (const auto& row : b.rows()) s.Rows.push_back(contractRow(row));
    const comparison c = compareRows(i == 0 ? std::vector<Map>{} : (*chain)[i - 1].rows(), b.rows());
    for (const auto& r : c.added) s.Added.push_back(govdoc::jstr(r.Get("row_id")));
    for (const auto& r : c.removed) s.Removed.push_back(govdoc::jstr(r.Get("row_id")));
    for (const auto& r : c.changed) s.Changed.push_back(govdoc::jstr(r.row.Get("row_id")));
    s.Carried = c.unchanged;
    out.push_back(std::move(s));
  }
  return out_t{std::move(out), true};
}

Result<std::optional<policies::InForce>> API::InForceOf(const policies::Project& p) {
  governance g = openGovernance(*this, p.Path);
  g.id = p.ID;
  if (!fsutil::IsDir(g.dir)) return std::optional<policies::InForce>();
  std::shared_lock<std::shared_mutex> hold(lockFor(p.ID));
  VEXA_TRY(chainList chain, readBundles(*this, g));
  if (chain->empty()) return std::optional<policies::InForce>();
  const bundle& b = chain->back();
  policies::InForce f;
  f.Version = b.version;
  f.Digest = b.digest;
  f.CreatedAt = b.config.IsNull() ? "" : govdoc::str(b.config.Get("created_at"));
  f.Problems = problemsOf(b);
  return std::optional<policies::InForce>(f);
}

Result<std::pair<std::map<std::string, Regulation>, bool>> API::Regulations(const std::string& key) {
  using out_t = std::pair<std::map<std::string, Regulation>, bool>;
  VEXA_TRY(governed found, governedProject(*this, key));
  if (!found.gov) return out_t{{}, found.found};
  const governance& g = *found.gov;
  VEXA_TRY(pinned pin, corpora().pinnedCorpus(g));
  std::map<std::string, Regulation> out;
  for (const auto& control : pin.corpus.controls) {
    const std::string fw = govdoc::jstr(control.Get("framework"));
    const std::string id = govdoc::jstr(control.Get("id"));
    if (fw.empty() || id.empty()) continue;
    out[fw].Requirements.push_back(id);
  }
  const Map frameworks = pin.corpus.frameworks.IsNull() ? Map() : pin.corpus.frameworks;
  for (auto& [fw, reg] : out) {
    if (frameworks.Has(fw)) reg.Title = govdoc::jstr(mapOr(frameworks.Get(fw)).Get("title"));
  }
  return out_t{std::move(out), true};
}

Result<std::optional<std::map<std::string, Value>>> API::SurveyAnswers(const policies::Project& p) {
  governance g = openGovernance(*this, p.Path);
  g.id = p.ID;
  VEXA_TRY(std::string path, g.resolve({"survey.yaml"}));
  std::shared_lock<std::shared_mutex> hold(lockFor(p.ID));
  if (!fsutil::IsFile(path)) return std::optional<std::map<std::string, Value>>();
  VEXA_TRY(Map survey, readSurvey(g));
  std::map<std::string, Value> out;
  if (Value answers = survey.Get("answers"); answers.isMap()) {
    const Map a = answers.asMap();
    for (const auto& k : a.Keys()) out[k] = a.Get(k);
  }
  return std::optional<std::map<std::string, Value>>(std::move(out));
}

Result<std::pair<std::vector<std::string>, bool>> API::ControlIDs(const std::string& key) {
  using out_t = std::pair<std::vector<std::string>, bool>;
  VEXA_TRY(governed found, governedProject(*this, key));
  if (!found.gov) return out_t{{}, found.found};
  const governance& g = *found.gov;
  std::shared_lock<std::shared_mutex> hold(lockFor(g.id));
  std::set<std::string> ids;
  VEXA_TRY(std::string path, g.resolve({"controls.yaml"}));
  if (existsAt(path)) {
    VEXA_TRY(govdoc::YAMLFile file, govdoc::readYAML(path));
    for (const auto& row : rowsOf(file.doc)) ids.insert(govdoc::jstr(row.Get("row_id")));
  }
  VEXA_TRY(chainList chain, readBundles(*this, g));
  for (const auto& b : *chain) {
    for (const auto& row : b.matrix) ids.insert(govdoc::jstr(row.Get("row_id")));
    for (const auto& row : b.enterprise) ids.insert(govdoc::jstr(row.Get("row_id")));
  }
  ids.erase("");
  return out_t{std::vector<std::string>(ids.begin(), ids.end()), true};
}

// ---- program bundles ----

Result<std::vector<Map>> programRows(const Value& v) {
  if (!v.isList()) return Errorf("a program bundle's controls are a list of rows");
  std::vector<Map> rows;
  for (size_t i = 0; i < v.asList().size(); ++i) {
    const Value& item = v.asList()[i];
    if (!item.isMap() || govdoc::str(item.asMap().Get("row_id")).empty()) {
      return Errorf("row %d of a program bundle has no row_id", i);
    }
    rows.push_back(item.asMap());
  }
  return rows;
}

namespace {

Error issueRefusal(std::string kind, std::string msg) {
  auto d = std::make_shared<IssueRefusal>();
  d->Kind = std::move(kind);
  d->Msg = msg;
  return Error::Make(std::move(msg), nullptr).WithDetail(std::move(d));
}

}  // namespace

Result<policies::InForce> API::IssueProgramBundle(const std::string& id, const ProgramBundle& pb) {
  VEXA_TRY(auto found, getProject(*this, id));
  if (!found.second) return httpError(404, Sprintf("no system %s", id));
  const policies::Project project = found.first;
  if (pb.Signer.empty()) return Errorf("a program bundle names its signer");
  const std::string* raw[3] = {&pb.Matrix, &pb.Enterprise, &pb.Record};
  Value decoded[3];
  for (int i = 0; i < 3; ++i) {
    auto v = govdoc::decodeJSON(*raw[i]);
    if (!v.ok()) return Errorf("layer %s: %w", kBundleLayers[i].title, v.error());
    decoded[i] = *v;
  }
  VEXA_TRY(std::vector<Map> matrix, programRows(decoded[0]));
  VEXA_TRY(std::vector<Map> enterprise, programRows(decoded[1]));
  if (!decoded[2].isMap()) return Errorf("the program's record is not a JSON object");
  Map record = decoded[2].asMap();

  governance g = openGovernance(*this, project.Path);
  g.id = project.ID;
  const Options& opts = options();
  std::string label = "Signed bundle";
  Result<policies::InForce> result = locked(project.ID, [&]() -> Result<policies::InForce> {
    VEXA_TRY(Map survey, readSurvey(g));
    record.Set("survey", surveyRecord(survey));
    std::string layers[3];
    for (auto* rows : {&matrix, &enterprise}) {
      bindAsRead(g, survey, *rows);
      govdoc::List list;
      for (const auto& r : *rows) list.push_back(r);
      VEXA_CHECK(govdoc::appendCanonical(layers[rows == &matrix ? 0 : 1], govdoc::obj("rows", list)));
    }
    VEXA_CHECK(govdoc::appendCanonical(layers[2], record));
    VEXA_TRY(chainList chain, readBundles(*this, g));
    if (const std::string refusal = chainRefusal(*chain); !refusal.empty()) {
      return issueRefusal("chain-refused", refusal);
    }
    int64_t highest = 0;
    for (const auto& b : *chain) highest = std::max(highest, b.version);
    if (pb.Version != highest + 1) {
      return issueRefusal("line-moved",
                          Sprintf("the system's chain takes v%d next, not v%d", highest + 1, pb.Version));
    }
    Map config = govdoc::obj("zvk_version", 1, "system_id", project.ID, "gov_version", pb.Version, "corpus_version",
                             pb.CorpusVersion, "origin",
                             govdoc::obj("kind", "program", "program", pb.Program, "cycle", pb.Cycle, "fingerprint",
                                         pb.Fingerprint, "rehearsal", true));
    if (const std::string bom = govdoc::str(mapOr(survey.Get("bom_lock")).Get("digest")); !bom.empty()) {
      config.Set("inventory_bom_digest", bom);
    }
    if (!chain->empty()) {
      const std::string prev = chain->back().system();
      if (!prev.empty() && prev != project.ID) config.Set("previous_system_id", prev);
    }
    auto written = writeBundle(*this, g, *chain, config, "", layers, pb.Signer);
    const bool wrote = written.ok() || Is(written.error(), kErrAfterWriting);
    if (wrote && opts.Wrote) {
      opts.Wrote(project.ID, written.ok() ? label : label + " (failed: " + written.error().message() + ")",
                 {"governance/signed/"});
    }
    if (!written.ok()) return written.error();
    policies::InForce f;
    f.Version = pb.Version;
    f.Digest = govdoc::jstr(written->Get("digest"));
    f.CreatedAt = govdoc::jstr(written->Get("createdAt"));
    if (Value problems = mapOr(written->Get("verification")).Get("problems"); problems.isList()) {
      for (const auto& p : problems.asList()) f.Problems.push_back(govdoc::jstr(p));
    }
    return f;
  });
  return result;
}

}  // namespace vexa::companion::policies
