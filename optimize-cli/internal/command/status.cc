// `status`: which optimisation services answer, where each was looked for, and what each serves.
#include <chrono>
#include <set>

#include "internal/base/format.h"
#include "internal/httpx/http.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/command/command.h"

namespace vexa::optimize::command {

namespace {

struct StatusTarget {
  const char* name;
  const char* serves;
  std::function<Result<client::Client>(Env&)> make;
};

std::vector<StatusTarget> StatusTargets() {
  return {
      {"portfolio", "spend, pricing catalog",
       [](Env& e) { return e.ClientFor("portfolio", "/v1/spend", std::chrono::seconds(30)); }},
      {"trainer", "runs, pipelines, datasets, sessions, curations",
       [](Env& e) { return e.TrainerClient(); }},
      {"gateway-router", "rulesets, classifiers, working set, manifests, ingest",
       [](Env& e) { return e.GatewayClient(); }},
      {"eval", "datasets, experiments, evaluators", [](Env& e) { return e.EvalClient(); }},
      {"registry", "namespaces, named models, named datasets, bundles, images",
       [](Env& e) { return e.RegistryClient(); }},
      {"capture-refinery", "captures, normalized and raw",
       [](Env& e) { return e.ClientFor("refinery", "/v1/captures", std::chrono::seconds(30)); }},
  };
}

std::string StatusText(int status) {
  return std::to_string(status) + " " + std::string(httpx::StatusText(status));
}

// "12ms", "1.204s": the duration to the nearest millisecond.
std::string Latency(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d + std::chrono::microseconds(500));
  if (ms.count() < 1000) return std::to_string(ms.count()) + "ms";
  std::string s = std::to_string(ms.count() / 1000) + "." + Sprintf("%03d", static_cast<int>(ms.count() % 1000));
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + "s";
}

bool HasSchemeAndHost(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return false;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.find(']') > 1;
  return !rest.substr(0, rest.find(':')).empty();
}

std::vector<ServiceProbe> RunStatusProbes(Env& env, std::ostream& err) {
  std::vector<ServiceProbe> rows;
  std::set<std::string> noted;
  for (const StatusTarget& t : StatusTargets()) {
    ServiceProbe row;
    row.Name = t.name;
    row.Serves = t.serves;
    auto made = t.make(env);
    if (!made.ok()) {
      row.Detail = made.error().message();
      rows.push_back(row);
      continue;
    }
    client::Client c = std::move(made.value());
    row.URL = optimizeenv::Redacted(c.BaseURL);
    if (!HasSchemeAndHost(c.BaseURL)) {
      row.Detail = "not a URL with a scheme and a host; use http://host:port or https://host";
      rows.push_back(row);
      continue;
    }
    if (c.Auth) {
      if (auto tok = c.Auth->For(c.BaseURL); !tok.ok()) {
        const std::string text = env.NamedText(tok.error().message());
        if (noted.insert(text).second) {
          err << "no credential resolved, probing without one: " << text << "\n";
        }
        c.Auth = nullptr;
      }
    }
    c.Http.timeout = std::chrono::seconds(3);
    row.Path = c.Prefix + "/info";
    const auto start = std::chrono::steady_clock::now();
    auto r = c.Get<json::Any>("/info", {}, nullptr);
    row.Latency = Latency(std::chrono::steady_clock::now() - start);
    if (r.ok()) {
      row.Up = true;
      row.Detail = StatusText(c.LastStatus);
    } else if (Is(r.error(), auth::ErrPlaintext)) {
      row.Detail = r.error().message();
    } else if (const auto* refused = As<client::APIError>(r.error())) {
      row.Detail = StatusText(refused->Status) + " — not this service's route";
    } else {
      row.Detail = "no answer";
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

void Describe(json::Fields& f, ServiceProbe& v) {
  f.Text("service", v.Name);
  f.Text("url", v.URL);
  f.Text("path", v.Path);
  f.Text("serves", v.Serves);
  f.Bool("up", v.Up);
  f.Text("detail", v.Detail);
  f.Text("latency", v.Latency);
}

cli::Command NewStatusCmd(std::shared_ptr<Env> env) {
  return cli::Command({
      .use = "status",
      .short_help = "Which services are answering, and at what address",
      .long_help = "Every service this CLI talks to, whether it is reachable, and where it was "
                   "looked for.\n\nIt exits zero whatever it finds: a service being down is the "
                   "news this report carries, not a failure of the report.",
      .args = cli::NoArgs(),
      .run = [env](cli::Command&, const cli::Args&) -> Result<void> {
        std::vector<ServiceProbe> rows = RunStatusProbes(*env, *env->Print.Err);
        printer::Table table{"", {"SERVICE", "ADDRESS", "STATE", "DETAIL", "SERVES"}, {}, ""};
        for (const auto& r : rows) {
          const char* state = r.Up ? "up" : (r.Detail == "no answer" ? "unreachable" : "unexpected");
          table.Rows.push_back({r.Name, r.URL, state, r.Detail, r.Serves});
        }
        return env->Print.Print(printer::Data::Of(rows), table);
      },
  });
}

}  // namespace vexa::optimize::command
