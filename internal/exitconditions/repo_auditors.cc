// The auditors that look at the project as a repository and a build: git state, secrets in
// tracked files, decision records, the latest CI run, Maven builds, invariant tests, prose
// style, tracked build output and lock files; and the detection of code modules.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/discovery/model/source.h"
#include "internal/exitconditions/builtin_auditors.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::exitconditions {
namespace repo_impl {

constexpr std::string_view kGitUnavailable = "git unavailable";

std::string Join(const std::string& a, std::string_view b) {
  return a.empty() || a.back() == '/' ? a + std::string(b) : a + "/" + std::string(b);
}

// The OPEN answer for a git that did not run: the safe runner's refusal says why in its own
// words; anything else is "git unavailable".
AuditAnswer GitNotRun(const RunOutput& r) {
  if (r.err && !r.err->message().empty()) return {std::string(kStatusOpen), r.err->message()};
  return {std::string(kStatusOpen), std::string(kGitUnavailable)};
}

// git run through the safe runner, in the shape of the other process routines.
RunOutput Git(const Context& ctx, const std::string& root, const std::vector<std::string>& args) {
  RunOutput out;
  auto got = RunGit(root, args, ctx);
  if (!got.ok()) {
    out.err = got.error();
    return out;
  }
  out.output = std::move(got->output);
  out.lineFeeds = got->lineFeeds;
  out.cut = got->cut;
  out.code = got->code;
  return out;
}

bool Missing(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0;
}

AuditAnswer Maven(const Context& ctx, const std::string& root, std::vector<std::string> args,
                  std::string_view passed) {
  RunOutput r = runMaven(ctx, root, args);
  if (r.code != 0) return {std::string(kStatusRed), mavenErr(r.output)};
  return {std::string(kStatusGreen), std::string(passed)};
}

const std::vector<std::pair<std::string_view, std::string_view>>& SurfaceMarkers() {
  static const std::vector<std::pair<std::string_view, std::string_view>> markers = {
      {"pom.xml", "maven"},          {"build.gradle", "gradle"},   {"build.gradle.kts", "gradle"},
      {"package.json", "node"},      {"go.mod", "go"},             {"Cargo.toml", "rust"},
      {"pyproject.toml", "python"},  {"requirements.txt", "python"}, {"Dockerfile", "docker"},
  };
  return markers;
}

bool SkippedBySurfaces(std::string_view name) {
  static const std::set<std::string_view> skipped = {
      "node_modules", "vendor", "target", "dist", "build", ".git", ".vexa", ".gradle"};
  return skipped.count(name) != 0;
}

}  // namespace repo_impl

AuditAnswer auditGitClean(const Context& ctx, const std::string& root) {
  RunOutput st = repo_impl::Git(ctx, root, {"status", "--porcelain"});
  if (st.err) return repo_impl::GitNotRun(st);
  std::string_view changes = text::TrimSpace(st.output);
  if (!changes.empty()) {
    // Lines of the trimmed output: its inner line feeds plus one. The count comes from the
    // whole stream, so a cut at the output cap does not change it (porcelain output ends with
    // one line feed, which is what a cut hides).
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t outer = 0;
    if (st.cut) {
      outer = 1;
    } else {
      for (size_t i = st.output.size(); i > 0 && space(st.output[i - 1]); --i) {
        if (st.output[i - 1] == '\n') ++outer;
      }
    }
    for (size_t i = 0; i < st.output.size() && space(st.output[i]); ++i) {
      if (st.output[i] == '\n') ++outer;
    }
    size_t lines = st.lineFeeds - outer + 1;
    return {std::string(kStatusRed), Sprintf("%d uncommitted change(s)", lines)};
  }
  RunOutput remote = repo_impl::Git(ctx, root, {"remote"});
  if (remote.err || text::TrimSpace(remote.output).empty()) {
    return {std::string(kStatusOpen),
            "working tree clean. No remote is configured, so the work has not reached an "
            "upstream where CI/CD takes over."};
  }
  RunOutput head = repo_impl::Git(ctx, root, {"symbolic-ref", "--short", "HEAD"});
  if (head.err) return repo_impl::GitNotRun(head);
  if (head.code != 0) {
    return {std::string(kStatusGreen),
            "working tree clean; HEAD is detached, so pushing was not checked"};
  }
  std::string branch(text::TrimSpace(head.output));
  RunOutput ahead = repo_impl::Git(ctx, root, {"rev-list", "--count", "@{upstream}..HEAD"});
  if (ahead.err) return repo_impl::GitNotRun(ahead);
  if (ahead.code != 0) {
    return {std::string(kStatusRed),
            "working tree clean, but " + branch + " has no upstream: its commits are not pushed"};
  }
  std::string count(text::TrimSpace(ahead.output));
  if (count == "0") {
    return {std::string(kStatusGreen),
            "working tree clean; " + branch + " is pushed to its upstream as of the last fetch"};
  }
  return {std::string(kStatusRed), "working tree clean, but " + branch + " has " + count +
                                       " commit(s) not pushed to its upstream"};
}

AuditAnswer auditGitSecrets(const Context& ctx, const std::string& root) {
  // -q: git stops at the first match and prints nothing, so the matched lines never reach
  // this program, its logs or its records.
  RunOutput r = repo_impl::Git(
      ctx, root,
      {"grep", "-q", "-iInE",
       "(api[_-]?key|secret|password|token)[[:space:]]*[:=][[:space:]]*['\"][^'\"]{6,}"});
  r.output.clear();
  if (r.err) return repo_impl::GitNotRun(r);
  if (r.code == 0) return {std::string(kStatusRed), "possible committed secret"};
  if (r.code == 1) return {std::string(kStatusGreen), "no committed secrets detected"};
  return {std::string(kStatusOpen), Sprintf("git grep failed (exit %d)", r.code)};
}

bool hasDecision(std::string_view text) {
  bool inDecision = false;
  for (const std::string& raw : text::Split(text, "\n")) {
    std::string_view line = text::TrimSpace(raw);
    if (line.starts_with("#")) {
      size_t i = line.find_first_not_of('#');
      std::string heading =
          text::ToLower(text::TrimSpace(i == std::string_view::npos ? "" : line.substr(i)));
      inDecision = heading.starts_with("decision");
      continue;
    }
    if (inDecision && !line.empty()) return true;
  }
  return false;
}

int countDecisionRecords(const std::string& folder) {
  std::error_code ec;
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  int count = 0;
  for (const std::string& name : names) {
    std::string path = repo_impl::Join(folder, name);
    if (fsutil::IsDir(path)) continue;
    std::string lower = text::ToLower(name);
    if (!lower.ends_with(".md") || lower == "readme.md" || lower == "index.md" ||
        lower.find("template") != std::string::npos) {
      continue;
    }
    auto data = fsutil::ReadFile(path);
    if (data.ok() && hasDecision(*data)) ++count;
  }
  return count;
}

AuditAnswer auditADR(const std::string& root) {
  std::string firstExisting;
  for (const char* dir : {"docs/adr", "docs/adrs", "docs/decisions", "adr"}) {
    std::string path = repo_impl::Join(root, dir);
    if (!fsutil::IsDir(path)) continue;
    if (firstExisting.empty()) firstExisting = dir;
    int n = countDecisionRecords(path);
    if (n > 0) return {std::string(kStatusGreen), Sprintf("%s holds %d decision record(s)", dir, n)};
  }
  if (firstExisting.empty()) return {std::string(kStatusRed), "no ADR directory"};
  return {std::string(kStatusRed),
          firstExisting + " holds no decision record with a decision in it"};
}

AuditAnswer auditCIGreen(const Context& ctx, const std::string& root) {
  RunOutput rev = repo_impl::Git(ctx, root, {"rev-parse", "--abbrev-ref", "HEAD"});
  std::string branch = rev.err ? "" : std::string(text::TrimSpace(rev.output));
  std::vector<std::string> args{"gh", "run", "list"};
  if (!branch.empty() && branch != "HEAD") {
    args.push_back("-b");
    args.push_back(branch);
  }
  for (const char* a : {"-L", "1", "--json", "conclusion", "-q", ".[0].conclusion"}) {
    args.push_back(a);
  }
  RunOutput r = runCommand(ctx, root, "", args);
  if (r.err || r.code != 0) return {std::string(kStatusOpen), "gh run list failed"};
  std::string out(text::TrimSpace(r.output));
  if (out == "success") return {std::string(kStatusGreen), "latest CI run on " + branch + " succeeded"};
  if (out.empty()) return {std::string(kStatusOpen), "no CI runs found for " + branch};
  return {std::string(kStatusRed), "latest CI run on " + branch + ": " + out};
}

AuditAnswer auditMavenCompile(const Context& ctx, const std::string& root) {
  return repo_impl::Maven(ctx, root, {"-B", "-q", "compile"}, "mvn compile succeeded");
}

AuditAnswer auditMavenTest(const Context& ctx, const std::string& root) {
  return repo_impl::Maven(ctx, root, {"-B", "-q", "verify"},
                          "mvn verify passed (unit and integration tests)");
}

AuditAnswer auditMavenDeps(const Context& ctx, const std::string& root) {
  return repo_impl::Maven(ctx, root, {"-B", "-q", "dependency:resolve"}, "all dependencies resolved");
}

std::vector<std::string> findInvariantTests(const std::string& root) {
  std::string base = repo_impl::Join(root, "src/test/java");
  std::vector<std::string> found;
  discovery::model::TreeWalk walk;
  walk.other = [&](const std::string& path, const std::string& name) -> Result<void> {
    if (name.ends_with("InvariantTest.java") || name.ends_with("InvariantsTest.java")) {
      found.push_back(discovery::model::RelativeSlash(base, path));
    }
    return {};
  };
  if (!fsutil::IsDir(base)) return found;
  (void)discovery::model::WalkTree(base, walk);
  std::sort(found.begin(), found.end());
  return found;
}

AuditAnswer auditEntityInvariants(const Context& ctx, const std::string& root) {
  std::vector<std::string> tests = findInvariantTests(root);
  if (tests.empty()) {
    return {std::string(kStatusOpen),
            "no invariant tests: write a test class named <Entity>InvariantTest or "
            "<Entity>InvariantsTest under src/test/java that asserts the rules the entity's "
            "state must always hold"};
  }
  RunOutput r = runMaven(ctx, root,
                         {"-B", "-q", "test", "-Dtest=*InvariantTest,*InvariantsTest",
                          "-Dsurefire.failIfNoSpecifiedTests=true"});
  if (r.code != 0) return {std::string(kStatusRed), "invariant tests failed: " + mavenErr(r.output)};
  return {std::string(kStatusGreen), "invariant tests passed: " + text::Join(tests, ", ")};
}

AuditAnswer auditContentVale(const Context& ctx, const std::string& root) {
  std::string config = repo_impl::Join(root, "docs/.vale.ini");
  if (repo_impl::Missing(config)) config = repo_impl::Join(root, ".vale.ini");
  RunOutput r = runCommand(ctx, root, "", {"vale", "--config", config, "docs"});
  if (r.code == 0 && !r.err) return {std::string(kStatusGreen), "prose conforms to the content style"};
  return {std::string(kStatusRed), firstErrorLine(r.output, "content style violations")};
}

AuditAnswer auditNoBuildOutput(const Context& ctx, const std::string& root) {
  RunOutput r = repo_impl::Git(ctx, root, {"ls-files"});
  if (r.err) return repo_impl::GitNotRun(r);
  static const std::pair<std::string_view, std::string_view> fragments[] = {
      {"target/", "target"}, {"dist/", "dist"}, {"node_modules/", "node_modules"}, {"build/", "build"}};
  bool flagged[4] = {false, false, false, false};
  for (const std::string& line : text::Split(r.output, "\n")) {
    if (text::TrimSpace(line).empty()) continue;
    for (size_t i = 0; i < 4; ++i) {
      if (line.find(fragments[i].first) != std::string::npos) flagged[i] = true;
    }
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < 4; ++i) {
    if (flagged[i]) names.emplace_back(fragments[i].second);
  }
  if (names.empty()) return {std::string(kStatusGreen), "no build output tracked"};
  return {std::string(kStatusRed), "build output is tracked: " + text::Join(names, ", ")};
}

AuditAnswer auditDepsPinned(const std::string& root) {
  std::vector<std::string> unpinned;
  for (const Surface& s : DetectSurfaces(root)) {
    std::string dir = s.Module.empty() ? root : repo_impl::Join(root, s.Module);
    std::string name = s.Module.empty() ? "." : s.Module;
    if (s.Kind == "go") {
      if (repo_impl::Missing(repo_impl::Join(dir, "go.sum"))) unpinned.push_back(name + " (go)");
    } else if (s.Kind == "node") {
      bool locked = false;
      for (const char* lock : {"package-lock.json", "yarn.lock", "pnpm-lock.yaml"}) {
        if (!repo_impl::Missing(repo_impl::Join(dir, lock))) locked = true;
      }
      if (!locked) unpinned.push_back(name + " (node)");
    }
  }
  if (unpinned.empty()) return {std::string(kStatusGreen), "dependencies pinned"};
  return {std::string(kStatusRed), "no lockfile for: " + text::Join(unpinned, ", ")};
}

std::vector<Surface> DetectSurfaces(const std::string& root) {
  std::vector<Surface> surfaces;
  std::set<std::pair<std::string, std::string>> seen;
  discovery::model::TreeWalk walk;
  walk.enter = [](const std::string&, const std::string& name) {
    return !repo_impl::SkippedBySurfaces(name);
  };
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  walk.other = [&](const std::string& path, const std::string& name) -> Result<void> {
    for (const auto& [marker, kind] : repo_impl::SurfaceMarkers()) {
      if (name != marker) continue;
      std::string folder = path.substr(0, path.size() - name.size());
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      std::string module =
          folder.size() <= base.size() ? "" : discovery::model::RelativeSlash(base, folder);
      if (module == ".") module.clear();
      if (seen.insert({module, std::string(kind)}).second) {
        surfaces.push_back({module, name, std::string(kind), "code"});
      }
      break;
    }
    return {};
  };
  (void)discovery::model::WalkTree(root, walk);
  return surfaces;
}

}  // namespace vexa::exitconditions
