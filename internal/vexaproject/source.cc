// The lexical Java scan: blanking comments and literals, then finding top-level declarations
// with their bodies, component types, ids and endpoint annotations.
#include <re2/re2.h>

#include "internal/vexaproject/vexaproject.h"

namespace vexa::vexaproject {

namespace source_impl {

RE2::Options Quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

const RE2& TopLevelDecl() {
  static const RE2 re(
      R"((?m)^(?:(?:public|final|abstract|sealed|non-sealed|static)\s+)*(class|record|interface|enum)\s+(\w+))",
      Quiet());
  return re;
}

const RE2& ExtendsType() {
  static const RE2 re(
      [] {
        std::string alts;
        for (const auto& t : ComponentTypes()) alts += (alts.empty() ? "" : "|") + t;
        return std::string(R"(\bextends\s+()") + alts + R"()\b)";
      }(),
      Quiet());
  return re;
}

const RE2& ComponentID() {
  static const RE2 re(R"re(@(?:Component|ComponentId)\s*\(\s*(?:id\s*=\s*)?"([^"]+)")re", Quiet());
  return re;
}

const RE2& EndpointAnn() {
  static const RE2 re(R"(@(HttpEndpoint|GrpcEndpoint|McpEndpoint)\b)", Quiet());
  return re;
}

std::string FirstGroup(const RE2& re, std::string_view text) {
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &group)) return {};
  return std::string(group.data(), group.size());
}

}  // namespace source_impl

const std::vector<std::string>& ComponentTypes() {
  static const std::vector<std::string> types = {"AutonomousAgent", "Agent", "EventSourcedEntity",
                                                 "KeyValueEntity", "Workflow", "View",
                                                 "Consumer", "TimedAction"};
  return types;
}

std::pair<std::string, std::string> Blank(std::string_view text) {
  std::string code(text), skel(text);
  const size_t n = text.size();
  auto blank = [](std::string& s, size_t k) {
    if (s[k] != '\n') s[k] = ' ';
  };
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') {
        code[i] = skel[i] = ' ';
        ++i;
      }
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      size_t end = close == std::string_view::npos ? n : close + 2;
      for (size_t k = i; k < end; ++k) {
        blank(code, k);
        blank(skel, k);
      }
      i = end;
      continue;
    }
    if (c == '"' && text.substr(i, 3) == "\"\"\"") {
      size_t close = text.find("\"\"\"", i + 3);
      size_t end = close == std::string_view::npos ? n : close;
      for (size_t k = i + 3; k < end; ++k) blank(skel, k);
      i = close == std::string_view::npos ? n : close + 3;
      continue;
    }
    if (c == '"' || c == '\'') {
      ++i;
      while (i < n && text[i] != c && text[i] != '\n') {
        if (text[i] == '\\') {
          skel[i] = ' ';
          if (i + 1 < n) blank(skel, i + 1);
          i += 2;
          continue;
        }
        skel[i] = ' ';
        ++i;
      }
      if (i < n && text[i] == c) ++i;
      continue;
    }
    ++i;
  }
  if (code.size() > n) code.resize(n);
  if (skel.size() > n) skel.resize(n);
  return {std::move(code), std::move(skel)};
}

Source Parse(std::string_view text) {
  Source src;
  std::tie(src.Code, src.Skel) = Blank(text);
  const std::string& skel = src.Skel;
  re2::StringPiece whole(skel);
  re2::StringPiece groups[3];
  size_t pos = 0;
  while (pos <= skel.size() &&
         source_impl::TopLevelDecl().Match(whole, pos, skel.size(), RE2::UNANCHORED, groups, 3)) {
    size_t match_start = static_cast<size_t>(groups[0].data() - skel.data());
    size_t match_end = match_start + groups[0].size();
    pos = match_end > match_start ? match_end : match_start + 1;
    size_t brace = skel.find('{', match_end);
    if (brace == std::string::npos) continue;
    Class c;
    c.Keyword = std::string(groups[1].data(), groups[1].size());
    c.Name = std::string(groups[2].data(), groups[2].size());
    c.DeclAt = match_start;
    c.Header = skel.substr(match_start, brace - match_start);
    c.BodyStart = brace + 1;
    c.BodyEnd = skel.size();
    int depth = 0;
    for (size_t k = brace; k < skel.size(); ++k) {
      if (skel[k] == '{') {
        ++depth;
      } else if (skel[k] == '}') {
        if (--depth == 0) {
          c.BodyEnd = k;
          break;
        }
      }
    }
    size_t last = skel.find_last_of(";}", match_start == 0 ? std::string::npos : match_start - 1);
    c.Start = match_start == 0 || last == std::string::npos ? 0 : last + 1;
    c.Extends = source_impl::FirstGroup(source_impl::ExtendsType(), c.Header);
    c.Endpoint = source_impl::FirstGroup(
        source_impl::EndpointAnn(), std::string_view(skel).substr(c.Start, match_start - c.Start));
    c.ID = source_impl::FirstGroup(
        source_impl::ComponentID(),
        std::string_view(src.Code).substr(c.Start, match_start - c.Start));
    src.Classes.push_back(std::move(c));
  }
  return src;
}

}  // namespace vexa::vexaproject
