// The development-mode HTTP port of a service's application.conf, and project slugs.
#include <charconv>
#include <fstream>
#include <sstream>

#include <re2/re2.h>

#include "internal/vexaproject/vexaproject.h"

namespace vexa::vexaproject {

namespace conf_impl {

RE2::Options Quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

const RE2& ConfToken() {
  static const RE2 re(R"re(([\w.-]+)\s*[=:]?\s*\{|\}|([\w.-]+)\s*[=:]\s*("[^"]*"|[^\s,{}]+))re",
                      Quiet());
  return re;
}

const RE2& NonSlug() {
  static const RE2 re("[^a-z0-9]+", Quiet());
  return re;
}

bool Atoi(std::string_view s, int* out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string_view TrimDash(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return s;
}

}  // namespace conf_impl

std::string WithoutComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') in_string = false;
    if (!in_string && (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/'))) {
      size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos) break;
      i = nl;
      out.push_back('\n');
      continue;
    }
    if (c == '"') in_string = !in_string;
    out.push_back(c);
  }
  return out;
}

int HTTPPort(const std::string& folder) {
  std::ifstream in(folder + "/src/main/resources/application.conf", std::ios::binary);
  if (!in) return 9000;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = WithoutComments(ss.str());
  std::vector<std::string> stack;
  re2::StringPiece whole(text);
  re2::StringPiece g[4];
  size_t pos = 0;
  while (pos < text.size() &&
         conf_impl::ConfToken().Match(whole, pos, text.size(), RE2::UNANCHORED, g, 4)) {
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    pos = start + (g[0].empty() ? 1 : g[0].size());
    if (g[1].data() != nullptr) {
      stack.emplace_back(g[1].data(), g[1].size());
    } else if (g[2].data() != nullptr) {
      std::string key;
      for (const auto& s : stack) key += s + ".";
      key.append(g[2].data(), g[2].size());
      const std::string want = "dev-mode.http-port";
      bool match = key == want || (key.size() > want.size() + 1 &&
                                   key.compare(key.size() - want.size() - 1, std::string::npos,
                                               "." + want) == 0);
      if (!match) continue;
      std::string_view value(g[3].data(), g[3].size());
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      int port = 0;
      if (conf_impl::Atoi(value, &port)) return port;
    } else if (!stack.empty()) {
      stack.pop_back();
    }
  }
  return 9000;
}

std::string Slug(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  RE2::GlobalReplace(&lower, conf_impl::NonSlug(), "-");
  std::string out(conf_impl::TrimDash(lower));
  if (out.size() > 48) out = std::string(conf_impl::TrimDash(std::string_view(out).substr(0, 48)));
  return out;
}

}  // namespace vexa::vexaproject
