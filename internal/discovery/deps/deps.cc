// The dependencies analyser: the walk, the manifest readers and the line scan of the source.
#include "internal/discovery/deps/deps.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/discovery/model/source.h"
#include "internal/discovery/surface/patterns.h"
#include "internal/fsutil/fsutil.h"
#include "internal/vexaproject/vexaproject.h"

namespace vexa::discovery::deps {
namespace deps_impl {

using surface::EachMatch;
using surface::FirstMatch;
using surface::Found;
using surface::PatternOptions;

// Larger files are not read.
constexpr int64_t kMaxRead = 4194304;

enum : int {
  kUserinfo = 0, kPomProperty, kGradleDep, kCsprojRef, kPackagesConfigRef, kYarnHeader, kYarnVersion,
  kPnpmEntry, kReqLine, kTomlSection, kTomlKey, kHTTPHint, kHTTPURL, kGRPC1, kGRPC2, kGRPC3, kGRPC4,
  kGRPC5, kQueue1, kQueue2, kQueue3, kQueue4, kQueue5, kQueue6, kQueue7, kQueue8, kQueue9, kQueue10,
  kJDBC, kURLConn, kHostPort, kNetConn, kNetDBKey, kFile, kEnv1, kEnv2, kEnv3, kEnv4, kConfig1,
  kConfig2, kConfig3, kConfig4, kConfig5, kConfig6, kConfig7, kConfig8, kConfig9, kConfig10, kEnvKey,
  kPatternCount
};

const RE2& Pat(int which) {
  static const RE2* const table[] = {
      new RE2(R"re(://[^/@\s"']*@)re", PatternOptions()),
      new RE2(R"re(\$\{([^}]+)\})re", PatternOptions()),
      new RE2(R"re((?m)^\s*(implementation|api|compile|compileOnly|runtimeOnly|testImplementation|testCompile|testRuntimeOnly|annotationProcessor|kapt|classpath)\s*\(?\s*["']([^"':\s]+):([^"':\s]+)(?::([^"'\s]+))?["'])re",
              PatternOptions()),
      new RE2(R"re(<PackageReference\b([^>]*)>)re", PatternOptions()),
      new RE2(R"re(<package\b([^>]*)>)re", PatternOptions()),
      new RE2(R"re(^"?(@?[^@"\s,]+)@)re", PatternOptions()),
      new RE2(R"re(^\s+version:?\s+"?([^"\s]+)"?\s*$)re", PatternOptions()),
      new RE2(R"re(^  '?/?((?:@[^/@\s']+/)?[^/@\s':]+)[@/](\d[^:'(\s]*))re", PatternOptions()),
      new RE2(R"re(^([A-Za-z0-9][A-Za-z0-9._\-]*)(?:\[[^\]]*\])?\s*(?:(==|>=|<=|~=|!=|>|<)\s*([^\s;#,]+))?)re",
              PatternOptions()),
      new RE2(R"re(^\s*\[([^\[\]]+)\]\s*$)re", PatternOptions()),
      new RE2(R"re(^([A-Za-z0-9][A-Za-z0-9._\-]*)\s*=\s*(?:"([^"]*)"|\{.*?version\s*=\s*"([^"]*)")?)re",
              PatternOptions()),
      new RE2(R"re((?i)httpclient|resttemplate|webclient|fetch\(|axios|requests\.|urllib|http\.(get|post|put|delete|newrequest|request)|httpurlconnection|okhttp|request\.builder|uri\.create|new url\(|getforobject|postforobject|\.exchange\(|getasync|postasync|putasync|deleteasync|httprequestmessage|httpx|baseaddress|\$\.ajax|\bgot\()re",
              PatternOptions()),
      new RE2(R"re(https?://([^\s"'<>]+))re", PatternOptions()),
      new RE2(R"re(forAddress\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(forTarget\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(grpc\.(?:Dial|NewClient|DialContext)\(\s*(?:ctx\s*,\s*)?"([^"]+)")re", PatternOptions()),
      new RE2(R"re(grpc\.(?:insecure|secure)_channel\(\s*['"]([^'"]+)['"])re", PatternOptions()),
      new RE2(R"re(GrpcChannel\.ForAddress\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(ProducerRecord\s*(?:<[^>]*>)?\s*\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(kafkaTemplate\.send\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(convertAndSend\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(producer\.send\(\s*['"]([^'"]+)['"])re", PatternOptions()),
      new RE2(R"re(CreateSender\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(@KafkaListener\([^)]*topics\s*=\s*\{?\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(@RabbitListener\([^)]*queues\s*=\s*\{?\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(CreateProcessor\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(basic_consume\(\s*queue\s*=\s*['"]([^'"]+)['"])re", PatternOptions()),
      new RE2(R"re(KafkaConsumer\(\s*['"]([^'"]+)['"])re", PatternOptions()),
      new RE2(R"re(jdbc:([a-z0-9]+):(?:[a-z]+:)?(?://|@//?)([^\s"'<>]+))re", PatternOptions()),
      new RE2(R"re((?:^|[^:\w])(postgres|postgresql|mysql|mariadb|mongodb(?:\+srv)?|redis|rediss|sqlserver|amqp|amqps|kafka|nats)://([^\s"'<>]+))re",
              PatternOptions()),
      new RE2(R"re(^[A-Za-z0-9._\-]+(?::\d+)?)re", PatternOptions()),
      new RE2(R"re((?i)\b(?:Server|Data Source|Host)\s*=\s*([A-Za-z0-9._\-]+)(?:[,:](\d+))?)re", PatternOptions()),
      new RE2(R"re((?i)\b(?:Database|Initial Catalog)\s*=)re", PatternOptions()),
      new RE2(R"re((?:new\s+(?:FileInputStream|FileOutputStream|FileReader|FileWriter|File)|Paths\.get|os\.(?:Open|Create|ReadFile|WriteFile|OpenFile)|ioutil\.ReadFile|File\.(?:ReadAll(?:Text|Lines|Bytes)|WriteAll(?:Text|Lines|Bytes)|OpenRead|Open|Exists)|fs\.(?:readFileSync|writeFileSync|readFile|writeFile|createReadStream|createWriteStream)|(?:^|[^.\w])open)\s*\(\s*["'`]([^"'`]+)["'`])re",
              PatternOptions()),
      new RE2(R"re((?:System\.getenv|os\.Getenv|os\.LookupEnv|os\.getenv|Environment\.GetEnvironmentVariable|\bgetenv|ENV\.fetch|\bENV)\s*[\(\[]\s*["']([A-Za-z_][A-Za-z0-9_]*)["'])re",
              PatternOptions()),
      new RE2(R"re(os\.environ(?:\.get)?\s*[\[\(]\s*["']([^"']+)["'])re", PatternOptions()),
      new RE2(R"re(process\.env\.([A-Za-z_][A-Za-z0-9_]*))re", PatternOptions()),
      new RE2(R"re(process\.env\[\s*["']([^"']+)["']\s*\])re", PatternOptions()),
      new RE2(R"re(@Value\(\s*"\$\{([^}:"]+))re", PatternOptions()),
      new RE2(R"re(@ConfigurationProperties\(\s*(?:prefix\s*=\s*)?"([^"]+)")re", PatternOptions()),
      new RE2(R"re(getProperty\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(\.GetValue<[^>]+>\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(\.GetSection\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(Configuration\[\s*"([^"]+)"\s*\])re", PatternOptions()),
      new RE2(R"re(ConfigurationManager\.AppSettings\[\s*"([^"]+)"\s*\])re", PatternOptions()),
      new RE2(R"re(ConfigurationManager\.ConnectionStrings\[\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(viper\.Get\w*\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(\bconfig\.get\(\s*['"]([^'"]+)['"])re", PatternOptions()),
      new RE2(R"re(^\s*(?:export\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*=)re", PatternOptions()),
  };
  return *table[which];
}

std::string Trimmed(std::string_view s) { return std::string(text::TrimSpace(s)); }

// The lines of `text` split at line feeds, each without its trailing carriage returns.
std::vector<std::string> LinesNoCR(std::string_view text) {
  std::vector<std::string> lines = text::Split(text, "\n");
  for (std::string& l : lines) {
    while (l.ends_with("\r")) l.pop_back();
  }
  return lines;
}

std::string TrimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// Fills the package fields every reader shares.
struct Maker {
  const char* ecosystem;
  const char* kind;
  const std::string& rel;
  DepPackage operator()(std::string name, std::string version, std::string scope) const {
    return DepPackage{ecosystem, std::move(name), std::move(version), std::move(scope), kind, rel};
  }
};

std::vector<DepPackage> depPom(const std::string& folder, const std::string& rel) {
  auto [pom, ok] = vexaproject::ReadPom(folder);
  if (!ok) return {};
  std::map<std::string, std::string> props;
  props["project.version"] = pom.Version;
  props["docker.image"] = pom.Properties.DockerImage;
  for (const auto& p : pom.Properties.Other) props[p.Name] = Trimmed(p.Value);
  Maker make{"maven", "manifest", rel};
  std::vector<DepPackage> out;
  for (const auto& d : pom.Dependencies) {
    std::string raw = Trimmed(d.Version);
    std::string version;
    size_t at = 0;
    EachMatch(Pat(kPomProperty), raw, [&](const Found& f) {
      version.append(raw, at, f.start - at);
      auto it = props.find(std::string(f.group[0]));
      version += it != props.end() && !it->second.empty() ? it->second : std::string(f.whole);
      at = f.start + f.whole.size();
      return true;
    });
    version.append(raw, at);
    out.push_back(make(Trimmed(d.GroupID) + ":" + Trimmed(d.ArtifactID), version, Trimmed(d.Scope)));
  }
  return out;
}

std::vector<DepPackage> depGradle(std::string_view text, const Maker& make) {
  std::vector<DepPackage> out;
  EachMatch(Pat(kGradleDep), text, [&](const Found& f) {
    out.push_back(make(std::string(f.group[1]) + ":" + std::string(f.group[2]), std::string(f.group[3]),
                       std::string(f.group[0])));
    return true;
  });
  return out;
}

std::string depAttr(std::string_view attrs, std::string_view name) {
  RE2 re("\\b" + std::string(name) + R"re(\s*=\s*"([^"]*)")re", PatternOptions());
  Found f;
  return FirstMatch(re, attrs, &f) ? std::string(f.group[0]) : "";
}

std::vector<DepPackage> depPackageRefs(std::string_view text, int element, const char* name_attr,
                                       const char* version_attr, const Maker& make) {
  std::vector<DepPackage> out;
  EachMatch(Pat(element), text, [&](const Found& f) {
    std::string name = depAttr(f.group[0], name_attr);
    if (name.empty()) return true;
    out.push_back(make(name, depAttr(f.group[0], version_attr), ""));
    return true;
  });
  return out;
}

std::vector<DepPackage> depPackageJSON(std::string_view text, const Maker& make) {
  auto doc = json::Parse(text);
  if (!doc.ok() || !doc->is_object()) return {};
  std::vector<DepPackage> out;
  for (const char* section : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
    auto it = doc->find(section);
    if (it == doc->end() || !it->is_object()) continue;
    bool texts = std::all_of(it->begin(), it->end(), [](const auto& v) { return v.is_string(); });
    if (!texts) continue;
    std::map<std::string, std::string> sorted;
    for (auto m = it->begin(); m != it->end(); ++m) sorted[m.key()] = m.value().template get<std::string>();
    for (const auto& [name, version] : sorted) out.push_back(make(name, version, section));
  }
  return out;
}

// The members of a lock file section: key → version; false when the section has a shape
// the lock format does not allow.
bool LockSection(const nlohmann::ordered_json& doc, const char* name,
                 std::vector<std::pair<std::string, std::string>>* out) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  for (auto m = it->begin(); m != it->end(); ++m) {
    std::string version;
    if (m.value().is_object()) {
      for (auto f = m.value().begin(); f != m.value().end(); ++f) {
        if (!text::EqualFoldASCII(f.key(), "version")) continue;
        if (f.value().is_null()) continue;
        if (!f.value().is_string()) return false;
        version = f.value().get<std::string>();
      }
    } else if (!m.value().is_null()) {
      return false;
    }
    out->emplace_back(m.key(), version);
  }
  return true;
}

std::vector<DepPackage> depPackageLock(std::string_view text, const Maker& make) {
  auto doc = json::Parse(text);
  if (!doc.ok() || !doc->is_object()) return {};
  std::vector<std::pair<std::string, std::string>> packages, dependencies;
  if (!LockSection(*doc, "packages", &packages) || !LockSection(*doc, "dependencies", &dependencies)) return {};
  std::vector<DepPackage> out;
  if (!packages.empty()) {
    for (const auto& [key, version] : packages) {
      size_t at = key.rfind("node_modules/");
      if (key.empty() || at == std::string::npos || version.empty()) continue;
      out.push_back(make(key.substr(at + 13), version, ""));
    }
    return out;
  }
  for (const auto& [key, version] : dependencies) {
    if (!version.empty()) out.push_back(make(key, version, ""));
  }
  return out;
}

std::vector<DepPackage> depYarnLock(std::string_view text, const Maker& make) {
  std::vector<DepPackage> out;
  std::optional<std::string> current;
  for (const std::string& line : LinesNoCR(text)) {
    if (line.empty() || line.starts_with("#")) continue;
    Found f;
    if (!line.starts_with(" ") && line.ends_with(":")) {
      current.reset();
      if (FirstMatch(Pat(kYarnHeader), line, &f)) current = std::string(f.group[0]);
      continue;
    }
    if (current && FirstMatch(Pat(kYarnVersion), line, &f)) {
      out.push_back(make(*current, std::string(f.group[0]), ""));
      current.reset();
    }
  }
  return out;
}

std::vector<DepPackage> depPnpmLock(std::string_view text, const Maker& make) {
  std::vector<DepPackage> out;
  bool in_packages = false;
  for (const std::string& line : LinesNoCR(text)) {
    if (!line.empty() && !line.starts_with(" ") && !line.starts_with("#")) {
      in_packages = line == "packages:";
      continue;
    }
    Found f;
    if (in_packages && FirstMatch(Pat(kPnpmEntry), line, &f)) {
      out.push_back(make(std::string(f.group[0]), std::string(f.group[1]), ""));
    }
  }
  return out;
}

std::vector<DepPackage> depRequirements(std::string_view text, const Maker& make) {
  std::vector<DepPackage> out;
  for (const std::string& raw : text::Split(text, "\n")) {
    std::string line = Trimmed(raw);
    if (line.empty() || line.starts_with("#") || line.starts_with("-") || line.find("://") != std::string::npos) {
      continue;
    }
    Found f;
    if (!FirstMatch(Pat(kReqLine), line, &f)) continue;
    std::string version;
    if (f.group[1].data() != nullptr) version = (f.group[1] == "==" ? "" : std::string(f.group[1])) + std::string(f.group[2]);
    out.push_back(make(std::string(f.group[0]), version, ""));
  }
  return out;
}

std::vector<DepPackage> depPyproject(std::string_view text, const Maker& make) {
  std::vector<DepPackage> out;
  std::string section;
  for (const std::string& raw : LinesNoCR(text)) {
    Found f;
    if (FirstMatch(Pat(kTomlSection), raw, &f)) {
      section = std::string(f.group[0]);
      continue;
    }
    std::string line = Trimmed(raw);
    // An array of tables ([[tool.poetry.source]] and the like) ends the section before it too;
    // its members are no packages.
    if (line.starts_with("[[")) {
      section.clear();
      continue;
    }
    bool read = section == "tool.poetry.dependencies" || section == "tool.poetry.dev-dependencies" ||
                (section.starts_with("tool.poetry.group.") && section.ends_with(".dependencies"));
    if (!read || line.empty() || line.starts_with("#")) continue;
    if (!FirstMatch(Pat(kTomlKey), line, &f)) continue;
    if (text::EqualFoldASCII(f.group[0], "python")) continue;
    std::string version(f.group[1].empty() ? f.group[2] : f.group[1]);
    out.push_back(make(std::string(f.group[0]), version, section));
  }
  return out;
}

std::vector<DepPackage> depPoetryLock(std::string_view text, const Maker& make) {
  std::vector<DepPackage> out;
  std::optional<std::string> current;
  for (const std::string& raw : text::Split(text, "\n")) {
    std::string line = Trimmed(raw);
    if (line == "[[package]]") {
      current.reset();
    } else if (line.starts_with("name = ")) {
      if (!current) current = TrimQuotes(std::string_view(line).substr(7));
    } else if (line.starts_with("version = ") && current) {
      out.push_back(make(*current, TrimQuotes(std::string_view(line).substr(10)), ""));
      current.reset();
    }
  }
  return out;
}

std::vector<DepPackage> depGoMod(std::string_view text, const Maker& make) {
  std::vector<DepPackage> out;
  bool block = false;
  for (const std::string& raw : LinesNoCR(text)) {
    // A line longer than a line reader's buffer ends the reading; what came before stands.
    if (raw.size() > 65536) break;
    std::string line = Trimmed(raw);
    bool indirect = line.find("// indirect") != std::string::npos;
    if (size_t c = line.find("//"); c != std::string::npos) line = Trimmed(std::string_view(line).substr(0, c));
    if (line == "require (") {
      block = true;
      continue;
    }
    if (block && line == ")") {
      block = false;
      continue;
    }
    if (line.starts_with("require ")) {
      line = Trimmed(std::string_view(line).substr(7));
    } else if (!block) {
      continue;
    }
    std::vector<std::string> fields;
    for (const std::string& w : text::Split(line, " ")) {
      for (const std::string& v : text::Split(w, "\t")) {
        if (!v.empty()) fields.push_back(v);
      }
    }
    if (fields.size() == 2) out.push_back(make(fields[0], fields[1], indirect ? "indirect" : ""));
  }
  return out;
}

std::vector<DepConfig> depEnvFile(std::string_view text, const std::string& rel) {
  std::vector<DepConfig> out;
  std::vector<std::string> lines = text::Split(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    Found f;
    if (FirstMatch(Pat(kEnvKey), lines[i], &f)) {
      out.push_back({"env", std::string(f.group[0]), "env-file", rel, static_cast<int64_t>(i + 1)});
    }
  }
  return out;
}

// The host part of a gRPC address: no scheme, no user information, no path or query.
std::string depTarget(std::string_view address) {
  if (size_t s = address.find("://"); s != std::string_view::npos) address.remove_prefix(s + 3);
  if (size_t a = address.rfind('@'); a != std::string_view::npos) address.remove_prefix(a + 1);
  if (size_t e = address.find_first_of("/?"); e != std::string_view::npos) address = address.substr(0, e);
  return std::string(address);
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SourceExt(std::string_view ext) {
  static const char* const exts[] = {".java", ".kt", ".scala", ".cs",  ".vb",  ".go",  ".py", ".js",
                                     ".jsx",  ".ts", ".tsx",   ".mjs", ".cjs", ".rb", ".php"};
  return std::any_of(std::begin(exts), std::end(exts), [&](const char* e) { return ext == e; });
}

void WriteOptional(json::Writer& w, const char* key, const std::string& value) {
  if (!value.empty()) w.Key(key).String(value);
}

}  // namespace deps_impl

std::string depCleanVersion(std::string_view version) {
  std::string out(version);
  if (out.find("://") != std::string::npos) RE2::GlobalReplace(&out, deps_impl::Pat(deps_impl::kUserinfo), "://");
  return out;
}

std::string depAuthority(std::string_view text) {
  size_t q = text.find('?');
  std::string_view head = q == std::string_view::npos ? text : text.substr(0, q);
  if (size_t a = head.rfind('@'); a != std::string_view::npos) text.remove_prefix(a + 1);
  deps_impl::Found f;
  if (!deps_impl::FirstMatch(deps_impl::Pat(deps_impl::kHostPort), text, &f)) return "";
  return std::string(f.whole);
}

std::pair<std::vector<DepPackage>, bool> depManifest(std::string_view name, std::string_view text,
                                                     const std::string& rel) {
  using namespace deps_impl;  // NOLINT: the readers
  if (name == "build.gradle" || name == "build.gradle.kts") return {depGradle(text, {"maven", "manifest", rel}), true};
  if (name.ends_with(".csproj") || name.ends_with(".vbproj")) {
    return {depPackageRefs(text, kCsprojRef, "Include", "Version", {"nuget", "manifest", rel}), true};
  }
  if (name == "packages.config") {
    return {depPackageRefs(text, kPackagesConfigRef, "id", "version", {"nuget", "manifest", rel}), true};
  }
  if (name == "package.json") return {depPackageJSON(text, {"npm", "manifest", rel}), true};
  if (name == "package-lock.json") return {depPackageLock(text, {"npm", "lock", rel}), true};
  if (name == "yarn.lock") return {depYarnLock(text, {"npm", "lock", rel}), true};
  if (name == "pnpm-lock.yaml") return {depPnpmLock(text, {"npm", "lock", rel}), true};
  if (name.starts_with("requirements") && name.ends_with(".txt")) {
    return {depRequirements(text, {"pypi", "manifest", rel}), true};
  }
  if (name == "pyproject.toml") return {depPyproject(text, {"pypi", "manifest", rel}), true};
  if (name == "poetry.lock") return {depPoetryLock(text, {"pypi", "lock", rel}), true};
  if (name == "go.mod") return {depGoMod(text, {"go", "manifest", rel}), true};
  return {{}, false};
}

std::pair<std::vector<DepCall>, std::vector<DepConfig>> depScanSource(std::string_view text,
                                                                      const std::string& rel) {
  using namespace deps_impl;  // NOLINT: the patterns
  std::vector<DepCall> calls;
  std::vector<DepConfig> config;
  std::vector<std::string> lines = text::Split(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    int64_t n = static_cast<int64_t>(i + 1);
    std::string_view t = text::TrimSpace(l);
    bool comment = false;
    for (const char* p : {"//", "#", "*", "/*", "'", "--"}) comment = comment || t.starts_with(p);
    if (comment) continue;
    auto call = [&](const char* kind, std::string direction, std::string target) {
      calls.push_back({kind, std::move(direction), std::move(target), rel, n});
    };
    auto each = [&](int p, const std::function<void(const Found&)>& fn) {
      EachMatch(Pat(p), l, [&](const Found& f) {
        fn(f);
        return true;
      });
    };
    Found f;
    if (FirstMatch(Pat(kHTTPHint), l, &f)) {
      each(kHTTPURL, [&](const Found& m) {
        std::string a = depAuthority(m.group[0]);
        if (!a.empty()) call("http", "", a);
      });
    }
    for (int p = kGRPC1; p <= kGRPC5; ++p) each(p, [&](const Found& m) { call("grpc", "", depTarget(m.group[0])); });
    for (int p = kQueue1; p <= kQueue10; ++p) {
      const char* direction = p <= kQueue5 ? "publish" : "consume";
      each(p, [&](const Found& m) { call("queue", direction, std::string(m.group[0])); });
    }
    each(kJDBC, [&](const Found& m) {
      std::string a = depAuthority(m.group[1]);
      if (!a.empty()) call("database", "", std::string(m.group[0]) + "://" + a);
    });
    each(kURLConn, [&](const Found& m) {
      std::string a = depAuthority(m.group[1]);
      if (a.empty()) return;
      std::string_view s = m.group[0];
      bool queue = s == "amqp" || s == "amqps" || s == "kafka" || s == "nats";
      call(queue ? "queue" : "database", "", std::string(s) + "://" + a);
    });
    if (FirstMatch(Pat(kNetDBKey), l, &f)) {
      each(kNetConn, [&](const Found& m) {
        std::string target = "sql://" + std::string(m.group[0]);
        if (!m.group[1].empty()) target += ":" + std::string(m.group[1]);
        call("database", "", target);
      });
    }
    each(kFile, [&](const Found& m) {
      if (m.group[0].find("://") == std::string_view::npos) call("file", "", std::string(m.group[0]));
    });
    for (int p = kEnv1; p <= kEnv4; ++p) {
      each(p, [&](const Found& m) { config.push_back({"env", std::string(m.group[0]), "code", rel, n}); });
    }
    for (int p = kConfig1; p <= kConfig10; ++p) {
      each(p, [&](const Found& m) { config.push_back({"config", std::string(m.group[0]), "code", rel, n}); });
    }
  }
  return {calls, config};
}

Result<DependenciesResult> Dependencies(const std::string& root) {
  using namespace deps_impl;  // NOLINT: the readers
  if (!IsDir(root)) return Errorf("no source to read dependencies from: %s", root);
  DependenciesResult r;
  std::vector<DepPackage> added;
  (void)model::WalkSource(root, [&](const std::string& path, const model::FileInfo& info) -> Result<void> {
    if (info.size > kMaxRead) return {};
    std::string rel = model::RelativeSlash(root, path);
    const std::string& name = info.name;
    auto content = fsutil::ReadFile(path);
    if (!content.ok() || static_cast<int64_t>(content->size()) > kMaxRead) return {};
    std::string_view text = *content;
    std::vector<DepPackage> packages;
    bool recognised = true;
    if (name == "pom.xml") {
      size_t slash = path.rfind('/');
      packages = depPom(slash == std::string::npos ? "." : path.substr(0, slash), rel);
    } else {
      std::tie(packages, recognised) = depManifest(name, text, rel);
    }
    if (recognised && packages.empty()) r.gaps.push_back(rel + ": a manifest from which no package was read");
    for (const DepPackage& p : packages) {
      if (p.ecosystem == "nuget" && p.version.empty()) {
        r.gaps.push_back(rel + ": " + p.name + " has no version in the manifest");
      }
    }
    for (DepPackage& p : packages) {
      p.version = depCleanVersion(p.version);
      if (std::find(added.begin(), added.end(), p) != added.end()) continue;
      added.push_back(p);
      r.packages.push_back(std::move(p));
    }
    if (name == ".env" || name.starts_with(".env.") || name.ends_with(".env")) {
      for (DepConfig& c : depEnvFile(text, rel)) r.config.push_back(std::move(c));
    }
    if (SourceExt(surface::ExtOf(name))) {
      auto [calls, config] = depScanSource(text, rel);
      for (DepCall& c : calls) r.calls.push_back(std::move(c));
      for (DepConfig& c : config) r.config.push_back(std::move(c));
    }
    return {};
  });
  std::stable_sort(r.packages.begin(), r.packages.end(), [](const DepPackage& a, const DepPackage& b) {
    return std::tie(a.file, a.kind, a.name, a.version) < std::tie(b.file, b.kind, b.name, b.version);
  });
  std::stable_sort(r.calls.begin(), r.calls.end(), [](const DepCall& a, const DepCall& b) {
    return std::tie(a.file, a.line, a.kind, a.target) < std::tie(b.file, b.line, b.kind, b.target);
  });
  std::stable_sort(r.config.begin(), r.config.end(), [](const DepConfig& a, const DepConfig& b) {
    return std::tie(a.file, a.line, a.name) < std::tie(b.file, b.line, b.name);
  });
  for (const DepPackage& p : r.packages) ++r.counts[p.kind == "lock" ? "locked" : "packages"];
  for (const DepCall& c : r.calls) ++r.counts[c.kind];
  for (const DepConfig& c : r.config) ++r.counts[c.kind];
  return r;
}

Result<std::shared_ptr<const model::ProbeResult>> DependenciesProbe(const model::Environment& env) {
  VEXA_TRY(DependenciesResult r, Dependencies(env.source_root));
  return std::shared_ptr<const model::ProbeResult>(std::make_shared<DependenciesResult>(std::move(r)));
}

model::Counters DependenciesResult::ProbeCounters() const {
  return model::Counters{{"items", static_cast<int64_t>(packages.size() + calls.size() + config.size())},
                         {"gaps", static_cast<int64_t>(gaps.size())}};
}

void DependenciesResult::WriteJSON(json::Writer& w) const {
  using deps_impl::WriteOptional;
  w.BeginObject().Key("packages").BeginArray();
  for (const DepPackage& p : packages) {
    w.BeginObject().Key("ecosystem").String(p.ecosystem).Key("name").String(p.name);
    WriteOptional(w, "version", p.version);
    WriteOptional(w, "scope", p.scope);
    w.Key("kind").String(p.kind).Key("file").String(p.file).EndObject();
  }
  w.EndArray().Key("calls").BeginArray();
  for (const DepCall& c : calls) {
    w.BeginObject().Key("kind").String(c.kind);
    WriteOptional(w, "direction", c.direction);
    w.Key("target").String(c.target).Key("file").String(c.file).Key("line").Int(c.line).EndObject();
  }
  w.EndArray().Key("config").BeginArray();
  for (const DepConfig& c : config) {
    w.BeginObject().Key("kind").String(c.kind).Key("name").String(c.name).Key("via").String(c.via);
    w.Key("file").String(c.file).Key("line").Int(c.line).EndObject();
  }
  w.EndArray().Key("counts");
  json::WriteSortedObject(w, counts, [](json::Writer& out, int64_t n) { out.Int(n); });
  if (!gaps.empty()) {
    w.Key("gaps").BeginArray();
    for (const std::string& g : gaps) w.String(g);
    w.EndArray();
  }
  w.EndObject();
}

std::vector<std::string> BrokenPatterns() {
  std::vector<std::string> out;
  for (int i = 0; i < deps_impl::kPatternCount; ++i) {
    const RE2& re = deps_impl::Pat(i);
    if (!re.ok()) out.push_back(re.pattern() + ": " + re.error());
  }
  return out;
}

}  // namespace vexa::discovery::deps
