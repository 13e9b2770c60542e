// The environment checks and their run steps.
#include "internal/envcheck/envcheck.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "internal/base/version.h"
#include "internal/container/cli.h"
#include "internal/curlx/curlx.h"
#include "internal/localhttp/localhttp.h"
#include "internal/process/output.h"

namespace vexa::envcheck {

std::string mavenSearchBase = "https://search.maven.org";

namespace {

// The coding agent the last check looks for, by the command that launches it.
constexpr const char* kClaudeCodeCommand = "claude";

bool ReadText(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return !in.bad();
}

bool OnPath(const std::string& program) { return process::LookPath(program).ok(); }

std::pair<State, std::string> ProjectValid() {
  std::string pom;
  if (ReadText("pom.xml", &pom) &&
      (pom.find("vexa-javasdk") != std::string::npos || pom.find("vexa-sdk") != std::string::npos)) {
    return {kPassed, ""};
  }
  return {kFailed, ""};
}

std::pair<State, std::string> JavaVersion() {
  process::Command cmd;
  cmd.program = "java";
  cmd.args = {"-version"};
  auto out = process::RunForOutput(cmd, true);
  if (out.error) return {kFailed, ""};
  int major = JavaMajorVersion(out.text);
  if (major < 0) return {kFailed, ""};
  if (major >= 21) return {kPassed, Sprintf("%d", major)};
  return {kFailed, Sprintf("found %d", major)};
}

std::pair<State, std::string> MavenAvailable() {
  std::error_code ec;
  if (std::filesystem::exists("mvnw", ec)) return {kPassed, "./mvnw"};
  if (OnPath("mvn")) return {kPassed, "mvn"};
  return {kFailed, ""};
}

std::pair<State, std::string> ContainerRuntime() {
  auto client = container::NewRuntimeClient();
  if (!client.ok()) return {kFailed, ""};
  // The program alone is not enough: `ps` needs the engine behind it.
  if (!(*client)->Exec({"ps"}).ok()) return {kFailed, "not running"};
  return {kPassed, (*client)->Command()};
}

// Whether something accepts connections on localhost:port within a second.
bool PortInUse(const char* port) {
  return localhttp::Accepts("localhost", port, std::chrono::seconds(1));
}

std::pair<State, std::string> DatabasePort() {
  if (PortInUse("5432")) return {kFailed, "in use"};
  return {kPassed, ""};
}

std::pair<State, std::string> SdkVersion() {
  std::string pom;
  if (!ReadText("pom.xml", &pom)) return {kPassed, ""};
  size_t open = pom.find("<parent>");
  size_t close = pom.find("</parent>");
  if (open == std::string::npos || close == std::string::npos || close < open) return {kPassed, ""};
  std::string parent = pom.substr(open, close - open);
  auto first = [&parent](const char* pattern) {
    std::string v;
    if (!RE2::PartialMatch(parent, pattern, &v)) return std::string();
    return std::string(text::TrimSpace(v));
  };
  std::string group = first("<groupId>([^<]+)</groupId>");
  std::string artifact = first("<artifactId>([^<]+)</artifactId>");
  std::string version = first("<version>([^<]+)</version>");
  if (group.empty() || artifact.empty() || version.empty() || group != "io.vexa") return {kPassed, ""};
  auto latest = LatestMavenVersion(group, artifact);
  if (!latest.error.empty() || latest.version == version || !IsNewerVersion(latest.version, version)) {
    return {kPassed, version};
  }
  return {kWarning, Sprintf("%s \u2192 %s", version, latest.version)};
}

std::pair<State, std::string> CodingAgent() {
  if (OnPath(kClaudeCodeCommand)) return {kPassed, kClaudeCodeCommand};
  return {kInfo, "not found"};
}

}  // namespace

int JavaMajorVersion(const std::string& output) {
  int major = 0;
  if (RE2::PartialMatch(output, R"(version "1\.(\d+))", &major)) return major;
  if (RE2::PartialMatch(output, R"(version "(\d+))", &major)) return major;
  return -1;
}

LatestVersion LatestMavenVersion(const std::string& groupId, const std::string& artifactId) {
  // The ids come from the project's pom.xml: escaped, so that they can only ever be the values
  // searched for and never add to the query.
  curlx::Request req;
  req.url = mavenSearchBase + Sprintf("/solrsearch/select?q=g:%%22%s%%22+AND+a:%%22%s%%22&rows=1&wt=json",
                                      url::QueryEscape(groupId), url::QueryEscape(artifactId));
  req.timeout = std::chrono::seconds(5);
  req.max_body = 4 << 20;
  auto resp = curlx::Do(Context::Background(), req);
  if (!resp.ok()) return {"", resp.error().message()};
  auto doc = nlohmann::json::parse(resp->body, nullptr, false);
  if (doc.is_discarded()) return {"", "invalid JSON from the Maven search service"};
  if (!doc.is_object()) return {"", "no results found"};
  auto r = doc.find("response");
  if (r == doc.end() || !r->is_object()) return {"", "no results found"};
  auto docs = r->find("docs");
  if (docs == r->end() || !docs->is_array() || docs->empty()) return {"", "no results found"};
  const auto& d = (*docs)[0];
  if (!d.is_object()) return {"", "invalid JSON from the Maven search service"};
  auto v = d.find("latestVersion");
  if (v == d.end() || v->is_null()) return {"", ""};
  if (!v->is_string()) return {"", "invalid JSON from the Maven search service"};
  return {v->get<std::string>(), ""};
}

std::string Result::ToJSON() const {
  json::Writer w;
  w.BeginObject().Key("name").String(name).Key("state").String(state).Key("detail").String(detail);
  if (!problem.empty()) w.Key("problem").String(problem);
  if (!fix.empty()) w.Key("fix").String(fix);
  w.EndObject();
  auto text = w.Finish();
  return text.ok() ? *text : std::string("{}");
}

Result Check::Outcome(const State& state, const std::string& detail) const {
  Result r{.name = Name, .state = state, .detail = detail};
  if (state == kFailed || state == kWarning) {
    r.problem = Problem;
    r.fix = Fix;
  } else if (state == kInfo) {
    r.fix = Fix;
  }
  return r;
}

std::vector<Check> Checks(std::function<std::pair<State, std::string>()> downloadToken) {
  return {
      {"Project valid", "Vexa project exists in current directory",
       "No Vexa project found in current directory.",
       "Navigate to your Vexa project directory, or create a new project with 'vexa quickstart'.",
       ProjectValid},
      {"Java version", "Java 21+ installed", "Java 21 or higher is required to run Vexa projects.",
       "Install Java 21+:\n"
       "    macOS:   brew install openjdk@21\n"
       "    Linux:   sdk install java 21-open\n"
       "    Windows: Download from https://adoptium.net/temurin/releases/?version=21",
       JavaVersion},
      {"Maven available", "Maven build system", "Maven is required to build Vexa projects.",
       "Either install Maven globally or ensure ./mvnw exists in your project:\n"
       "    macOS:   brew install maven\n"
       "    Linux:   sdk install maven\n"
       "    Windows: Download from https://maven.apache.org/download.cgi",
       MavenAvailable},
      {"Vexa download token", "Maven configured with Vexa credentials",
       "Vexa download token is not configured in Maven settings.",
       "Run 'vexa maven setup' to configure your Vexa download token.", std::move(downloadToken)},
      {"Container runtime", "Docker or Podman available and running",
       "Container runtime is not available or not running.",
       "Install and start Docker or Podman:\n"
       "    Docker:  https://docs.docker.com/get-docker/\n"
       "    Podman:  https://podman.io/docs/installation",
       ContainerRuntime},
      {"Port 5432 available", "PostgreSQL port for local persistence",
       "Port 5432 is in use. This port is required for local Vexa persistence.",
       "Find and stop the process using port 5432:\n"
       "    lsof -i :5432\n"
       "    kill <PID>\n"
       "\n"
       "  Or stop a running PostgreSQL:\n"
       "    macOS:   brew services stop postgresql\n"
       "    Linux:   sudo systemctl stop postgresql",
       DatabasePort},
      {"SDK version", "Vexa SDK is up to date", "A newer version of the Vexa SDK is available.",
       "Update the parent version in your pom.xml to the latest version, then rebuild your project:\n"
       "    mvn clean compile",
       SdkVersion},
      {"Claude Code", "Claude Code installed", "",
       "Install Claude Code: https://docs.anthropic.com/en/docs/claude-code/setup\n"
       "  Or use another AI coding agent:\n"
       "    vexa specify init --agent <agent>",
       CodingAgent},
  };
}

std::vector<Result> RunAll(const std::vector<Check>& checks) {
  std::vector<Result> out;
  out.reserve(checks.size());
  for (const auto& c : checks) {
    auto [state, detail] = c.Run ? c.Run() : std::pair<State, std::string>{kFailed, ""};
    out.push_back(c.Outcome(state, detail));
  }
  return out;
}

bool AnyFailed(const std::vector<Result>& results) {
  for (const auto& r : results) {
    if (r.state == kFailed) return true;
  }
  return false;
}

}  // namespace vexa::envcheck
