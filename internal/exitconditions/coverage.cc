// The harness auditor (is a generated harness present, current with the company policy and
// enforcing), the coverage auditor (is every module, required harness and documentable name
// covered) and the adequacy auditor (does a recorded adversarial review still match the set of
// audited conditions), with the two files they read.
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/discovery/model/source.h"
#include "internal/exitconditions/builtin_auditors.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"

namespace vexa::exitconditions {
namespace coverage_impl {

std::string LockPath(const std::string& root) { return root + "/.vexa/harnesses.lock"; }
std::string ReviewPath(const std::string& root) { return root + "/.vexa/adequacy/review.json"; }

bool Meta(const std::string& id) { return id == kMetaCoverageID || id == kMetaAdequacyID; }

bool Audited(const ResolvedCondition& c) { return c.applicable && !c.check.empty() && !Meta(c.id); }

Result<void> ReadAsset(const yaml::Node& node, HarnessAsset* out) {
  yaml::RecordReader r(node, "exitconditions.HarnessAsset", false);
  r.String("path", &out->path);
  r.String("sig", &out->sig);
  return r.Finish();
}

Result<HarnessLock> DecodeLock(std::string_view data) {
  VEXA_TRY(yaml::Node root, yaml::Parse(data));
  HarnessLock lock;
  yaml::RecordReader r(root, "exitconditions.HarnessLock", false);
  r.Int("policy_version", &lock.policyVersion);
  yaml::Node assets = r.Field("assets").Resolve();
  if (assets && !assets.IsNull()) {
    if (!assets.IsMapping()) {
      r.AddError(Sprintf("line %d: cannot unmarshal into map[string]exitconditions.HarnessAsset",
                         assets.line()));
    } else {
      for (size_t i = 0; i < assets.size(); ++i) {
        HarnessAsset asset;
        auto got = ReadAsset(assets.ValueAt(i).Resolve(), &asset);
        if (!got.ok()) r.AddErrors(got.error());
        lock.assets[assets.KeyAt(i).Resolve().value()] = asset;
      }
    }
  }
  VEXA_CHECK(r.Finish());
  return lock;
}

}  // namespace coverage_impl

Result<std::optional<HarnessLock>> ReadHarnessLock(const std::string& root) {
  auto data = fsutil::ReadFile(coverage_impl::LockPath(root));
  if (!data.ok()) {
    if (IsNotExist(data.error())) return std::optional<HarnessLock>();
    return data.error();
  }
  VEXA_TRY(HarnessLock lock, coverage_impl::DecodeLock(*data));
  return std::optional<HarnessLock>(std::move(lock));
}

AuditAnswer harnessCheck(const std::string& root, const std::string& name, int64_t policyVersion,
                         const std::vector<std::string>& markers) {
  auto lock = ReadHarnessLock(root);
  if (!lock.ok() || !lock->has_value()) {
    return {std::string(kStatusRed), "no harness generated for " + name};
  }
  const HarnessLock& l = **lock;
  auto asset = l.assets.find(name);
  if (asset == l.assets.end()) return {std::string(kStatusRed), "no harness for " + name};
  if (l.policyVersion != policyVersion) {
    return {std::string(kStatusRed), name + " harness is stale (policy moved)"};
  }
  auto data = fsutil::ReadFile(root + "/" + asset->second.path);
  if (!data.ok()) return {std::string(kStatusRed), "harness asset missing: " + asset->second.path};
  for (const std::string& marker : markers) {
    if (data->find(marker) != std::string::npos) {
      return {std::string(kStatusRed),
              name + " harness is present but not enforcing (" + marker + ")"};
    }
  }
  return {std::string(kStatusGreen), name + " harness active"};
}

std::string readDocsText(const std::string& root) {
  std::string out;
  discovery::model::TreeWalk walk;
  walk.other = [&](const std::string& path, const std::string& name) -> Result<void> {
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : text::ToLower(name.substr(dot));
    if (ext != ".md" && ext != ".txt" && ext != ".adoc") return {};
    if (fsutil::IsDir(path)) return {};
    auto data = fsutil::ReadFile(path);
    if (data.ok()) {
      out += *data;
      out += '\n';
    }
    return {};
  };
  std::string docs = root + "/docs";
  if (!fsutil::IsDir(docs)) return out;
  (void)discovery::model::WalkTree(docs, walk);
  return out;
}

std::vector<Surface> CollectSurfaces(const std::string& root,
                                     const std::vector<std::string>& required,
                                     const std::vector<std::string>& documentable) {
  std::vector<Surface> surfaces = DetectSurfaces(root);
  std::set<std::string> seen;
  for (const std::string& name : required) {
    if (name.empty() || !seen.insert(name).second) continue;
    surfaces.push_back({name, "", "harness", "harness"});
  }
  seen.clear();
  for (const std::string& name : documentable) {
    if (name.empty() || !seen.insert(name).second) continue;
    surfaces.push_back({name, "", "doc", "doc"});
  }
  return surfaces;
}

std::string gapLabel(const Surface& s) {
  if (s.Class == "doc") return "doc:" + s.Module;
  if (s.Class == "harness") return "harness:" + s.Module;
  return (s.Module.empty() ? std::string(".") : s.Module) + " (" + s.Kind + ")";
}

std::set<std::string> harnessCoveredSet(const std::vector<ResolvedCondition>& conditions,
                                        const std::vector<std::string>& attestationKeys) {
  std::set<std::string> covered(attestationKeys.begin(), attestationKeys.end());
  for (const ResolvedCondition& c : conditions) {
    if (c.applicable && c.check.starts_with("harness:")) covered.insert(c.check.substr(8));
  }
  return covered;
}

std::set<std::string> coveredModules(const std::vector<ResolvedCondition>& conditions) {
  std::set<std::string> modules;
  for (const ResolvedCondition& c : conditions) {
    if (!coverage_impl::Audited(c)) continue;
    if (c.auditor) {
      modules.insert(c.auditor->appliesTo.module);
    } else if (isBuiltinCheck(c.check)) {
      modules.insert("");
    }
  }
  return modules;
}

AuditAnswer coverageCheck(const std::string& root, const std::vector<std::string>& required,
                          const std::vector<std::string>& documentable,
                          const std::vector<ResolvedCondition>& conditions,
                          const std::set<std::string>& waived,
                          const std::set<std::string>& harnessCovered) {
  std::vector<Surface> surfaces = CollectSurfaces(root, required, documentable);
  if (surfaces.empty()) return {std::string(kStatusGreen), "no surfaces detected"};
  std::set<std::string> modules = coveredModules(conditions);
  std::string docs = readDocsText(root);
  std::vector<std::string> gaps;
  for (const Surface& s : surfaces) {
    if (waived.count(s.Module) != 0) continue;
    bool covered = false;
    if (s.Class == "doc") {
      covered = docs.find(s.Module) != std::string::npos;
    } else if (s.Class == "code") {
      covered = modules.count(s.Module) != 0;
    } else if (s.Class == "harness") {
      covered = harnessCovered.count(s.Module) != 0;
    }
    if (!covered) gaps.push_back(gapLabel(s));
  }
  if (gaps.empty()) return {std::string(kStatusGreen), "all surfaces covered"};
  return {std::string(kStatusRed), "uncovered: " + text::Join(gaps, ", ")};
}

std::vector<std::string> activeAuditedIDs(const std::vector<ResolvedCondition>& conditions) {
  std::vector<std::string> ids;
  for (const ResolvedCondition& c : conditions) {
    if (coverage_impl::Audited(c)) ids.push_back(c.id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string signatureAuditorText(const AuditorSpec& spec) {
  json::Writer w(json::Compact());
  WriteAuditorSpecJSON(w, spec, {.appliesToAlways = true, .sortParams = true});
  auto text = w.Finish();
  return text.ok() ? *text : "";
}

std::string StateSignature(const std::vector<ResolvedCondition>& conditions) {
  std::vector<std::string> lines;
  for (const ResolvedCondition& c : conditions) {
    if (!coverage_impl::Audited(c)) continue;
    std::string auditor = c.auditor ? signatureAuditorText(*c.auditor) : "builtin:" + c.check;
    lines.push_back(c.id + "|" + c.invariant + "|" + c.pass + "|" + auditor);
  }
  std::sort(lines.begin(), lines.end());
  return Sha256Hex(text::Join(lines, "\n"));
}

std::optional<ReviewArtifact> readReviewArtifact(const std::string& root) {
  auto data = fsutil::ReadFile(coverage_impl::ReviewPath(root));
  if (!data.ok()) return std::nullopt;
  try {
    nlohmann::json j = nlohmann::json::parse(*data);
    if (!j.is_object()) return std::nullopt;
    ReviewArtifact a;
    if (j.contains("signature") && !j["signature"].is_null()) {
      a.signature = j["signature"].get<std::string>();
    }
    if (j.contains("covered") && !j["covered"].is_null()) {
      a.covered = j["covered"].get<std::vector<std::string>>();
    }
    if (j.contains("reviewed_at") && !j["reviewed_at"].is_null()) {
      a.reviewedAt = j["reviewed_at"].get<std::string>();
    }
    return a;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

AuditAnswer adequacyCheck(const std::string& root,
                          const std::vector<ResolvedCondition>& conditions) {
  std::vector<std::string> ids = activeAuditedIDs(conditions);
  if (ids.empty()) return {std::string(kStatusGreen), "no auditors to review"};
  std::optional<ReviewArtifact> review = readReviewArtifact(root);
  if (!review) return {std::string(kStatusOpen), "adversarial review not recorded yet"};
  if (review->signature != StateSignature(conditions)) {
    return {std::string(kStatusOpen), "review is stale — re-run the adversarial review"};
  }
  std::set<std::string> covered(review->covered.begin(), review->covered.end());
  for (const std::string& id : ids) {
    if (covered.count(id) == 0) {
      return {std::string(kStatusOpen), "review doesn't cover all checks (missing " + id + ")"};
    }
  }
  return {std::string(kStatusGreen), "adversarial review is current"};
}

Result<void> WriteReviewArtifact(const std::string& root,
                                 const std::vector<ResolvedCondition>& conditions,
                                 const std::string& reviewedAt) {
  // The record goes only into the project's own folders: a linked .vexa or .vexa/adequacy
  // would carry the write somewhere else.
  for (const char* rel : {".vexa", ".vexa/adequacy"}) {
    struct stat st {};
    std::string path = root + "/" + rel;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Errorf("%s is a link; the review record is written only into a plain folder of "
                    "the project",
                    rel);
    }
  }
  std::vector<std::string> ids = activeAuditedIDs(conditions);
  json::Writer w(json::Pretty());
  w.BeginObject();
  w.Key("signature").String(StateSignature(conditions));
  w.Key("covered");
  if (ids.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const std::string& id : ids) w.String(id);
    w.EndArray();
  }
  if (!reviewedAt.empty()) w.Key("reviewed_at").String(reviewedAt);
  w.EndObject();
  VEXA_TRY(std::string bytes, w.Finish());
  while (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  return fsutil::WriteAtomic(coverage_impl::ReviewPath(root), bytes, 0644);
}

}  // namespace vexa::exitconditions
