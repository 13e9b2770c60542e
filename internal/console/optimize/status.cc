// What the page is told about optimisation (enabled or not, which host and project it reads, the
// paths it may relay) and how the user points the console at one of the login's projects: the
// host of that project's api route, or an https host typed in. The choice lives in memory only.
#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/console/optimize/body.h"
#include "internal/console/optimize/optimize_api.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/localhttp/url.h"

namespace vexa::console::optimize {
namespace {

constexpr int64_t kMaxChoiceBody = 64 << 10;

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string LowerASCII(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsIPAddress(const std::string& s) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

nlohmann::ordered_json ProjectJSON(const OptimizeProject& p) {
  return {{"id", p.id}, {"name", p.name}};
}

nlohmann::ordered_json StatusJSON(const OptimizeStatus& st) {
  nlohmann::ordered_json j;
  j["enabled"] = st.enabled;
  j["project"] = st.project ? ProjectJSON(*st.project) : nlohmann::ordered_json(nullptr);
  if (!st.host.empty()) j["host"] = st.host;
  j["source"] = st.source;
  if (!st.admits.empty()) {
    auto& list = j["admits"] = nlohmann::ordered_json::array();
    for (const auto& a : st.admits) list.push_back({{"method", a.method}, {"path", a.path}});
  }
  return j;
}

}  // namespace

std::string TrainerVariable() {
  if (!EnvValue("TRAINER_URL").empty()) return "TRAINER_URL";
  if (!EnvValue("VEXA_OPTIMIZE_URL").empty()) return "VEXA_OPTIMIZE_URL";
  return "";
}

OptimizeStatus OptimizeAPI::CurrentStatus() const {
  OptimizeStatus st;
  if (!enabled_) return st;
  st.enabled = true;
  st.admits = AdmittedList();
  auto choice = Chosen();
  if (choice) st.project = OptimizeProject{choice->id, choice->name};
  if (std::string variable = TrainerVariable(); !variable.empty()) {
    st.source = variable;
    auto u = localhttp::ParseURL(EnvValue(variable.c_str()));
    if (u.ok()) st.host = u->host;
  } else if (choice) {
    st.source = choice->source;
    st.host = choice->host;
  }
  return st;
}

void OptimizeAPI::WriteStatus(httpx::ResponseWriter& w) const {
  jsonhttp::SendEscaped(w, 200, StatusJSON(CurrentStatus()));
}

void OptimizeAPI::Status(httpx::ResponseWriter& w, httpx::Request& r) const {
  // Answered whether or not optimisation is on: the page learns from it which it is.
  if (r.method != "GET") {
    return jsonhttp::Error(w, 405, "the console does not make that change to Vexa Optimize");
  }
  WriteStatus(w);
}

void OptimizeAPI::ListProjects(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (!enabled_) return optimizeenv::RefuseNotEnabled(w);
  if (r.method != "GET") return jsonhttp::Error(w, 405, "the project list is only read");
  if (!directory_) {
    return jsonhttp::Error(w, 503,
                           "the console has no login to list projects with; run vexa auth login");
  }
  auto projects = directory_->Projects();
  if (!projects.ok()) {
    return jsonhttp::Error(w, 502, Sprintf("could not list the projects: %v", projects.error()));
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : *projects) list.push_back(ProjectJSON(p));
  jsonhttp::SendEscaped(w, 200, nlohmann::ordered_json{{"projects", std::move(list)}});
}

void OptimizeAPI::ChooseProject(httpx::ResponseWriter& w, httpx::Request& r) {
  if (!enabled_) return optimizeenv::RefuseNotEnabled(w);
  if (r.method != "POST") return jsonhttp::Error(w, 405, "choose a project with POST");
  auto admitted = AdmitsWrite(r, origins_, {});
  if (!admitted.admitted) return jsonhttp::Error(w, admitted.status, admitted.message);
  if (!directory_) {
    return jsonhttp::Error(
        w, 503, "the console has no login to choose a project with; run vexa auth login");
  }
  std::string project, host;
  bool decoded = false;
  if (auto text = ReadUpTo(r.body.get(), kMaxChoiceBody); text.ok()) {
    // One JSON value is read, as a stream decoder would; null chooses nothing, other members
    // are ignored, and a member of the wrong type is not a choice.
    if (auto j = FirstJSONValue(*text); j && (j->is_object() || j->is_null())) {
      decoded = true;
      for (auto [key, out] : {std::pair{"project", &project}, std::pair{"host", &host}}) {
        const nlohmann::json* m = MemberFolded(*j, key);
        if (m == nullptr || m->is_null()) continue;
        if (!m->is_string()) decoded = false;
        else *out = m->get<std::string>();
      }
    }
  }
  if (!decoded) {
    return jsonhttp::Error(
        w, 400, "send the project to choose as JSON, such as {\"project\":\"my-project\"}");
  }
  project = TrimSpace(project);
  if (project.empty()) return jsonhttp::Error(w, 400, "name the project to choose");
  // A choice that fails leaves no project chosen.
  Remember(std::nullopt);
  auto choice = Choose(project, host);
  if (!choice.ok()) {
    return jsonhttp::Error(w, jsonhttp::StatusOf(choice.error()),
                           Sprintf("project %q: %v", project, choice.error()));
  }
  Remember(*choice);
  WriteStatus(w);
}

Result<ProjectChoice> OptimizeAPI::Choose(const std::string& ref, const std::string& host) const {
  const bool entered = !TrimSpace(host).empty();
  if (std::string variable = TrainerVariable(); entered && !variable.empty()) {
    return jsonhttp::Errorf(
        409, "%s is set, so the console reads Optimize at that address; unset it to enter a host",
        variable);
  }
  auto project = directory_->Project(ref);
  if (!project.ok()) {
    const Error& err = project.error();
    if (Is(err, kErrProjectNotVisible)) return jsonhttp::Wrapf(404, err, "%v", err);
    if (Is(err, kErrProjectAmbiguous)) return jsonhttp::Wrapf(409, err, "%v; choose it by id", err);
    return jsonhttp::Wrapf(502, err, "could not look the project up: %v", err);
  }
  if (entered) {
    auto h = ParseEnteredHost(host);
    if (!h.ok()) return jsonhttp::Wrapf(400, h.error(), "%v", h.error());
    return ProjectChoice{project->id, project->name, *h, "entered"};
  }
  auto route = directory_->APIRoute(*project);
  if (!route.ok()) {
    const Error& err = route.error();
    if (Is(err, kErrNoAPIRoute)) return jsonhttp::Wrapf(404, err, "%v", err);
    return jsonhttp::Wrapf(502, err, "could not read the project's api route: %v", err);
  }
  auto h = CheckRoute(route->host, route->apps_domain, route->training_service,
                      route->training_service_in_project);
  if (!h.ok()) return jsonhttp::Wrapf(422, h.error(), "%v", h.error());
  return ProjectChoice{project->id, project->name, *h, "route"};
}

Result<std::string> CheckRoute(const std::string& host, const std::string& apps_domain,
                               const std::string& service, bool in_project) {
  std::string h = host;
  if (!h.empty() && h.back() == '.') h.pop_back();
  h = LowerASCII(h);
  if (IsIPAddress(h) || !IsDNSName(h)) {
    return Errorf("the api route's host %q is not a single DNS name", host);
  }
  std::string d = apps_domain;
  while (!d.empty() && d.front() == '.') d.erase(0, 1);
  while (!d.empty() && d.back() == '.') d.pop_back();
  d = LowerASCII(d);
  if (d.empty()) {
    return Error(
        "the project's primary region states no apps domain to check the api route's host "
        "against");
  }
  const std::string suffix = "." + d;
  if (h.size() <= suffix.size() || h.compare(h.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return Errorf("the api route's host %q is not under the region's apps domain %q", h, d);
  }
  if (service.empty()) return Error("the api route sends /v1/training to no service");
  if (!in_project) {
    return Errorf("the api route sends /v1/training to %q, which is not a service in the project",
                  service);
  }
  return h;
}

Result<std::string> ParseEnteredHost(const std::string& text) {
  const std::string t = TrimSpace(text);
  if (t.empty()) return Error("enter a host; nothing entered is not a single DNS name");
  std::string raw = t.find("://") == std::string::npos ? "https://" + t : t;
  auto u = localhttp::ParseURL(raw);
  if (!u.ok()) return Errorf("%q is not a single DNS name", t);
  if (u->scheme != "https") {
    return Errorf("%q: only https is accepted, since reads carry your access token", t);
  }
  if (u->has_user) return Errorf("%q names userinfo; enter only the host", t);
  if (!u->Port().empty()) return Errorf("%q names a port; enter only the host", t);
  if (!u->path.empty() && u->path != "/") return Errorf("%q names a path; enter only the host", t);
  if (!u->raw_query.empty() || u->force_query || !u->fragment.empty()) {
    return Errorf("%q names a query or a fragment; enter only the host", t);
  }
  std::string h = u->Hostname();
  if (!h.empty() && h.back() == '.') h.pop_back();
  h = LowerASCII(h);
  if (IsIPAddress(h)) return Errorf("%q is an IP address; enter a DNS name", t);
  if (!IsDNSName(h)) return Errorf("%q is not a single DNS name", t);
  return h;
}

bool IsDNSName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  size_t labels = 0;
  bool last_all_digits = false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    last_all_digits = true;
    for (char c : label) {
      bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'z') && c != '-') return false;
      if (!digit) last_all_digits = false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && !last_all_digits;
}

}  // namespace vexa::console::optimize
