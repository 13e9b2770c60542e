// The index of the files built into the program from internal/sdd/assets/instructions; the
// index itself is generated at build time.
#pragma once

#include <span>
#include <string_view>

namespace vexa::sdd::instructions_embed {

struct File {
  const char* name;  // relative to the instructions folder, e.g. "commands/plan.md"
  const char* start;
  const char* end;

  std::string_view content() const { return std::string_view(start, static_cast<size_t>(end - start)); }
};

// Every file, sorted by name.
std::span<const File> Files();

}  // namespace vexa::sdd::instructions_embed
