// The .NET row of the surface analysis: routes of MVC and Web API controllers, WCF service
// contracts and minimal-API maps, Entity Framework tables, jobs, queues and configuration keys
// from C# sources with their comments blanked, and the keys of appsettings files; beside it the
// whole-tree report of the .NET files it does not read and the steps of the .NET coverage recipe.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/discovery/surface/adapters.h"
#include "internal/discovery/surface/patterns.h"
#include "internal/discovery/surface/surface.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::surface {
namespace dotnet_impl {

enum : int {
  kBracket = 0, kTypeDecl, kMethod, kRouteAttr, kHTTPAttr, kNonAction, kAPICtl, kService, kOperation,
  kTableAttr, kRoutePrefix, kDeclEnd, kMapGroup, kMapCall, kHangfire, kProcessor, kSbTrigger, kDbSet,
  kToTable, kConfigIndex, kGetValue, kConnString, kConventional, kPatternCount
};

const RE2& Pat(int which) {
  static const RE2* const table[] = {
      new RE2(R"re(\[(?:[^\[\]"]|"[^"]*")*\])re", PatternOptions()),
      new RE2(R"re(\b(class|interface|struct|record)\s+(\w+)(.*))re", PatternOptions()),
      new RE2(R"re((\w+)\s*\()re", PatternOptions()),
      new RE2(R"re(\bRoute\(\s*"([^"]*)")re", PatternOptions()),
      new RE2(R"re(\bHttp(Get|Post|Put|Delete|Patch|Head|Options)\b(?:\s*\(\s*(?:template\s*=\s*)?"([^"]*)")?)re",
              PatternOptions()),
      new RE2(R"re(\bNonAction\b)re", PatternOptions()),
      new RE2(R"re(\bApiController\b)re", PatternOptions()),
      new RE2(R"re(\bServiceContract\b(?:\s*\([^)]*\bName\s*=\s*"([^"]+)")?)re", PatternOptions()),
      new RE2(R"re(\bOperationContract\b(?:\s*\([^)]*\bName\s*=\s*"([^"]+)")?)re", PatternOptions()),
      new RE2(R"re(\bTable\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(\bRoutePrefix\(\s*"([^"]*)")re", PatternOptions()),
      new RE2(R"re([{};]|=>)re", PatternOptions()),
      new RE2(R"re((\w+)\s*=\s*(\w+)\s*\.\s*MapGroup\(\s*"([^"]*)")re", PatternOptions()),
      new RE2(R"re((\w+)\s*\.\s*Map(?:Get|Post|Put|Delete|Patch|Methods)\(\s*"([^"]*)")re", PatternOptions()),
      new RE2(R"re(RecurringJob\s*\.\s*AddOrUpdate(?:<(\w+)>)?\(\s*(?:"([^"]+)"|(?:\(\s*\)|\w+)\s*=>\s*([\w.]+?)\s*\())re",
              PatternOptions()),
      new RE2(R"re(\bCreateProcessor\(\s*"([^"]+)"(?:\s*,\s*"([^"]+)")?)re", PatternOptions()),
      new RE2(R"re(\bServiceBusTrigger\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(\bDbSet<\w+>\s+(\w+))re", PatternOptions()),
      new RE2(R"re(\.\s*ToTable\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(\b\w*[Cc]onfig\w*\s*\[\s*"([^"]+)"\s*\])re", PatternOptions()),
      new RE2(R"re(\bGetValue<[^>]+>\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(\bGetConnectionString\(\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re(\bMap(?:Default|Area)?ControllerRoute\()re", PatternOptions()),
  };
  return *table[which];
}

// Whether `word` stands as a whole word in `text`; the pattern is made at each call.
bool BaseWord(std::string_view word, std::string_view text) {
  RE2 re("\\b" + std::string(word) + "\\b", PatternOptions());
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

std::string Capture(int pattern, std::string_view text, int group = 0) {
  Found f;
  return FirstMatch(Pat(pattern), text, &f) ? std::string(f.group[group]) : "";
}

bool Has(int pattern, std::string_view text) {
  Found f;
  return FirstMatch(Pat(pattern), text, &f);
}

std::string_view TrimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

struct LogicalLine {
  std::string text;
  int64_t line = 0;
};

// Physical lines joined while an attribute's square brackets are open, so that an attribute
// list spread over several lines reads as one.
std::vector<LogicalLine> logicalLines(std::string_view text) {
  std::vector<LogicalLine> out;
  LogicalLine current;
  int depth = 0;
  std::vector<std::string> lines = text::Split(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (current.text.empty()) current.line = static_cast<int64_t>(i + 1);
    current.text += l + " ";
    bool quoted = false;
    for (size_t j = 0; j < l.size(); ++j) {
      char c = l[j];
      if (quoted) {
        if (c == '\\') ++j;
        else if (c == '"') quoted = false;
        continue;
      }
      if (c == '"') quoted = true;
      else if (c == '[') ++depth;
      else if (c == ']') --depth;
    }
    if (depth <= 0) {
      out.push_back(std::move(current));
      current = LogicalLine{};
      depth = 0;
    }
  }
  if (!current.text.empty()) out.push_back(std::move(current));
  return out;
}

bool HasLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string controllerRoute(const std::string& prefix, const std::string& tmpl, const std::string& controller,
                            const std::string& action) {
  std::string ctl = text::ToLower(controller);
  std::string act = text::ToLower(action);
  auto fill = [&](std::string s) { return text::ReplaceAll(text::ReplaceAll(s, "[controller]", ctl), "[action]", act); };
  std::string p = fill(prefix);
  std::string t = fill(tmpl);
  if (t.starts_with("~/") || t.starts_with("/")) {
    p.clear();
    if (t.starts_with("~")) t.erase(0, 1);
  }
  return dotnetJoinRoute(p, t);
}

std::vector<Element> dotnetTypeElements(const std::string& rel, std::string_view text) {
  std::vector<Element> out;
  std::string attrs_pending, decl_pending;
  int64_t decl_line = 0;
  bool controller = false;
  std::string prefix, service, controller_name;
  auto add = [&](const char* kind, std::string name) {
    out.push_back(Element{kind, std::move(name), rel, decl_line, "dotnet"});
  };
  for (const LogicalLine& ll : logicalLines(text)) {
    std::vector<std::string> groups;
    EachMatch(Pat(kBracket), ll.text, [&](const Found& f) {
      groups.emplace_back(f.whole);
      return true;
    });
    std::string attrs = text::Join(groups, " ");
    std::string code = ll.text;
    RE2::GlobalReplace(&code, Pat(kBracket), "");
    code = std::string(text::TrimSpace(code));
    if ((attrs.empty() && code.empty()) || code.starts_with("#")) continue;
    if (attrs_pending.empty() && decl_pending.empty()) decl_line = ll.line;
    if (!attrs.empty()) attrs_pending += " " + attrs;
    if (code.empty()) continue;
    decl_pending += " " + code;
    if (!Has(kDeclEnd, code)) continue;
    std::string decl(text::TrimSpace(decl_pending));
    decl_pending.clear();
    if (!HasLetter(decl)) continue;
    Found t;
    if (FirstMatch(Pat(kTypeDecl), decl, &t)) {
      std::string name(t.group[1]);
      std::string_view rest = t.group[2];
      size_t colon = rest.find(':');
      std::string base(colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1));
      controller = name.ends_with("Controller") || Has(kAPICtl, attrs_pending) ||
                   BaseWord("Controller(?:Base)?", base);
      controller_name = name.ends_with("Controller") ? name.substr(0, name.size() - 10) : name;
      prefix = Has(kRoutePrefix, attrs_pending) ? Capture(kRoutePrefix, attrs_pending)
                                                  : Capture(kRouteAttr, attrs_pending);
      service.clear();
      Found s;
      if (FirstMatch(Pat(kService), attrs_pending, &s)) service = s.group[0].empty() ? name : std::string(s.group[0]);
      if (Has(kTableAttr, attrs_pending)) add("table", text::ToLower(Capture(kTableAttr, attrs_pending)));
      if (BaseWord("IJob", base) || BaseWord("BackgroundService", base) || BaseWord("IHostedService", base)) {
        add("job", name);
      } else if (base.find("IConsumer<") != std::string::npos) {
        add("queue", name);
      }
      attrs_pending.clear();
      continue;
    }
    Found m;
    if (FirstMatch(Pat(kMethod), decl, &m)) {
      std::string member(m.group[0]);
      Found op;
      if (!service.empty() && FirstMatch(Pat(kOperation), attrs_pending, &op)) {
        add("route", "/" + service + "/" + (op.group[0].empty() ? member : std::string(op.group[0])));
      }
      if (controller && !Has(kNonAction, attrs_pending)) {
        std::string route_tmpl = Capture(kRouteAttr, attrs_pending);
        bool any = false;
        EachMatch(Pat(kHTTPAttr), attrs_pending, [&](const Found& h) {
          any = true;
          add("route", controllerRoute(prefix, h.group[1].empty() ? route_tmpl : std::string(h.group[1]),
                                       controller_name, member));
          return true;
        });
        if (!any && !route_tmpl.empty()) add("route", controllerRoute(prefix, route_tmpl, controller_name, member));
      }
    }
    attrs_pending.clear();
  }
  return out;
}

std::vector<Element> minimalAPIRoutes(const std::string& rel, std::string_view text) {
  struct Event {
    size_t at;
    bool is_group;
    std::string recv, parent, s;
  };
  std::vector<Event> events;
  EachMatch(Pat(kMapGroup), text, [&](const Found& f) {
    events.push_back({f.start, true, std::string(f.group[0]), std::string(f.group[1]), std::string(f.group[2])});
    return true;
  });
  EachMatch(Pat(kMapCall), text, [&](const Found& f) {
    events.push_back({f.start, false, std::string(f.group[0]), "", std::string(f.group[1])});
    return true;
  });
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  std::map<std::string, std::string> prefixes;
  std::vector<Element> out;
  for (const Event& e : events) {
    if (e.is_group) {
      prefixes[e.recv] = dotnetJoinRoute(prefixes[e.parent], e.s);
    } else {
      out.push_back(Element{"route", dotnetJoinRoute(prefixes[e.recv], e.s), rel, LineAt(text, e.at), "dotnet"});
    }
  }
  return out;
}

void WholeFile(const std::string& rel, std::string_view text, std::vector<Element>* out) {
  auto each = [&](int p, const char* kind, const std::function<std::string(const Found&)>& name) {
    EachMatch(Pat(p), text, [&](const Found& f) {
      std::string n = name(f);
      if (!n.empty()) out->push_back(Element{kind, n, rel, LineAt(text, f.start), "dotnet"});
      return true;
    });
  };
  each(kHangfire, "job", [](const Found& f) {
    if (!f.group[1].empty()) return std::string(f.group[1]);
    if (f.group[2].empty()) return std::string();
    if (f.group[0].empty()) return std::string(f.group[2]);
    std::string_view method = f.group[2];
    size_t dot = method.find('.');
    return std::string(f.group[0]) + "." + std::string(dot == std::string_view::npos ? method : method.substr(dot + 1));
  });
  each(kProcessor, "queue", [](const Found& f) {
    return std::string(f.group[0]) + (f.group[1].empty() ? "" : "/" + std::string(f.group[1]));
  });
  each(kSbTrigger, "queue", [](const Found& f) { return std::string(f.group[0]); });
  each(kDbSet, "table", [](const Found& f) { return text::ToLower(f.group[0]); });
  each(kToTable, "table", [](const Found& f) { return text::ToLower(f.group[0]); });
  each(kConfigIndex, "config", [](const Found& f) { return std::string(f.group[0]); });
  each(kGetValue, "config", [](const Found& f) { return std::string(f.group[0]); });
  each(kConnString, "config", [](const Found& f) { return "ConnectionStrings:" + std::string(f.group[0]); });
}

// A strict JSON reader over the comment-free text of an appsettings file that knows where each
// key ends, for its line.
class SettingsReader {
 public:
  SettingsReader(std::string_view text, const std::string& rel) : s_(text), rel_(rel) {}

  bool Read(std::vector<Element>* out) {
    out_ = out;
    Space();
    if (!Value("", 1)) return false;
    Space();
    return i_ == s_.size();
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  void Add(const std::string& path, int64_t line) {
    if (!path.empty()) out_->push_back(Element{"config", path, rel_, line, "dotnet"});
  }
  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool Hex4(uint32_t* v) {
    if (i_ + 4 > s_.size()) return false;
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = Hex(s_[i_ + k]);
      if (h < 0) return false;
      *v = *v * 16 + static_cast<uint32_t>(h);
    }
    i_ += 4;
    return true;
  }
  bool String(std::string* out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t v = 0;
          if (!Hex4(&v)) return false;
          if (v >= 0xD800 && v < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            size_t back = i_;
            i_ += 2;
            uint32_t lo = 0;
            if (Hex4(&lo) && lo >= 0xDC00 && lo < 0xE000) {
              v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              i_ = back;
              v = 0xFFFD;
            }
          } else if (v >= 0xD800 && v < 0xE000) {
            v = 0xFFFD;
          }
          text::AppendRune(*out, static_cast<char32_t>(v));
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool Digits() {
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool Number() {
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!Digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!Digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!Digits()) return false;
    }
    return true;
  }
  bool Value(const std::string& path, int64_t line) {
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return true;
      }
      while (true) {
        Space();
        std::string key;
        if (!String(&key)) return false;
        int64_t key_line = LineAt(s_, i_);
        Space();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        Space();
        if (!Value(path.empty() ? key : path + ":" + key, key_line)) return false;
        Space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return true;
        }
        return false;
      }
    }
    if (c == '[') {
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        Add(path, line);
        return true;
      }
      while (true) {
        Space();
        if (!Value(path, line)) return false;
        Space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return true;
        }
        return false;
      }
    }
    std::string ignored;
    bool ok = c == '"' ? String(&ignored)
                       : (Literal("true") || Literal("false") || Literal("null") || Number());
    if (ok) Add(path, line);
    return ok;
  }

  std::string_view s_;
  const std::string& rel_;
  size_t i_ = 0;
  std::vector<Element>* out_ = nullptr;
};

std::vector<Element> appsettingsKeys(const std::string& rel, std::string_view text) {
  if (!text::ToLower(BaseOf(rel)).starts_with("appsettings")) return {};
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string plain = blankJSONC(text);
  std::vector<Element> out;
  if (!SettingsReader(plain, rel).Read(&out)) {
    return {Element{"gap", rel + " is not valid JSON, so its keys were not read", rel, 0, "dotnet"}};
  }
  std::stable_sort(out.begin(), out.end(), [](const Element& a, const Element& b) { return a.name < b.name; });
  return out;
}

size_t Separators(std::string_view path) {
  return static_cast<size_t>(std::count_if(path.begin(), path.end(), [](char c) { return c == '/' || c == '\\'; }));
}

}  // namespace dotnet_impl

std::vector<const RE2*> DotnetPatterns() {
  std::vector<const RE2*> out;
  for (int i = 0; i < dotnet_impl::kPatternCount; ++i) out.push_back(&dotnet_impl::Pat(i));
  return out;
}

std::string stripCSharpComments(std::string_view text) {
  std::string out(text);
  size_t n = out.size();
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  size_t i = 0;
  while (i < n) {
    char c = out[i];
    char next = i + 1 < n ? out[i + 1] : '\0';
    if (c == '/' && next == '/') {
      size_t end = out.find('\n', i);
      if (end == std::string::npos) end = n;
      blank(i, end);
      i = end;
    } else if (c == '/' && next == '*') {
      size_t close = out.find("*/", i + 2);
      size_t end = close == std::string::npos ? n : close + 2;
      blank(i, end);
      i = end;
    } else if (c == '@' && next == '"') {
      size_t j = i + 2;
      while (j < n) {
        if (out[j] == '"') {
          if (j + 1 < n && out[j + 1] == '"') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      i = j + 1;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < n && out[j] != c && out[j] != '\n') j += out[j] == '\\' ? 2 : 1;
      i = j < n && out[j] == c ? j + 1 : j;
    } else {
      ++i;
    }
  }
  return out;
}

std::string blankJSONC(std::string_view text) {
  std::string out(text);
  size_t n = out.size();
  // Comments first, then the commas they may have stood beside.
  for (size_t i = 0; i < n;) {
    if (out[i] == '"') {
      ++i;
      while (i < n && out[i] != '"') i += out[i] == '\\' ? 2 : 1;
      ++i;
    } else if (out[i] == '/' && i + 1 < n && out[i + 1] == '/') {
      while (i < n && out[i] != '\n') out[i++] = ' ';
    } else if (out[i] == '/' && i + 1 < n && out[i + 1] == '*') {
      size_t close = out.find("*/", i + 2);
      size_t end = close == std::string::npos ? n : close + 2;
      for (; i < end; ++i) {
        if (out[i] != '\n') out[i] = ' ';
      }
    } else {
      ++i;
    }
  }
  for (size_t i = 0; i < n;) {
    if (out[i] == '"') {
      ++i;
      while (i < n && out[i] != '"') i += out[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (out[i] == ',') {
      size_t j = i + 1;
      while (j < n && (out[j] == ' ' || out[j] == '\t' || out[j] == '\n' || out[j] == '\r')) ++j;
      if (j < n && (out[j] == '}' || out[j] == ']')) out[i] = ' ';
    }
    ++i;
  }
  return out;
}

std::string dotnetJoinRoute(std::string_view prefix, std::string_view path) {
  std::string p = "/" + std::string(dotnet_impl::TrimSlashes(prefix));
  std::string_view rest = dotnet_impl::TrimSlashes(path);
  if (rest.empty()) return p;
  if (p == "/") return p + std::string(rest);
  return p + "/" + std::string(rest);
}

std::vector<Element> extractDotnet(const std::string& rel, std::string_view text) {
  if (ExtOf(rel) == ".json") return dotnet_impl::appsettingsKeys(rel, text);
  std::string code = stripCSharpComments(text);
  std::vector<Element> out = dotnet_impl::dotnetTypeElements(rel, code);
  for (Element& e : dotnet_impl::minimalAPIRoutes(rel, code)) out.push_back(std::move(e));
  dotnet_impl::WholeFile(rel, code, &out);
  return out;
}

std::vector<std::string> dotnetProjectFiles(const std::string& root, const std::vector<std::string>& suffixes) {
  std::vector<std::string> out;
  (void)model::WalkSource(root, [&](const std::string& path, const model::FileInfo& info) -> Result<void> {
    std::string lower = text::ToLower(info.name);
    for (const std::string& s : suffixes) {
      if (lower.ends_with(s)) {
        out.push_back(path);
        break;
      }
    }
    return {};
  });
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    size_t sa = dotnet_impl::Separators(a), sb = dotnet_impl::Separators(b);
    return sa != sb ? sa < sb : a < b;
  });
  return out;
}

bool hasDotnetProject(const std::string& root) { return !dotnetProjectFiles(root, {".sln", ".csproj"}).empty(); }

std::vector<std::string> DotnetGaps(const std::string& root) {
  if (!hasDotnetProject(root)) return {};
  struct Bucket {
    const char* label;
    std::vector<const char*> suffixes;
    int64_t count = 0;
    std::string first;
  };
  Bucket kinds[] = {{"Visual Basic source", {".vb", ".vbproj"}},
                    {"F# source", {".fs", ".fsx", ".fsproj"}},
                    {"Razor views and pages", {".cshtml", ".razor"}},
                    {"WCF and ASMX service files", {".svc", ".asmx"}},
                    {"EF designer models and T4 templates", {".edmx", ".tt"}}};
  std::string conventional, wcf;
  (void)model::WalkSource(root, [&](const std::string& path, const model::FileInfo& info) -> Result<void> {
    std::string lower = text::ToLower(info.name);
    std::string rel = model::RelativeSlash(root, path);
    for (Bucket& b : kinds) {
      bool hit = std::any_of(b.suffixes.begin(), b.suffixes.end(), [&](const char* s) { return lower.ends_with(s); });
      if (hit && b.count++ == 0) b.first = rel;
    }
    if (info.size > 2000000) return {};
    bool cs = conventional.empty() && lower.ends_with(".cs");
    bool config = wcf.empty() && (lower == "web.config" || lower == "app.config");
    if (!cs && !config) return {};
    auto content = fsutil::ReadFile(path);
    if (!content.ok() || content->size() > 2000000) return {};
    if (cs && dotnet_impl::Has(dotnet_impl::kConventional, stripCSharpComments(*content))) conventional = rel;
    if (config && text::ToLower(*content).find("<system.servicemodel") != std::string::npos) wcf = rel;
    return {};
  });
  std::vector<std::string> out;
  for (const Bucket& b : kinds) {
    if (b.count > 0) out.push_back(Sprintf("dotnet: %d %s files not read (first: %s)", b.count, b.label, b.first));
  }
  if (!conventional.empty()) {
    out.push_back("dotnet: conventional controller routes (MapControllerRoute) are not enumerated (first: " +
                  conventional + ")");
  }
  if (!wcf.empty()) out.push_back("dotnet: WCF services declared in configuration are not read (first: " + wcf + ")");
  std::sort(out.begin(), out.end());
  return out;
}

DotnetDetection detectDotnet(const std::string& project_dir, const std::string& report_dir) {
  DotnetDetection out;
  std::vector<std::string> solutions = dotnetProjectFiles(project_dir, {".sln"});
  std::vector<std::string> projects = dotnetProjectFiles(project_dir, {".csproj"});
  std::string target;
  if (!solutions.empty()) {
    target = solutions[0];
  } else if (projects.size() == 1) {
    target = projects[0];
  } else if (projects.size() > 1) {
    out.found = true;
    out.gap = "several projects and no solution file to test them together";
    return out;
  } else {
    return out;
  }
  out.found = true;
  out.command = {"dotnet", "test", target, "--collect:XPlat Code Coverage", "--results-directory", report_dir};
  return out;
}

std::string dotnetReport(const std::string& /*project_dir*/, const std::string& report_dir) {
  std::vector<std::string> names;
  model::TreeWalk walk;
  walk.enter = [&](const std::string&, const std::string& name) {
    names.push_back(name);
    return false;
  };
  walk.other = [&](const std::string&, const std::string& name) -> Result<void> {
    names.push_back(name);
    return {};
  };
  (void)model::WalkTree(report_dir, walk);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string candidate = report_dir + "/" + name + "/coverage.cobertura.xml";
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) return candidate;
  }
  return report_dir + "/coverage.cobertura.xml";
}

}  // namespace vexa::discovery::surface
