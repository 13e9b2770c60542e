// The project test scan: walking the Java sources, finding components, test classes and test
// methods with the fixed patterns, folding in the reports, and the signature cache.
#include "internal/companion/testapi/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include <re2/re2.h>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/testapi/latin1.h"
#include "internal/companion/testapi/reports.h"
#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"
#include "internal/vexaproject/vexaproject.h"

namespace vexa::companion::testapi {
namespace scan_impl {

// Java files are read whole; the bound only keeps the size arithmetic finite.
constexpr size_t kWhole = std::numeric_limits<size_t>::max() - 1;

// ---- patterns, compiled once ----

struct Capability {
  const char* name;
  RE2 re;
};

const std::vector<std::unique_ptr<Capability>>& Capabilities() {
  static const auto* table = [] {
    auto* t = new std::vector<std::unique_ptr<Capability>>();
    auto add = [&](const char* name, const char* pattern) {
      t->push_back(std::unique_ptr<Capability>(new Capability{name, RE2(pattern, Latin1Options())}));
    };
    add("Event Sourced Entity unit test", R"(\bEventSourcedTestKit\b)");
    add("Key Value Entity unit test", R"(\bKeyValueEntityTestKit\b)");
    add("Timed Action unit test", R"(\bTimedActionTestKit\b)");
    add("Mocked model", R"(\b(TestModelProvider|withModelProvider|fixedResponse|whenMessage|whenToolResult)\b)");
    add("Autonomous agent", R"(\bAutonomousAgentTools\b)");
    add("Eventing", R"(\b(withEventingSupport|IncomingMessages|OutgoingMessages|getTopicOutgoingMessages|with\w*IncomingMessages)\b)");
    add("gRPC endpoint", R"(\bgetGrpcEndpointClient\b)");
    add("MCP endpoint", R"re("tools/(call|list)")re");
    add("HTTP endpoint", R"(\b(httpClient|getSelfHttpClient)\b)");
    add("Component calls", R"(\bcomponentClient\s*\.\s*for(EventSourcedEntity|KeyValueEntity|Workflow|View|Agent|TimedAction)\b)");
    add("Mocked dependencies", R"(\b(withDependencyProvider|withMockedGrpcService|withDisabledComponents|withAdditionalConfig)\b)");
    add("Service integration test", R"(\bextends\s+TestKitSupport\b)");
    return t;
  }();
  return *table;
}

const RE2& PackageDecl() {
  static const RE2 re(R"((?m)^package\s+([\w.]+)\s*;)", Latin1Options());
  return re;
}

const RE2& TestMethod() {
  static const RE2 re(
      R"re(@(?:Test|ParameterizedTest|RepeatedTest|TestFactory|TestTemplate)\b(?:\s*\((?:[^()]|\([^()]*\))*\))?(?:\s*@[\w.]+(?:\s*\((?:[^()]|\([^()]*\))*\))?)*\s*(?:(?:public|protected|private|static|final)\s+)*[\w.<>\[\], ?]+?\s+(\w+)\s*\([^)]*\)\s*(?:throws\s+[\w.,\s]+)?\{)re",
      Latin1Options());
  return re;
}

const RE2& PendletImport() {
  static const RE2 re(R"((?m)^import\s+(?:static\s+)?vexa\.pendlet\.)", Latin1Options());
  return re;
}

const RE2& QuillonImport() {
  static const RE2 re(R"((?m)^import\s+(?:static\s+)?vexa\.quillon\.)", Latin1Options());
  return re;
}

const RE2& IntegrationName() {
  static const RE2 re(R"((^IT\w*|\w*IT|\w*ITCase|\w*IntegrationTest)$)", Latin1Options());
  return re;
}

re2::StringPiece Piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

const std::map<std::string, std::string>& KindNames() {
  static const std::map<std::string, std::string> names = {
      {"EventSourcedEntity", "Event Sourced Entity"}, {"KeyValueEntity", "Key Value Entity"},
      {"Workflow", "Workflow"},                       {"View", "View"},
      {"Agent", "Agent"},                             {"AutonomousAgent", "Autonomous Agent"},
      {"Consumer", "Consumer"},                       {"TimedAction", "Timed Action"}};
  return names;
}

// ---- walking ----

struct Entry {
  int dirfd;
  const std::string& name;
  const std::string& rel;  // below the root, with "/"
  const struct stat& st;
};

// Visits every entry below `dirfd` that is not a folder, in lexical order, depth first,
// never through a link. With `keep_going` an entry whose metadata cannot be read or a folder
// that cannot be listed is passed over; otherwise it ends the walk with its error.
Result<void> WalkAt(int dirfd, const std::string& shown, const std::string& rel, bool keep_going,
                    const std::function<Result<void>(const Entry&)>& visit) {
  int listing = ::dup(dirfd);
  if (listing < 0) return SysError(errno, "open", shown);
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    int e = errno;
    ::close(listing);
    return SysError(e, "open", shown);
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = shown + "/" + name;
    std::string sub = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (keep_going) continue;
      return SysError(errno, "lstat", path);
    }
    if (S_ISDIR(st.st_mode)) {
      int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (keep_going) continue;
        return SysError(errno, "open", path);
      }
      fsutil::DirFd owner(fd);
      auto r = WalkAt(fd, path, sub, keep_going, visit);
      if (!r.ok() && !keep_going) return r;
      continue;
    }
    VEXA_CHECK(visit(Entry{dirfd, name, sub, st}));
  }
  return Ok();
}

// The walk from `root`; a missing root visits nothing.
Result<void> Walk(const std::string& root, bool keep_going,
                  const std::function<Result<void>(const Entry&)>& visit) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || keep_going) return Ok();
    return SysError(errno, "open", root);
  }
  fsutil::DirFd owner(fd);
  return WalkAt(fd, root, "", keep_going, visit);
}

// Every regular ".java" file below `root` with its text. Only regular files are opened, so a
// FIFO or a device named like a source file cannot hold the request.
Result<void> WalkJava(const std::string& root,
                      const std::function<void(const std::string& rel, const std::string& text)>& visit) {
  return Walk(root, false, [&](const Entry& e) -> Result<void> {
    if (!e.name.ends_with(".java") || !S_ISREG(e.st.st_mode)) return Ok();
    VEXA_TRY(std::string text, fsutil::ReadRegularAt(e.dirfd, e.name, kWhole, root + "/" + e.rel));
    visit(e.rel, text);
    return Ok();
  });
}

int64_t Nanos(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- reading sources ----

std::vector<std::string> CapabilitiesOf(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& c : Capabilities()) {
    if (RE2::PartialMatch(Piece(text), c->re)) out.emplace_back(c->name);
  }
  return out;
}

bool Word(unsigned char c) { return std::isalnum(c) != 0 || c == '_'; }

// The component class names referenced in `text`, each once, in order of first reference: a
// name counts where it stands as a whole word followed, after optional white space, by "::"
// or ".class". A scanner rather than one alternation of every name, which would grow past
// what the pattern engine compiles in a project with many components.
std::vector<std::string> Referenced(std::string_view text, const std::set<std::string>& names) {
  std::vector<std::string> out;
  if (names.empty()) return out;
  std::set<std::string> seen;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (!Word(text[i]) || (i > 0 && Word(text[i - 1]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && Word(text[j])) ++j;
    std::string name(text.substr(i, j - i));
    size_t next = j;
    if (names.contains(name)) {
      size_t k = j;
      while (k < n && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\f' ||
                       text[k] == '\r')) {
        ++k;
      }
      bool hit = false;
      if (text.substr(k, 2) == "::") {
        hit = true;
        next = k + 2;
      } else if (text.substr(k, 6) == ".class" && (k + 6 == n || !Word(text[k + 6]))) {
        hit = true;
        next = k + 6;
      }
      if (hit && seen.insert(name).second) out.push_back(name);
    }
    i = next;
  }
  return out;
}

struct SourceMethod {
  std::string name, capability;
  std::vector<std::string> components;
  int from = 0, line = 0;
  std::string source;
};

struct SourceClass {
  std::string qualified, file, capability, campaign;
  std::vector<std::string> capabilities, components;
  std::vector<SourceMethod> methods;
};

int LineOf(std::string_view text, size_t pos) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + pos, '\n'));
}

// Where a method's leading annotations and comments begin: the start of its first line,
// moved up over every line above that begins with "@", "/*", "*" or "//".
size_t LeadingStart(std::string_view text, size_t at) {
  auto line_start = [&](size_t pos) -> size_t {
    size_t nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
  };
  size_t start = line_start(at);
  while (start > 0) {
    size_t above_start = line_start(start - 1);
    std::string_view above = text::TrimSpace(text.substr(above_start, start - 1 - above_start));
    if (!(above.starts_with("@") || above.starts_with("/*") || above.starts_with("*") ||
          above.starts_with("//"))) {
      break;
    }
    start = above_start;
  }
  return start;
}

std::vector<SourceMethod> TestMethods(std::string_view text, const std::set<std::string>& names) {
  std::vector<SourceMethod> out;
  auto [code, skel] = vexaproject::Blank(text);
  re2::StringPiece whole(skel.data(), skel.size());
  size_t pos = 0;
  re2::StringPiece m[2];
  while (pos < skel.size() &&
         TestMethod().Match(whole, pos, skel.size(), RE2::UNANCHORED, m, 2)) {
    size_t begin = static_cast<size_t>(m[0].data() - skel.data());
    size_t brace = begin + m[0].size() - 1;
    size_t name_at = static_cast<size_t>(m[1].data() - skel.data());
    size_t end = skel.size();
    int depth = 0;
    for (size_t k = brace; k < skel.size(); ++k) {
      if (skel[k] == '{') {
        ++depth;
      } else if (skel[k] == '}' && --depth == 0) {
        end = k + 1;
        break;
      }
    }
    std::string_view body = text.substr(brace, end - brace);
    size_t lead = LeadingStart(text, begin);
    SourceMethod sm;
    sm.name = std::string(m[1].data(), m[1].size());
    auto caps = CapabilitiesOf(body);
    if (!caps.empty()) sm.capability = caps.front();
    sm.components = Referenced(body, names);
    sm.from = LineOf(text, lead);
    sm.line = LineOf(text, name_at);
    std::string source(text.substr(lead, end - lead));
    while (!source.empty() && (source.back() == '\r' || source.back() == '\n')) source.pop_back();
    std::erase(source, '\r');
    sm.source = std::move(source);
    out.push_back(std::move(sm));
    pos = begin + m[0].size();
  }
  return out;
}

Result<std::vector<Component>> ScanComponents(const std::string& main_java) {
  std::vector<Component> out;
  VEXA_CHECK(WalkJava(main_java, [&](const std::string& rel, const std::string& text) {
    for (const auto& c : vexaproject::Parse(text).Classes) {
      if (c.ID.empty() || c.Extends.empty()) continue;
      auto kind = KindNames().find(c.Extends);
      out.push_back(Component{c.ID, c.Name, kind != KindNames().end() ? kind->second : c.Extends,
                              "src/main/java/" + rel});
    }
  }));
  std::stable_sort(out.begin(), out.end(),
                   [](const Component& a, const Component& b) { return a.className < b.className; });
  return out;
}

Result<std::vector<SourceClass>> ScanTests(const std::string& test_java,
                                           const std::vector<Component>& components) {
  std::set<std::string> names;
  for (const auto& c : components) names.insert(c.className);
  std::vector<SourceClass> out;
  VEXA_CHECK(WalkJava(test_java, [&](const std::string& rel, const std::string& text) {
    const vexaproject::Class* decl = nullptr;
    auto parsed = vexaproject::Parse(text);
    for (const auto& c : parsed.Classes) {
      if (c.Keyword == "class") {
        decl = &c;
        break;
      }
    }
    if (decl == nullptr || decl->Header.find("abstract") != std::string::npos) return;
    auto methods = TestMethods(text, names);
    if (methods.empty()) return;
    SourceClass sc;
    sc.file = "src/test/java/" + rel;
    sc.capabilities = CapabilitiesOf(text);
    if (!sc.capabilities.empty()) sc.capability = sc.capabilities.front();
    sc.components = Referenced(text, names);
    re2::StringPiece pkg;
    sc.qualified = RE2::PartialMatch(Piece(text), PackageDecl(), &pkg)
                       ? std::string(pkg.data(), pkg.size()) + "." + decl->Name
                       : decl->Name;
    if (RE2::PartialMatch(Piece(text), PendletImport())) {
      sc.campaign = "evals";
    } else if (RE2::PartialMatch(Piece(text), QuillonImport())) {
      sc.campaign = "redteam";
    } else if (sc.capability.empty()) {
      return;
    }
    sc.methods = std::move(methods);
    out.push_back(std::move(sc));
  }));
  std::stable_sort(out.begin(), out.end(), [](const SourceClass& a, const SourceClass& b) {
    return a.qualified < b.qualified;
  });
  return out;
}

// ---- folding in the reports ----

std::string FoldResult(const std::string& so_far, const std::string& next) {
  for (const char* r : {"failed", "passed", "skipped"}) {
    if (so_far == r || next == r) return r;
  }
  return "not-run";
}

void Fold(Class& c) {
  c.result = "not-run";
  c.duration.reset();
  for (const auto& m : c.methods) {
    c.result = FoldResult(c.result, m.result);
    if (m.duration) c.duration = c.duration.value_or(0) + *m.duration;
  }
}

// A failed case named after no test method: a failure outside every method (a set-up), which
// each method without a case of its own inherits.
const ReportCase* ClassLevelFailure(const ReportClass& rc, const std::vector<SourceMethod>& methods) {
  for (const auto& name : rc.order) {
    const ReportCase& c = rc.cases.at(name);
    if (c.result != "failed") continue;
    bool named = std::any_of(methods.begin(), methods.end(),
                             [&](const SourceMethod& m) { return m.name == name; });
    if (!named) return &c;
  }
  return nullptr;
}

std::string Simple(std::string_view qualified) {
  size_t dot = qualified.rfind('.');
  return std::string(dot == std::string_view::npos ? qualified : qualified.substr(dot + 1));
}

std::string RanAt(int64_t ns) {
  int64_t sec = ns / 1000000000;
  if (ns < 0 && ns % 1000000000 != 0) --sec;
  return FormatRFC3339(UnixTime{sec, 0});
}

void SetCase(Method& m, const ReportCase& c, bool with_duration) {
  m.result = c.result;
  if (with_duration) m.duration = c.duration;
  m.message = c.message;
  m.stack = c.stack;
  m.output = c.output;
}

std::vector<std::string> StaleSince(const std::string& dir, int64_t ran_at, const Class& c,
                                    const std::map<std::string, std::string>& component_files) {
  auto changed = [&](const std::string& rel) {
    int64_t t = 0;
    return ModTime(dir + "/" + rel, &t) && t > ran_at;
  };
  std::vector<std::string> out;
  if (!c.file.empty() && changed(c.file)) out.push_back(c.name);
  for (const auto& name : c.components) {
    auto f = component_files.find(name);
    if (f != component_files.end() && !f->second.empty() && changed(f->second)) out.push_back(name);
  }
  return out;
}

Result<Project> ScanOnce(const std::string& dir) {
  Project p;
  p.service = vexaproject::ReadPom(dir).first.ArtifactID;
  VEXA_TRY(p.components, ScanComponents(dir + "/src/main/java"));
  VEXA_TRY(auto sources, ScanTests(dir + "/src/test/java", p.components));
  std::map<std::string, std::string> component_files;
  for (const auto& c : p.components) component_files[c.className] = c.file;
  auto reports = ReadReportsExcept(dir, {});
  std::set<std::string> scanned, tested;
  for (const auto& sc : sources) {
    scanned.insert(sc.qualified);
    std::string simple = Simple(sc.qualified);
    if (!sc.campaign.empty()) {
      p.campaigns.push_back(Campaign{simple, sc.qualified, sc.campaign});
      continue;
    }
    Class c;
    c.name = simple;
    c.qualified = sc.qualified;
    c.file = sc.file;
    c.capability = sc.capability;
    c.capabilities = sc.capabilities;
    c.components = sc.components;
    c.kind = KindByName(simple);
    auto rep = reports.find(sc.qualified);
    const ReportClass* rc = rep == reports.end() ? nullptr : &rep->second;
    if (rc != nullptr) {
      c.kind = rc->kind;
      c.ranAt = RanAt(rc->ranAt);
      c.stale = StaleSince(dir, rc->ranAt, c, component_files);
    }
    const ReportCase* class_failure = rc != nullptr ? ClassLevelFailure(*rc, sc.methods) : nullptr;
    for (const auto& sm : sc.methods) {
      Method m;
      m.name = sm.name;
      m.capability = sm.capability.empty() ? c.capability : sm.capability;
      m.components = sm.components.empty() ? c.components : sm.components;
      m.from = sm.from;
      m.line = sm.line;
      m.source = sm.source;
      if (rc != nullptr) {
        auto own = rc->cases.find(sm.name);
        if (own != rc->cases.end()) {
          SetCase(m, own->second, true);
        } else if (class_failure != nullptr) {
          SetCase(m, *class_failure, false);
          m.result = "failed";
        }
      }
      c.methods.push_back(std::move(m));
    }
    Fold(c);
    tested.insert(c.components.begin(), c.components.end());
    p.classes.push_back(std::move(c));
  }
  for (const auto& [qualified, rc] : reports) {
    if (scanned.contains(qualified)) continue;
    std::string file = qualified;
    std::replace(file.begin(), file.end(), '.', '/');
    int64_t unused = 0;
    if (ModTime(dir + "/src/test/java/" + file + ".java", &unused)) continue;
    Class c;
    c.name = Simple(qualified);
    c.qualified = qualified;
    c.kind = rc.kind;
    c.ranAt = RanAt(rc.ranAt);
    for (const auto& name : rc.order) {
      Method m;
      m.name = name;
      SetCase(m, rc.cases.at(name), true);
      c.methods.push_back(std::move(m));
    }
    Fold(c);
    p.classes.push_back(std::move(c));
  }
  for (const auto& c : p.components) {
    if (!tested.contains(c.className)) p.untested.push_back(c);
  }
  return p;
}

// ---- the cache ----

std::string Signature(const std::string& dir) {
  std::string sig;
  auto entry = [&](const std::string& name, int64_t mtime, int64_t size) {
    if (!sig.empty()) sig += '\n';
    sig += Sprintf("%s=%d:%d", name, mtime, size);
  };
  int64_t t = 0, size = 0;
  if (ModTime(dir + "/pom.xml", &t, &size)) entry("pom.xml", t, size);
  (void)Walk(dir + "/src", true, [&](const Entry& e) -> Result<void> {
    entry("src/" + e.rel, Nanos(e.st.st_mtim), static_cast<int64_t>(e.st.st_size));
    return Ok();
  });
  for (const auto& rd : ReportDirs()) {
    for (const auto& [path, mtime] : ReportFilesIn(dir + "/target/" + rd.folder)) {
      if (ModTime(path, &t, &size)) entry(path, t, size);
    }
  }
  return sig;
}

struct ScanEntry {
  std::string signature;
  Project project;
};

std::mutex& CacheMu() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, ScanEntry>& Cache() {
  static auto* cache = new std::map<std::string, ScanEntry>();
  return *cache;
}

void WriteStrings(json::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

void WriteDuration(json::Writer& w, const std::optional<double>& d) {
  if (d) {
    w.Double(*d);
  } else {
    w.Null();
  }
}

void WriteComponent(json::Writer& w, const Component& c) {
  w.BeginObject().Key("id").String(c.id).Key("className").String(c.className);
  w.Key("kind").String(c.kind);
  if (!c.file.empty()) w.Key("file").String(c.file);
  w.EndObject();
}

void WriteMethod(json::Writer& w, const Method& m) {
  w.BeginObject().Key("name").String(m.name).Key("capability").String(m.capability);
  w.Key("components");
  WriteStrings(w, m.components);
  w.Key("result").String(m.result).Key("duration");
  WriteDuration(w, m.duration);
  if (!m.message.empty()) w.Key("message").String(m.message);
  if (!m.stack.empty()) w.Key("stack").String(m.stack);
  if (!m.output.empty()) w.Key("output").String(m.output);
  if (m.from != 0) w.Key("from").Int(m.from);
  if (m.line != 0) w.Key("line").Int(m.line);
  if (!m.source.empty()) w.Key("source").String(m.source);
  w.EndObject();
}

void WriteClass(json::Writer& w, const Class& c) {
  w.BeginObject().Key("name").String(c.name).Key("qualified").String(c.qualified);
  if (!c.file.empty()) w.Key("file").String(c.file);
  w.Key("capability").String(c.capability).Key("capabilities");
  WriteStrings(w, c.capabilities);
  w.Key("components");
  WriteStrings(w, c.components);
  w.Key("stale");
  WriteStrings(w, c.stale);
  w.Key("kind").String(c.kind).Key("result").String(c.result).Key("duration");
  WriteDuration(w, c.duration);
  if (!c.ranAt.empty()) w.Key("ranAt").String(c.ranAt);
  w.Key("methods").BeginArray();
  for (const auto& m : c.methods) WriteMethod(w, m);
  w.EndArray().EndObject();
}

}  // namespace scan_impl

using namespace scan_impl;

std::string KindByName(std::string_view simple) {
  return RE2::PartialMatch(Piece(simple), IntegrationName()) ? "integration" : "unit";
}

Result<Project> Scan(const std::string& dir) {
  std::string sig = Signature(dir);
  {
    std::lock_guard<std::mutex> lock(CacheMu());
    auto it = Cache().find(dir);
    if (it != Cache().end() && it->second.signature == sig) return it->second.project;
  }
  VEXA_TRY(Project p, ScanOnce(dir));
  std::lock_guard<std::mutex> lock(CacheMu());
  Cache()[dir] = ScanEntry{sig, p};
  return p;
}

Result<std::string> EncodeProject(const Project& p) {
  json::Writer w({.escape_html = false});
  w.BeginObject().Key("service").String(p.service).Key("classes").BeginArray();
  for (const auto& c : p.classes) WriteClass(w, c);
  w.EndArray().Key("components").BeginArray();
  for (const auto& c : p.components) WriteComponent(w, c);
  w.EndArray().Key("untested").BeginArray();
  for (const auto& c : p.untested) WriteComponent(w, c);
  w.EndArray().Key("campaigns").BeginArray();
  for (const auto& c : p.campaigns) {
    w.BeginObject().Key("name").String(c.name).Key("qualified").String(c.qualified);
    w.Key("kind").String(c.kind).EndObject();
  }
  w.EndArray().EndObject();
  return w.Finish();
}

}  // namespace vexa::companion::testapi
