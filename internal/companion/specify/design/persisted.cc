// The events a command persists and the arms of an arrow-form switch, read from method bodies.
#include <algorithm>

#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/match.h"
#include "internal/companion/specify/design/members.h"
#include "internal/companion/specify/design/patterns.h"
#include "internal/companion/specify/design/walker.h"

namespace vexa::companion::specify::design {
namespace {

using Pos = std::ptrdiff_t;

// Variables are followed through at most this many assignments.
constexpr int kMaxEventDepth = 4;

void addAll(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const std::string& s : from) {
    if (std::find(to.begin(), to.end(), s) == to.end()) to.push_back(s);
  }
}

bool holdsAll(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::all_of(b.begin(), b.end(), [&](const std::string& s) { return std::find(a.begin(), a.end(), s) != a.end(); });
}

// The inside of the parentheses whose "(" is the last byte of a match at the start of `s`;
// false when they never close.
bool insideParens(std::string_view s, size_t matchLen, std::string_view* inside) {
  const auto open = static_cast<Pos>(matchLen) - 1;
  const Pos close = balanced(s, open, '(', ')');
  if (close < 0) return false;
  *inside = s.substr(static_cast<size_t>(open) + 1, static_cast<size_t>(close - open - 2));
  return true;
}

}  // namespace

Pos topLevel(std::string_view t, char c) {
  const auto n = static_cast<Pos>(t.size());
  int depth = 0;
  Pos i = 0;
  while (i < n) {
    const char b = t[i];
    if (b == '"') {
      i = skipString(t, i);
      continue;
    }
    if (b == '\'') {
      i = skipChar(t, i);
      continue;
    }
    if (b == c && depth == 0) return i;
    if (b == '(' || b == '[' || b == '{') {
      depth++;
    } else if (b == ')' || b == ']' || b == '}') {
      depth--;
    }
    i++;
  }
  return -1;
}

std::vector<std::string> persistArgs(std::string_view args) {
  const Patterns& p = patterns();
  std::vector<std::string> out;
  for (const std::string& raw : splitTop(args)) {
    const std::string_view piece = trimSpace(raw);
    const auto m = firstMatch(p.reListOf, piece);
    std::string_view inside;
    if (!m.empty() && insideParens(piece, m[0].size(), &inside)) {
      for (std::string& s : persistArgs(inside)) out.push_back(std::move(s));
    } else {
      out.emplace_back(piece);
    }
  }
  return out;
}

std::vector<std::string> eventRecords(std::string_view expr, std::string_view body, int depth) {
  const Patterns& p = patterns();
  const std::string_view e = trimSpace(expr);
  std::vector<std::string> out;
  if (e.empty() || depth > kMaxEventDepth) return out;
  if (const Pos q = topLevel(e, '?'); q >= 0) {
    const std::string_view rest = e.substr(static_cast<size_t>(q) + 1);
    if (const Pos colon = topLevel(rest, ':'); colon >= 0) {
      addAll(out, eventRecords(rest.substr(0, static_cast<size_t>(colon)), body, depth + 1));
      addAll(out, eventRecords(rest.substr(static_cast<size_t>(colon) + 1), body, depth + 1));
      return out;
    }
  }
  if (const auto m = firstMatch(p.reNewType, e); !m.empty()) {
    out.push_back(afterLastDot(std::string_view(m[1].data(), m[1].size())));
    return out;
  }
  if (const auto m = firstMatch(p.reListOf, e); !m.empty()) {
    std::string_view inside;
    if (!insideParens(e, m[0].size(), &inside)) return out;
    for (const std::string& piece : splitTop(inside)) addAll(out, eventRecords(piece, body, depth + 1));
    return out;
  }
  if (RE2::FullMatch(piece(e), p.reIdent)) {
    eachMatch(p.reAssignment, body, [&](size_t at, const auto& g) {
      if (std::string_view(g[1].data(), g[1].size()) != e) return;
      // The value runs from the byte after "=" to the end of its statement.
      const auto from = static_cast<Pos>(at + g[0].size()) - 1;
      const auto n = static_cast<Pos>(body.size());
      Pos to = skipStatement(body, from, n);
      if (to > from && body[static_cast<size_t>(to) - 1] == ';') to--;
      addAll(out, eventRecords(body.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)), body, depth + 1));
    });
  }
  return out;
}

bool assigned(std::string_view name, std::string_view body) {
  bool found = false;
  eachMatch(patterns().reAssignment, body, [&](size_t, const auto& g) {
    if (std::string_view(g[1].data(), g[1].size()) == name) found = true;
  });
  return found;
}

persistedEvents persisted(const std::vector<std::string>& bodies) {
  const Patterns& p = patterns();
  persistedEvents out;
  std::vector<std::vector<std::string>> calls;
  for (size_t n = 0; n < bodies.size(); n++) {
    const std::string_view body = bodies[n];
    eachMatch(p.rePersist, body, [&](size_t at, const auto& g) {
      std::string_view inside;
      if (!insideParens(body.substr(at), g[0].size(), &inside)) return;
      std::vector<std::string> list;
      for (const std::string& expr : persistArgs(inside)) {
        std::vector<std::string> events = eventRecords(expr, body, 0);
        // A parameter is looked up where the caller built it.
        if (events.empty() && RE2::FullMatch(piece(expr), p.reIdent) && !assigned(expr, body)) {
          for (size_t k = 0; k < n && events.empty(); k++) events = eventRecords(expr, bodies[k], 0);
        }
        if (events.size() > 1) out.alternatives = true;
        list.insert(list.end(), events.begin(), events.end());
      }
      addAll(out.events, list);
      calls.push_back(std::move(list));
    });
  }
  for (size_t a = 0; a < calls.size(); a++) {
    for (size_t b = a + 1; b < calls.size(); b++) {
      if (!holdsAll(calls[a], calls[b]) && !holdsAll(calls[b], calls[a])) out.alternatives = true;
    }
  }
  return out;
}

std::vector<arm> switchArms(std::string_view t) {
  const Patterns& p = patterns();
  std::vector<arm> out;
  const auto sw = firstMatch(p.reSwitch, t);
  if (sw.empty()) return out;
  const auto selOpen = static_cast<Pos>(sw[0].data() - t.data() + sw[0].size()) - 1;
  const Pos selClose = balanced(t, selOpen, '(', ')');
  if (selClose < 0) return out;
  const size_t brace = t.find('{', static_cast<size_t>(selClose));
  if (brace == std::string_view::npos) return out;
  const Pos blockEnd = balanced(t, static_cast<Pos>(brace), '{', '}');
  if (blockEnd < 0) return out;
  // The inside of the block, so that nothing is read past its closing brace.
  const std::string_view block = t.substr(0, static_cast<size_t>(blockEnd) - 1);
  const auto end = static_cast<Pos>(block.size());
  Pos i = static_cast<Pos>(brace) + 1;
  for (;;) {
    i = skipSpace(block, i, end);
    arm a;
    const std::string_view rest = block.substr(static_cast<size_t>(i));
    Pos labels;
    if (rest.starts_with("case ")) {
      labels = i + 5;
    } else if (rest.starts_with("default")) {
      labels = i + 7;
      a.deflt = true;
    } else {
      break;
    }
    Pos arrow = -1;
    int depth = 0;
    for (Pos j = labels; j < end;) {
      const char c = block[j];
      if (c == '"') {
        j = skipString(block, j);
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        depth++;
      } else if (c == ')' || c == ']' || c == '}') {
        depth--;
      } else if (depth == 0 && c == '-' && j + 1 < end && block[j + 1] == '>') {
        arrow = j;
        break;
      } else if (depth == 0 && c == ':') {
        if (j + 1 < end && block[j + 1] == ':') {
          j += 2;
          continue;
        }
        return out;  // a colon-form switch
      }
      j++;
    }
    if (arrow < 0) break;
    std::string_view label = block.substr(static_cast<size_t>(labels), static_cast<size_t>(arrow - labels));
    if (const auto w = firstMatch(p.reWhen, label); !w.empty()) {
      label = label.substr(0, static_cast<size_t>(w[0].data() - label.data()));
    }
    for (const std::string& piece : splitTop(label)) {
      const auto m = firstMatch(p.reCaseType, piece);
      if (m.empty()) continue;
      const std::string_view type(m[1].data(), m[1].size());
      if (type != "null") a.types.push_back(afterLastDot(type));
    }
    const Pos bodyStart = skipSpace(block, arrow + 2, end);
    Pos bodyEnd;
    if (bodyStart < end && block[bodyStart] == '{') {
      bodyEnd = balanced(block, bodyStart, '{', '}');
      if (bodyEnd < 0) break;
    } else {
      bodyEnd = skipStatement(block, bodyStart, end);
    }
    a.body = std::string(block.substr(static_cast<size_t>(bodyStart), static_cast<size_t>(bodyEnd - bodyStart)));
    out.push_back(std::move(a));
    i = bodyEnd;
  }
  return out;
}

}  // namespace vexa::companion::specify::design
