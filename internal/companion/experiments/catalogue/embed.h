// The technique files linked into the program, as a generated index of names and bytes.
#pragma once

#include <span>

namespace vexa::companion::experiments::catalogue::embed {

struct File {
  const char* name;
  const char* start;
  const char* end;
};

// Sorted by name.
std::span<const File> Files();

}  // namespace vexa::companion::experiments::catalogue::embed
