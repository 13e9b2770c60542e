// The flags the optimisation listings share: the page pair --offset/--limit, --search, --order,
// --archived, and list-valued filters taking several values, comma-separated or repeated, with
// the two checks such values get before a listing asks its service for anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/cli/flags.h"

namespace vexa::optimize::command {

inline constexpr std::string_view kLimitHelp =
    "Number of entries on the page to print, at most 100. With --offset alone, the page holds 50";

// The value of a list-valued flag: every occurrence appended to the caller's text after a
// comma, as typed.
class ListValue : public cli::Value {
 public:
  explicit ListValue(std::string* target) : target_(target) {}
  Result<void> Set(std::string_view text) override;
  std::string String() const override { return target_ ? *target_ : std::string(); }
  const char* Type() const override { return "strings"; }

 private:
  std::string* target_;
};

void PageFlagsWith(cli::Command& cmd, int64_t* offset, int64_t* limit,
                   std::string_view limit_help);
void SearchFlag(cli::Command& cmd, std::string* target, std::string_view noun);
void OrderFlag(cli::Command& cmd, std::string* target);
// Given bare, --archived means "true".
void ArchivedFlag(cli::Command& cmd, std::string* target, std::string_view noun);
void ListFlag(cli::Command& cmd, std::string* target, std::string_view name,
              std::string_view help);

// The most distinct entries a list value may name.
inline constexpr int kMostListValues = 8;
// "%s=%s names an empty entry" for an empty piece between, before or after commas.
Result<void> NoEmptyEntry(std::string_view flag, std::string_view value);
// NoEmptyEntry, then at most kMostListValues distinct trimmed entries.
Result<void> MostListValues(std::string_view flag, std::string_view value);

}  // namespace vexa::optimize::command
