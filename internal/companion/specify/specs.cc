// Listing specs/ and reading the records of each spec.
#include "internal/companion/specify/specs.h"


#include <errno.h>

#include <algorithm>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/listing.h"
#include "internal/companion/specify/patterns.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::specify {
namespace {

bool textFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot);
  return ext == ".md" || ext == ".json" || ext == ".yaml" || ext == ".yml";
}

// The text files below `dir`, relative to it, in walk order (names in byte order, folders
// entered where they stand); links are never followed into folders.
Result<void> walkTextFiles(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
  VEXA_TRY(std::vector<FolderEntry> entries, listFolder(dir));
  for (const FolderEntry& e : entries) {
    const std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.folder) {
      VEXA_CHECK(walkTextFiles(dir + "/" + e.name, childRel, out));
    } else if (textFileName(e.name)) {
      out.push_back(childRel);
    }
  }
  return {};
}

// spec.md, plan.md, tasks.md and the other well-known files first, in that order; the rest by
// name.
int specOrderRank(std::string_view rel) {
  static const char* const order[] = {"spec.md", "plan.md", "tasks.md", "research.md", "data-model.md",
                                      "quickstart.md"};
  for (int i = 0; i < 6; i++) {
    if (rel == order[i]) return i;
  }
  return 6;
}

}  // namespace

std::string titleOf(const std::string& path, const std::string& fallback) {
  // A title sits at the top: a huge file is read no further than its first 4 MiB.
  constexpr size_t kTitleReadMax = size_t{4} << 20;
  auto content = fsutil::ReadRegularFile(path, kTitleReadMax);
  if (!content.ok()) return fallback;
  if (content->size() > kTitleReadMax) content->resize(kTitleReadMax);
  // Each of the first 40 lines is judged on its own: a title never takes in the lines after it,
  // and nothing below line 40 is looked at.
  std::string_view rest = content.value();
  for (int n = 0; n < 40 && !rest.empty(); n++) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    std::string_view t = text::TrimSpace(line);
    if (t.substr(0, 2) == "# ") return std::string(text::TrimSpace(t.substr(2)));
  }
  return fallback;
}

Result<std::vector<Spec>> specEntries(const std::string& projectDir) {
  const std::string specsDir = projectDir + "/specs";
  auto listed = listFolder(specsDir);
  if (!listed.ok()) {
    // Only a specs/ that is not there means "no specs"; a file in its place is an error.
    if (ErrnoOf(listed.error()) == ENOENT) return std::vector<Spec>{};
    return listed.error();
  }
  std::vector<Spec> out;
  for (const FolderEntry& e : listed.value()) {
    if (e.folder) {
      std::vector<std::string> files;
      VEXA_CHECK(walkTextFiles(specsDir + "/" + e.name, "", files));
      if (files.empty()) continue;
      std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        const int ra = specOrderRank(a), rb = specOrderRank(b);
        if (ra != rb) return ra < rb;
        return a < b;
      });
      Spec spec;
      spec.ID = e.name;
      for (const std::string& f : files) spec.Files.push_back(e.name + "/" + f);
      spec.Title = titleOf(specsDir + "/" + spec.Files[0], e.name);
      out.push_back(std::move(spec));
    } else if (e.regular && e.name.size() > 3 && e.name.compare(e.name.size() - 3, 3, ".md") == 0) {
      Spec spec;
      spec.ID = e.name.substr(0, e.name.size() - 3);
      spec.Files = {e.name};
      spec.Title = titleOf(specsDir + "/" + e.name, spec.ID);
      out.push_back(std::move(spec));
    }
  }
  return out;
}

std::vector<SpecData> readSpecs(const std::string& projectDir, const std::vector<Spec>& listed) {
  const Patterns& p = patterns();
  std::vector<SpecData> out;
  for (const Spec& spec : listed) {
    SpecData d;
    d.spec = spec;
    const std::string folder = projectDir + "/specs/" + spec.ID;
    if (fsutil::IsDir(folder)) {
      d.specPath = folder + "/spec.md";
      d.plan = records::readLines(folder + "/plan.md");
      d.tasks = readTasks(folder + "/tasks.md");
    } else {
      d.specPath = projectDir + "/specs/" + spec.ID + ".md";
    }
    if (auto lines = records::readLines(d.specPath)) {
      for (const std::string& line : *lines) {
        std::string_view t = text::TrimSpace(line);
        if (t.substr(0, 3) == "## ") break;
        std::string label, value;
        if (!RE2::FullMatch(Piece(t), p.headerLine, &label, &value)) continue;
        value.erase(std::remove(value.begin(), value.end(), '`'), value.end());
        d.header[text::ToLowerUnicode(label)] = value;
      }
    }
    d.reqs = records::SpecRequirements(d.specPath);
    if (d.plan) {
      for (const ReviewGateView& gate : reviewGates(*d.plan)) {
        for (const std::string& id : gate.artifacts) {
          if (std::find(d.mockIDs.begin(), d.mockIDs.end(), id) == d.mockIDs.end()) d.mockIDs.push_back(id);
        }
        for (const std::string& id : gate.screens) {
          if (std::find(d.screens.begin(), d.screens.end(), id) == d.screens.end()) d.screens.push_back(id);
        }
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace vexa::companion::specify
