// Reading Surefire and Failsafe reports: one test case per `testcase` element directly below
// the root, parameterised invocations and nested classes folded into their method and class.
#include "internal/companion/testapi/reports.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <pugixml.hpp>

#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::testapi {
namespace reports_impl {

// Report files are read whole; the bound only keeps the size arithmetic finite.
constexpr size_t kWhole = std::numeric_limits<size_t>::max() - 1;

bool IsReportName(std::string_view name) {
  return name.size() >= 9 && name.starts_with("TEST-") && name.ends_with(".xml");
}

// All character data directly inside `node` (text and CDATA sections).
std::string TextOf(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

double Seconds(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ',') digits.push_back(c);
  }
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) return 0;
  return v;
}

std::string Merged(const std::string& a, const std::string& b) {
  for (const char* r : {"failed", "passed", "skipped"}) {
    if (a == r || b == r) return r;
  }
  return "not-run";
}

void ReadFile(const std::string& path, int64_t mtime, const char* kind,
              std::map<std::string, ReportClass>& classes) {
  auto content = fsutil::ReadRegularFile(path, kWhole);
  if (!content.ok()) return;
  pugi::xml_document doc;
  if (!doc.load_buffer(content->data(), content->size())) return;
  pugi::xml_node root = doc.document_element();
  for (pugi::xml_node tc = root.child("testcase"); tc; tc = tc.next_sibling("testcase")) {
    std::string cls = tc.attribute("classname").value();
    cls = cls.substr(0, cls.find('$'));
    auto [it, fresh] = classes.try_emplace(cls);
    ReportClass& rc = it->second;
    if (fresh) {
      rc.ranAt = mtime;
      rc.kind = kind;
    } else if (mtime > rc.ranAt) {
      rc.ranAt = mtime;
    }
    std::string name = tc.attribute("name").value();
    name = name.substr(0, name.find('('));
    ReportCase c;
    pugi::xml_node failure = tc.child("failure");
    pugi::xml_node error = tc.child("error");
    if (failure || error) {
      c.result = "failed";
    } else if (tc.child("skipped")) {
      c.result = "skipped";
    } else {
      c.result = "passed";
    }
    c.duration = Seconds(tc.attribute("time").value());
    c.output = JoinOutput({tc.child("system-out") ? TextOf(tc.child("system-out")) : "",
                           tc.child("system-err") ? TextOf(tc.child("system-err")) : ""});
    if (pugi::xml_node f = failure ? failure : error) {
      c.message = std::string(text::TrimSpace(f.attribute("message").value()));
      c.stack = std::string(text::TrimSpace(TextOf(f)));
    }
    auto known = rc.cases.find(name);
    if (known == rc.cases.end()) {
      rc.order.push_back(name);
      rc.cases.emplace(name, std::move(c));
      continue;
    }
    ReportCase& k = known->second;
    k.duration += c.duration;
    k.result = Merged(k.result, c.result);
    if (k.message.empty() && k.stack.empty()) {
      k.message = c.message;
      k.stack = c.stack;
    }
    k.output = JoinOutput({k.output, c.output});
  }
}

}  // namespace reports_impl

using namespace reports_impl;

const std::vector<ReportDir>& ReportDirs() {
  static const std::vector<ReportDir> dirs = {{"surefire-reports", "unit"},
                                              {"failsafe-reports", "integration"}};
  return dirs;
}

bool ModTime(const std::string& path, int64_t* ns, int64_t* size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return true;
}

std::vector<std::pair<std::string, int64_t>> ReportFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (IsReportName(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& n : names) {
    std::string path = folder + "/" + n;
    int64_t t = 0;
    if (ModTime(path, &t)) out.emplace_back(path, t);
  }
  return out;
}

ReportTimes ReportFiles(const std::string& dir) {
  ReportTimes out;
  for (const auto& rd : ReportDirs()) {
    for (auto& [path, t] : ReportFilesIn(dir + "/target/" + rd.folder)) out[path] = t;
  }
  return out;
}

std::map<std::string, ReportClass> ReadReportsExcept(const std::string& dir,
                                                     const ReportTimes& skip) {
  std::map<std::string, ReportClass> answer;
  for (const auto& rd : ReportDirs()) {
    std::map<std::string, ReportClass> folder;
    for (const auto& [path, t] : ReportFilesIn(dir + "/target/" + rd.folder)) {
      auto s = skip.find(path);
      if (s != skip.end() && s->second == t) continue;
      ReadFile(path, t, rd.kind, folder);
    }
    for (auto& [cls, rc] : folder) {
      auto have = answer.find(cls);
      if (have == answer.end() || rc.ranAt > have->second.ranAt) answer[cls] = std::move(rc);
    }
  }
  return answer;
}

std::string JoinOutput(const std::vector<std::string_view>& texts) {
  std::string out;
  for (std::string_view t : texts) {
    std::string_view trimmed = text::TrimSpace(t);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += '\n';
    out.append(trimmed);
  }
  return out;
}

}  // namespace vexa::companion::testapi
