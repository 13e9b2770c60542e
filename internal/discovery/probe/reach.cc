// The reach probe: the project's own suites run under each ecosystem's coverage tool, and the
// reports read into statement counts.
#include "internal/discovery/probe/reach.h"

#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/discovery/model/observation.h"
#include "internal/discovery/model/source.h"
#include "internal/discovery/probe/appearance.h"
#include "internal/discovery/surface/surface.h"
#include "internal/process/environment.h"
#include "internal/process/group.h"

namespace vexa::discovery::probe {

namespace reach_impl {

namespace fs = std::filesystem;

std::string Join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

bool Exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool anyExists(const std::string& root, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (Exists(Join(root, n))) return true;
  }
  return false;
}

// Runs `program args` in `dir` with its output discarded until it ends or `ctx` ends (then its
// whole group is stopped). Gives the command's error: a failure to start, the context's end,
// or an exit other than 0.
std::optional<Error> RunQuiet(const Context& ctx, const std::string& program, std::vector<std::string> args,
                              const std::string& dir) {
  process::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  cmd.dir = dir;
  cmd.env = process::WithoutCredentials();
  cmd.stdin_ = process::Stdio::Null();
  cmd.stdout_ = process::Stdio::Null();
  cmd.stderr_ = process::Stdio::Null();
  auto group = process::StartGroup(cmd);
  if (!group.ok()) return group.error();
  process::Group& g = *group;
  Result<process::ExitStatus> status = process::ExitStatus{};
  {
    auto reg = ctx.OnDone([&g] { g.Stop(std::chrono::milliseconds(0)); });
    status = g.Wait();
  }
  g.Release();
  if (ctx.Done()) return *ctx.Err();
  if (!status.ok()) return status.error();
  if (!status->Success()) {
    if (status->signal != 0) return Errorf("%s: ended by signal %d", program, status->signal);
    return Errorf("%s: exit status %d", program, status->code);
  }
  return std::nullopt;
}

// The Python program that answers: "python3", else "python". A trial that hangs (a shim
// waiting on input or a network) is given up after 10 seconds.
std::string pythonCommand() {
  for (const char* name : {"python3", "python"}) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
    bool answered = !RunQuiet(ctx, name, {"-c", ""}, "");
    cancel();
    if (answered) return name;
  }
  return "python";
}

Detection detectNode(const std::string& root, const std::string& scratch) {
  Detection d;
  std::ifstream in(Join(root, "package.json"), std::ios::binary);
  if (!in) return d;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return d;
  d.applies = true;
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) {
    d.gap = "package.json could not be read";
    return d;
  }
  auto declared = [&](const std::string& runner) {
    for (const char* member : {"dependencies", "devDependencies"}) {
      if (doc.contains(member) && doc[member].is_object() && doc[member].contains(runner)) return true;
    }
    return false;
  };
  for (const auto& member : {"dependencies", "devDependencies"}) {
    if (doc.contains(member) && !doc[member].is_null() && !doc[member].is_object()) {
      d.gap = "package.json could not be read";
      return d;
    }
  }
  if (declared("vitest")) {
    d.command = {"npx", "--no-install", "vitest", "run", "--coverage", "--coverage.reporter=cobertura",
                 "--coverage.reportsDirectory=" + scratch};
  } else if (declared("jest")) {
    d.command = {"npx", "--no-install", "jest", "--coverage", "--coverageReporters=cobertura",
                 "--coverageDirectory=" + scratch};
  } else if (declared("nyc")) {
    d.command = {"npx", "--no-install", "nyc", "--reporter=cobertura", "--report-dir=" + scratch, "npm", "test"};
  } else if (declared("c8")) {
    d.command = {"npx", "--no-install", "c8", "--reporter=cobertura", "--report-dir=" + scratch, "npm", "test"};
  } else {
    d.gap = "package.json declares no test runner that reports coverage (vitest, jest, nyc, or c8)";
  }
  return d;
}

// The solution and project files of the tree, shallowest first, then by path.
std::vector<std::string> dotnetProjectFiles(const std::string& root, const std::vector<std::string>& endings) {
  std::vector<std::string> found;
  (void)model::WalkSource(root, [&](const std::string& path, const model::FileInfo&) -> Result<void> {
    std::string name = text::ToLower(fs::path(path).filename().string());
    for (const auto& e : endings) {
      if (name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
        found.push_back(path);
        break;
      }
    }
    return {};
  });
  auto depth = [](const std::string& p) {
    return std::count_if(p.begin(), p.end(), [](char c) { return c == '/' || c == '\\'; });
  };
  std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
    auto da = depth(a), db = depth(b);
    return da != db ? da < db : a < b;
  });
  return found;
}

Detection detectDotnet(const std::string& root, const std::string& scratch) {
  Detection d;
  std::string target;
  std::vector<std::string> projects;
  for (const auto& f : dotnetProjectFiles(root, {".sln", ".csproj"})) {
    if (text::ToLower(f).ends_with(".sln")) {
      if (target.empty()) target = f;
    } else {
      projects.push_back(f);
    }
  }
  if (target.empty() && projects.empty()) return d;
  d.applies = true;
  if (target.empty()) {
    if (projects.size() > 1) {
      d.gap = "several projects and no solution file to test them together";
      return d;
    }
    target = projects.front();
  }
  d.command = {"dotnet", "test", target, "--collect:XPlat Code Coverage", "--results-directory", scratch};
  return d;
}

std::string DotnetReport(const std::string&, const std::string& scratch) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(scratch, ec)) {
    std::string candidate = Join(entry.path().string(), "coverage.cobertura.xml");
    if (entry.is_directory(ec) && Exists(candidate)) found.push_back(candidate);
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? Join(scratch, "coverage.cobertura.xml") : found.front();
}

Result<std::string> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("open %s: %s", path, std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Errorf("read %s: failed", path);
  return text;
}

Result<void> LoadXML(const std::string& path, pugi::xml_document& doc) {
  VEXA_TRY(std::string text, ReadAll(path));
  // Plain elements only: no document type is read, so nothing it names is ever fetched.
  auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!parsed) return Errorf("decode %s: %s", path, parsed.description());
  return {};
}

// A report's counts as its reader gathers them, per file and in total.
struct Counts {
  EcosystemReach e;
  Tallies t;
  void Add(const std::string& file, int64_t statements, int64_t ran) {
    t[file].first += statements;
    t[file].second += ran;
    e.statements += statements;
    e.executed += ran;
  }
  EcosystemReach Done() {
    e.files_with_no_executed_statements = deadFiles(t);
    return std::move(e);
  }
};

}  // namespace reach_impl

int64_t EcosystemReach::Percent() const { return statements == 0 ? 0 : executed * 100 / statements; }
int64_t ReachResult::Percent() const { return statements == 0 ? 0 : executed * 100 / statements; }

void ReachResult::add(EcosystemReach e) {
  statements += e.statements;
  executed += e.executed;
  if (!e.gap.empty()) gaps.push_back(e.ecosystem + ": " + e.gap);
  ecosystems.push_back(std::move(e));
}

model::Counters ReachResult::ProbeCounters() const {
  return {{"statements", statements}, {"gaps", static_cast<int64_t>(gaps.size())}};
}

void ReachResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("ecosystems").BeginArray();
  for (const auto& e : ecosystems) {
    w.BeginObject().Key("ecosystem").String(e.ecosystem);
    w.Key("statements").Int(e.statements).Key("executed").Int(e.executed);
    if (!e.files_with_no_executed_statements.empty()) {
      w.Key("files_with_no_executed_statements").BeginArray();
      for (const auto& f : e.files_with_no_executed_statements) w.String(f);
      w.EndArray();
    }
    if (!e.gap.empty()) w.Key("gap").String(e.gap);
    w.EndObject();
  }
  w.EndArray().Key("statements").Int(statements).Key("executed").Int(executed);
  if (!gaps.empty()) {
    w.Key("gaps").BeginArray();
    for (const auto& g : gaps) w.String(g);
    w.EndArray();
  }
  w.EndObject();
}

std::vector<std::string> deadFiles(const Tallies& tallies) {
  std::vector<std::string> out;
  for (const auto& [name, t] : tallies) {
    if (t.first > 0 && t.second == 0) out.push_back(name);
  }
  return out;  // a std::map iterates in byte order
}

Result<EcosystemReach> parseGoProfile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Errorf("open %s: %s", path, std::strerror(errno));
  static const re2::RE2 cover_line(R"(^(.+?):\d+\.\d+,\d+\.\d+ (\d+) (\d+)$)");
  constexpr size_t kLongest = 1 << 20;
  reach_impl::Counts counts;
  std::string line;
  auto take = [&]() {
    std::string name;
    int64_t n = 0, count = 0;
    if (!re2::RE2::FullMatch(text::TrimSpace(line), cover_line, &name, &n, &count)) return;
    counts.Add(name, n, count > 0 ? n : 0);
  };
  for (int c; (c = std::fgetc(f.get())) != EOF;) {
    if (c == '\n') {
      take();
      line.clear();
      continue;
    }
    if (line.size() >= kLongest) {
      return Errorf("read %s: a line is longer than 1 MiB", path);
    }
    line.push_back(static_cast<char>(c));
  }
  if (std::ferror(f.get())) return Errorf("read %s: failed", path);
  if (!line.empty()) take();
  return counts.Done();
}

Result<EcosystemReach> parseCobertura(const std::string& path) {
  pugi::xml_document doc;
  VEXA_CHECK(reach_impl::LoadXML(path, doc));
  reach_impl::Counts counts;
  pugi::xml_node root = doc.document_element();
  for (auto pkgs : root.children("packages")) {
    for (auto pkg : pkgs.children("package")) {
      for (auto classes : pkg.children("classes")) {
        for (auto cls : classes.children("class")) {
          std::string file = cls.attribute("filename").as_string();
          for (auto lines : cls.children("lines")) {
            for (auto line : lines.children("line")) {
              counts.Add(file, 1, line.attribute("hits").as_llong() > 0 ? 1 : 0);
            }
          }
        }
      }
    }
  }
  return counts.Done();
}

Result<EcosystemReach> parseJaCoCo(const std::string& path) {
  pugi::xml_document doc;
  VEXA_CHECK(reach_impl::LoadXML(path, doc));
  reach_impl::Counts counts;
  for (auto pkg : doc.document_element().children("package")) {
    std::string pkg_name = pkg.attribute("name").as_string();
    for (auto src : pkg.children("sourcefile")) {
      std::string name = src.attribute("name").as_string();
      std::string file = pkg_name.empty() ? name : pkg_name + "/" + name;
      for (auto counter : src.children("counter")) {
        if (std::string_view(counter.attribute("type").as_string()) != "LINE") continue;
        int64_t missed = counter.attribute("missed").as_llong();
        int64_t covered = counter.attribute("covered").as_llong();
        counts.Add(file, missed + covered, covered);
      }
    }
  }
  return counts.Done();
}

std::string reportGap(const Context& suite, const std::optional<Error>& err, std::chrono::nanoseconds limit) {
  if (suite.Done() && suite.Err() && Is(*suite.Err(), kErrDeadlineExceeded)) {
    return "the suite was still running after " + FormatDuration(limit);
  }
  if (err) return "no coverage report was produced: " + model::transportKindOf(*err);
  return "no coverage report was produced";
}

EcosystemReach driveOne(const Context& ctx, const std::string& root, const std::string& scratch,
                        const std::vector<std::string>& command, const std::string& ecosystem,
                        const std::function<std::string(const std::string&, const std::string&)>& report,
                        const std::function<Result<EcosystemReach>(const std::string&)>& parse,
                        std::chrono::nanoseconds limit) {
  EcosystemReach e;
  e.ecosystem = ecosystem;
  const std::string& program = command.front();
  auto found = process::LookPath(program);
  // A program named as a path must be a file that can be run.
  struct stat st {};
  if (!found.ok() || ::stat(found->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(found->c_str(), X_OK) != 0) {
    e.gap = Sprintf("%s is not installed, so nothing could be driven", program);
    return e;
  }
  auto [suite, cancel] = WithTimeout(ctx, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  const auto started = std::filesystem::file_time_type::clock::now();
  std::optional<Error> err = reach_impl::RunQuiet(
      suite, *found, std::vector<std::string>(command.begin() + 1, command.end()), root);
  if (ecosystem == "python") {
    (void)reach_impl::RunQuiet(suite, program, {"-m", "coverage", "xml", "-o", reach_impl::Join(scratch, "coverage.xml")},
                               root);
  }
  std::string path = report(root, scratch);
  std::error_code ec;
  auto modified = std::filesystem::last_write_time(path, ec);
  // An older report is a leftover of an earlier run.
  bool fresh = !ec && modified >= started - std::chrono::seconds(2);
  if (!fresh) {
    e.gap = reportGap(suite, err, limit);
    cancel();
    return e;
  }
  cancel();
  auto parsed = parse(path);
  if (!parsed.ok()) {
    e.gap = "the coverage report could not be read: " + model::transportKindOf(parsed.error());
    return e;
  }
  EcosystemReach out = std::move(*parsed);
  out.ecosystem = ecosystem;
  return out;
}

std::vector<recipe> recipes() {
  using reach_impl::Join;
  std::vector<recipe> out;
  out.push_back({"go",
                 [](const std::string& root, const std::string& scratch) {
                   Detection d;
                   d.applies = reach_impl::Exists(Join(root, "go.mod"));
                   d.command = {"go", "test", "-coverprofile=" + Join(scratch, "cover.out"), "-coverpkg=./...", "./..."};
                   return d;
                 },
                 [](const std::string&, const std::string& scratch) { return Join(scratch, "cover.out"); },
                 parseGoProfile});
  out.push_back({"python",
                 [](const std::string& root, const std::string&) {
                   Detection d;
                   d.applies = reach_impl::anyExists(
                       root, {"pyproject.toml", "setup.py", "setup.cfg", "pytest.ini", "tox.ini", "requirements.txt"});
                   if (d.applies) d.command = {reach_impl::pythonCommand(), "-m", "coverage", "run", "-m", "pytest", "-q"};
                   return d;
                 },
                 [](const std::string&, const std::string& scratch) { return Join(scratch, "coverage.xml"); },
                 parseCobertura});
  out.push_back({"javascript", reach_impl::detectNode,
                 [](const std::string&, const std::string& scratch) {
                   return Join(scratch, "cobertura-coverage.xml");
                 },
                 parseCobertura});
  out.push_back({"java",
                 [](const std::string& root, const std::string&) {
                   Detection d;
                   d.applies = reach_impl::Exists(Join(root, "pom.xml"));
                   d.command = {"mvn", "-B", "-q", "test", "jacoco:report"};
                   return d;
                 },
                 [](const std::string& root, const std::string&) {
                   return (std::filesystem::path(root) / "target" / "site" / "jacoco" / "jacoco.xml").string();
                 },
                 parseJaCoCo});
  out.push_back({"dotnet", reach_impl::detectDotnet, reach_impl::DotnetReport, parseCobertura});
  out.push_back({"gradle",
                 [](const std::string& root, const std::string& scratch) {
                   surface::GradleDetection g = surface::detectGradle(root, scratch);
                   return Detection{g.command, g.gap, g.found};
                 },
                 [](const std::string& root, const std::string&) {
                   return (std::filesystem::path(root) / "build" / "reports" / "jacoco" / "test" /
                           "jacocoTestReport.xml")
                       .string();
                 },
                 parseJaCoCo});
  return out;
}

std::pair<ReachResult, std::optional<Error>> Reach(const Context& ctx, const std::string& root,
                                                  std::chrono::nanoseconds limit) {
  ReachResult result;
  std::string tmp = std::filesystem::temp_directory_path().string() + "/discovery-reachXXXXXX";
  if (::mkdtemp(tmp.data()) == nullptr) {
    return {std::move(result), Errorf("scratch folder: %s", std::strerror(errno))};
  }
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove{tmp};
  bool any = false;
  for (const auto& r : recipes()) {
    Detection d = r.detect(root, tmp);
    if (!d.applies) continue;
    any = true;
    if (!d.gap.empty()) {
      EcosystemReach e;
      e.ecosystem = r.name;
      e.gap = d.gap;
      result.add(std::move(e));
      continue;
    }
    result.add(driveOne(ctx, root, tmp, d.command, r.name, r.report, r.parse, limit));
  }
  if (!any) {
    return {std::move(result),
            Error("no ecosystem this probe can drive (looked for go.mod, pyproject.toml, package.json, pom.xml)")};
  }
  return {std::move(result), std::nullopt};
}

}  // namespace vexa::discovery::probe
