// How the probes' result records write their parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_writer.h"

namespace vexa::discovery::probe::write_impl {

// A list member, left out when the list is empty.
inline void List(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.Key(key).BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

}  // namespace vexa::discovery::probe::write_impl
