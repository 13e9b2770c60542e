// What a station command is expected to have written, so that a run the console closes as ok
// without its document is recorded as failed instead of moving the idea on.
#include <algorithm>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/records/lines.h"
#include "internal/record/mocks.h"
#include "internal/record/plans.h"
#include "internal/record/runs.h"

namespace vexa::record {
namespace run_outputs_impl {

constexpr size_t kSaidMax = 300;

const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& DiscoverySteps() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kSteps = {
      {"research", {"research.md"}},
      {"landscape", {"landscape.md"}},
      {"concepts", {"concepts.md"}},
      {"system", {"system-map.md", "behaviour.md"}},
      {"confirm", {"understanding.md"}},
      {"mock", {"mocks/index.md"}},
      {"experience", {"experience.yaml"}},
      {"scan", {"scan.md"}},
  };
  return kSteps;
}

std::string_view StationOutput(std::string_view command) {
  if (command == "/vexa:specify") return "spec.md";
  if (command == "/vexa:plan") return "plan.md";
  if (command == "/vexa:tasks") return "tasks.md";
  return "";
}

bool Complete(const Run& run) {
  return run.filesChanged && static_cast<int64_t>(run.filesChanged->paths.size()) >= run.filesChanged->count;
}

// "specs/" + one folder name + "/" + file.
bool InSpecFolder(std::string_view path, std::string_view file) {
  if (path.substr(0, 6) != "specs/") return false;
  std::string_view rest = path.substr(6);
  size_t slash = rest.find('/');
  return slash != 0 && slash != std::string_view::npos && rest.substr(slash + 1) == file;
}

std::vector<std::string> Words(std::string_view args) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : args) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Closing, the console tells the record whether the topic's experience view has no screens.
std::optional<bool> WithoutScreens(const std::string& root, std::string_view topic);

}  // namespace run_outputs_impl

std::string withSaid(std::string_view message, std::string_view said) {
  std::string remark(text::TrimSpace(records::plain(said)));
  if (remark.empty()) return std::string(message);
  if (text::RuneCount(remark) > run_outputs_impl::kSaidMax) {
    size_t i = 0;
    for (size_t n = 0; n < run_outputs_impl::kSaidMax && i < remark.size(); ++n) {
      auto r = text::DecodeRune(std::string_view(remark).substr(i));
      i += r.size == 0 ? 1 : r.size;
    }
    remark = remark.substr(0, i) + "...";
  }
  return std::string(message) + "; it ended saying: " + remark;
}

std::string missingStep(const Run& run, std::string_view said, bool complete, bool mockDone) {
  auto words = run_outputs_impl::Words(run.args);
  if (words.size() < 2 || !complete || mockDone) return "";
  const std::vector<std::string_view>* files = nullptr;
  for (const auto& [step, list] : run_outputs_impl::DiscoverySteps()) {
    if (step == words[1]) files = &list;
  }
  if (files == nullptr) return "";
  std::string folder = "discovery/" + words[0] + "/";
  auto wrote = [&](const std::string& path) {
    for (auto f : *files) {
      if (path == folder + std::string(f)) return true;
    }
    return false;
  };
  for (const auto& o : run.outputs) {
    if (wrote(o.path)) return "";
  }
  for (const auto& p : run.filesChanged->paths) {
    if (wrote(p)) return "";
  }
  std::vector<std::string> named(files->begin(), files->end());
  return withSaid(Sprintf("/vexa:discover %s ended without writing %s%s: the run recorded no such output and "
                          "changed no such file",
                          words[1], folder, text::Join(named, " or " + folder)),
                  said);
}

std::string missingOutput(const Run& run, std::string_view writtenSpec, std::string_view said, bool mockDone) {
  using namespace run_outputs_impl;
  bool complete = Complete(run);
  if (run.command == "/vexa:discover") return missingStep(run, said, complete, mockDone);
  std::string_view file = StationOutput(run.command);
  if (file.empty()) return "";
  if (run.command == "/vexa:specify") {
    if (!writtenSpec.empty() || !complete) return "";
    return withSaid("/vexa:specify ended without writing a spec of its own: it recorded none and made no new "
                    "specs/<spec>/spec.md",
                    said);
  }
  for (const auto& o : run.outputs) {
    if (InSpecFolder(o.path, file)) return "";
  }
  if (!complete) return "";
  for (const auto& p : run.filesChanged->paths) {
    if (InSpecFolder(p, file)) return "";
  }
  return withSaid(Sprintf("%s ended without writing specs/<spec>/%s: the run recorded no such output and changed "
                          "no such file",
                          run.command, file),
                  said);
}

bool mockStepDone(const std::string& root, std::string_view id, const Run& run) {
  auto words = run_outputs_impl::Words(run.args);
  if (run.command != "/vexa:discover" || words.size() != 2 || words[1] != "mock") return false;
  if (auto entries = readMockEntries(root, id); entries.ok()) {
    for (const auto& m : *entries) {
      if (m.kind == "proposed" && m.run == run.id) return true;
    }
  }
  return run_outputs_impl::WithoutScreens(root, words[0]).value_or(false);
}

}  // namespace vexa::record
