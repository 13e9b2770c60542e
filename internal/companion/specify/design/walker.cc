// The call walker: one body read with the scan pattern, calls it can resolve followed through
// the member table into the bodies they name.
#include "internal/companion/specify/design/walker.h"

#include <map>

#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/match.h"
#include "internal/companion/specify/design/members.h"
#include "internal/companion/specify/design/patterns.h"

namespace vexa::companion::specify::design {
namespace {

// Bodies below the starting one are walked down to this depth.
constexpr int kMaxFollowDepth = 6;

bool capital(std::string_view s) { return !s.empty() && s[0] >= 'A' && s[0] <= 'Z'; }

}  // namespace

void walker::walk(const std::string& path, std::string_view body, std::string_view params, int depth) {
  const Patterns& p = patterns();
  javaSources& src = builder.src;
  const std::string b = blankStrings(body);

  // A local or parameter of a type outside the project hides a field of the same name.
  std::map<std::string, std::string> vars = fieldTypes(src, path);
  eachMatch(p.reTypedVar, blankStrings(params) + ")\n" + b, [&](size_t, const auto& g) {
    const std::string type = str(g[1]), name = str(g[2]);
    if (!src.fileOf(type).empty()) {
      vars[name] = type;
    } else {
      vars.erase(name);
    }
  });
  const std::string current = classOfFile(path);
  const std::string_view bv = b;

  eachMatch(p.reScan, bv, [&](size_t at, const std::vector<re2::StringPiece>& g) {
    const std::string_view whole(g[0].data(), g[0].size());
    const size_t end = at + whole.size();
    const auto openParen = static_cast<std::ptrdiff_t>(end) - 1;
    if (matched(g[1])) {
      tokens.push_back({"to", str(g[2]), "", ""});
    } else if (whole.starts_with("thenEnd")) {
      tokens.push_back({"end", "", "", ""});
    } else if (whole.starts_with("thenPause")) {
      tokens.push_back({"pause", "", "", ""});
    } else if (matched(g[3])) {
      tokens.push_back({"with", str(g[3]), "", ""});
    } else if (matched(g[4])) {
      tokens.push_back({"new", str(g[4]), "", ""});
    } else if (matched(g[5])) {
      const std::string x = str(g[5]), m = str(g[6]);
      if (x == "this" || x == current) {
        follow(path, m, -1, depth);
      } else if (builder.names.count(x) != 0) {
        // Other components are named as calls, never walked into.
        if (x != builder.comp.name && builder.hasMethod(x, m)) {
          std::string with;
          const auto w = firstMatch(p.reWith, bv.substr(end));
          if (!w.empty()) with = afterLastDot(std::string_view(w[1].data(), w[1].size()));
          tokens.push_back({"call", x, m, with});
        }
      } else {
        follow(src.fileOf(x), m, -1, depth);
      }
    } else if (matched(g[7])) {
      const std::string r = str(g[7]), m = str(g[8]);
      const int count = arity(bv, openParen);
      const auto var = vars.find(r);
      if (r == "this") {
        follow(path, m, count, depth);
      } else if (var != vars.end() && builder.names.count(var->second) == 0) {
        follow(src.fileOf(var->second), m, count, depth);
      } else if (capital(r) && builder.names.count(r) == 0) {
        follow(src.fileOf(r), m, count, depth);
      }
    } else if (matched(g[9])) {
      const std::string n = str(g[9]);
      std::string_view before = bv.substr(0, at);
      while (!before.empty() && (before.back() == ' ' || before.back() == '\t' || before.back() == '\r' ||
                                 before.back() == '\n')) {
        before.remove_suffix(1);
      }
      // Keywords, calls on the result of another call and constructions are not followed.
      if (javaKeywords().count(n) != 0 || before.ends_with(".") || before.ends_with("new")) return;
      follow(path, n, arity(bv, openParen), depth);
    }
  });
}

void walker::follow(const std::string& path, const std::string& name, int count, int depth) {
  if (path.empty() || depth > kMaxFollowDepth) return;
  const std::string key = path + "#" + name + "#" + std::to_string(count);
  if (!seen.insert(key).second) return;
  for (const javaMethod& m : overloads(methodsNamed(builder.src, path, name), count)) {
    walk(path, m.body, m.params, depth + 1);
  }
}

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<token>& tokens) {
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string> seen;
  for (const token& t : tokens) {
    if (t.kind != "call") continue;
    if (seen.insert(t.a + std::string(1, '\0') + t.b).second) out.emplace_back(t.a, t.b);
  }
  return out;
}

}  // namespace vexa::companion::specify::design
