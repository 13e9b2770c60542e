// The route table of the runs area and its answers; every error is a JSON {"error": ...}.
#include "internal/companion/runs/api.h"

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/companion/runs/folder.h"
#include "internal/companion/runs/internal.h"
#include "internal/companion/runs/read.h"
#include "internal/companion/runs/runs.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::runs {
namespace api_impl {

using J = nlohmann::ordered_json;

Error NotFound() { return jsonhttp::MakeStatusError(404, "not found"); }
Error NoRun(int status, const std::string& campaign, const std::string& file) {
  return jsonhttp::MakeStatusError(status, Sprintf("no run %s/%s", campaign, file));
}

J SummaryJSON(const Summary& s) {
  J o = J::object();
  o["campaign"] = s.campaign;
  o["file"] = s.file;
  o["committed"] = s.committed;
  // Kept as they were read: parsing text this area wrote itself cannot fail.
  o["run"] = J::parse(s.run, nullptr, false);
  o["panels"] = J::parse(s.panels, nullptr, false);
  o["path"] = s.path;
  return o;
}

Result<J> List(const std::string& project, const std::string& kind) {
  VEXA_TRY(auto records, Recorded(project, kind));
  VEXA_TRY(auto reports, ReportSummaries(project, kind));
  std::vector<Summary> rows = std::move(records.runs);
  rows.insert(rows.end(), reports.runs.begin(), reports.runs.end());
  SortRuns(rows);
  J runs = J::array(), unreadable = J::array();
  for (const auto& s : rows) runs.push_back(SummaryJSON(s));
  records.unreadable.insert(records.unreadable.end(), reports.unreadable.begin(), reports.unreadable.end());
  for (const auto& u : records.unreadable) {
    unreadable.push_back(J{{"campaign", u.campaign}, {"file", u.file}, {"error", u.error}});
  }
  J out = J{{"runs", runs}, {"unreadable", unreadable}};
  if (records.git_error) {
    out["gitError"] = *records.git_error;
  } else if (reports.git_error) {
    out["gitError"] = *reports.git_error;
  }
  return out;
}

Result<J> Read(const std::string& project, const std::string& kind, const std::string& campaign,
               const std::string& file) {
  const std::string folder = project + "/.vexa/runs/" + kind + "/" + campaign;
  if (!IsFolder(folder)) return NoRun(404, campaign, file);
  const std::string path = folder + "/" + file;
  auto content = ReadRun(path);
  if (!content.ok()) {
    if (IsNotExist(content.error())) return NoRun(404, campaign, file);
    return content.error();
  }
  auto doc = DecodeRecord(*content);
  if (!doc.ok()) {
    return jsonhttp::MakeStatusError(
        422, Sprintf("%s/%s is not a run record: %s", campaign, file, doc.error().message()));
  }
  J out = doc->is_object() ? std::move(*doc) : J::object();
  Tracked tracked = TrackedRuns(project, kind);
  out["committed"] = tracked.files.count(campaign + "/" + file) > 0;
  out["campaign"] = campaign;
  out["file"] = file;
  out["path"] = WrittenTo(project, path);
  if (tracked.git_error) {
    out["gitError"] = *tracked.git_error;
  } else {
    out.erase("gitError");
  }
  return out;
}

}  // namespace api_impl

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const {
  using namespace api_impl;
  auto answer = [&]() -> Result<J> {
    std::string_view trimmed = r.path;
    while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::vector<std::string> seg = text::Split(trimmed, "/");
    const bool corpora =
        seg.size() == 4 && seg[0] == "specify" && seg[2] == "redteam" && seg[3] == "corpora";
    if (r.method != "GET") return NotFound();
    if (!corpora && !(seg.size() >= 4 && (seg[0] == "specify" || seg[0] == "verify") && seg[2] == "runs")) {
      return NotFound();
    }
    std::optional<std::string> project = opts_.Project ? opts_.Project(seg[1]) : std::nullopt;
    if (!project) return jsonhttp::MakeStatusError(404, Sprintf("no project '%s'", seg[1]));
    if (corpora) return CorporaAnswer(*project);
    if (seg[3] == "build" && seg.size() == 4) return BuildRunsAnswer(*project, r.QueryValue("spec"));
    if (!IsKind(seg[3])) {
      return jsonhttp::MakeStatusError(404, Sprintf("runs are evals or redteam, not '%s'", seg[3]));
    }
    if (seg.size() == 5 || seg.size() > 6) return NotFound();
    if (seg.size() == 4) return List(*project, seg[3]);
    const std::string &campaign = seg[4], &file = seg[5];
    if (!IsCampaign(campaign)) return NoRun(400, campaign, file);
    if (IsRunFile(file)) return Read(*project, seg[3], campaign, file);
    if (!IsReportFile(file) || file.find_first_of("\\/") != std::string::npos || BaseName(file) != file) {
      return NoRun(400, campaign, file);
    }
    auto report = ReadReportRun(*project, seg[3], campaign, file);
    if (!report) return NoRun(404, campaign, file);
    return std::move(*report);
  }();
  if (!answer.ok()) {
    jsonhttp::Fail(w, answer.error());
    return;
  }
  jsonhttp::Send(w, 200, *answer);
}

}  // namespace vexa::companion::runs
