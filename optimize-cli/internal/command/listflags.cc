#include "optimize-cli/internal/command/listflags.h"

#include <memory>
#include <set>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::optimize::command {
namespace {

std::vector<std::string_view> Pieces(std::string_view value) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    out.push_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                        : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

Result<void> ListValue::Set(std::string_view text) {
  if (target_->empty()) {
    *target_ = std::string(text);
  } else {
    *target_ += ",";
    *target_ += text;
  }
  return {};
}

void PageFlagsWith(cli::Command& cmd, int64_t* offset, int64_t* limit,
                   std::string_view limit_help) {
  *offset = 0;
  *limit = 0;
  cmd.Flags().Int64(offset, "offset", 0,
                    "Index of the first entry to return. With --offset or --limit, the list "
                    "prints that one page");
  cmd.Flags().Int64(limit, "limit", 0, limit_help);
}

void SearchFlag(cli::Command& cmd, std::string* target, std::string_view noun) {
  target->clear();
  cmd.Flags().String(target, "search", "",
                     Sprintf("List only the %s whose ID starts with this", noun));
}

void OrderFlag(cli::Command& cmd, std::string* target) {
  target->clear();
  cmd.Flags().String(target, "order", "",
                     "Order the list by start time: newest (the default) or oldest");
}

void ArchivedFlag(cli::Command& cmd, std::string* target, std::string_view noun) {
  target->clear();
  cmd.Flags()
      .String(target, "archived", "",
              Sprintf("Include the %s of archived training projects, or with =only list those "
                      "alone",
                      noun))
      .NoOptDefVal("true");
}

void ListFlag(cli::Command& cmd, std::string* target, std::string_view name,
              std::string_view help) {
  cmd.Flags().Var(std::make_unique<ListValue>(target), name,
                  std::string(help) +
                      ". Takes several values, comma-separated or repeated, of which an entry "
                      "matches any");
}

Result<void> NoEmptyEntry(std::string_view flag, std::string_view value) {
  if (text::TrimSpace(value).empty()) return {};
  for (std::string_view piece : Pieces(value)) {
    if (text::TrimSpace(piece).empty()) return Errorf("%s=%s names an empty entry", flag, value);
  }
  return {};
}

Result<void> MostListValues(std::string_view flag, std::string_view value) {
  VEXA_CHECK(NoEmptyEntry(flag, value));
  if (text::TrimSpace(value).empty()) return {};
  std::set<std::string_view> distinct;
  for (std::string_view piece : Pieces(value)) distinct.insert(text::TrimSpace(piece));
  if (distinct.size() > static_cast<size_t>(kMostListValues)) {
    return Errorf("%s takes at most %d values, and this names %d", flag, kMostListValues,
                  static_cast<int64_t>(distinct.size()));
  }
  return {};
}

}  // namespace vexa::optimize::command
