// The companion's reads of the optimisation services, made in process: the words of an
// optimisation command map through a fixed table onto one GET of one service.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/companion/tokenomics/kit/kit.h"
#include "internal/optimizeenv/optimizeenv.h"

namespace vexa::companion::optimize {

using Logf = std::function<void(const std::string& line)>;

// The longest answer a read takes in, and the longest failure text it keeps.
inline constexpr int64_t kMaxAnswer = 32 << 20;
inline constexpr int64_t kMaxErrorBody = 64 << 10;

// The read function the areas share: refuses at once while the optimisation services are off,
// and logs every failed read with its duration.
tokenomics::kit::Read NewRead(bool enabled, optimizeenv::Reader reader, Logf logf);

// One read: the request the words map to, sent under a 60-second limit.
Result<std::string> get(const Context& ctx, const optimizeenv::Reader& reader,
                        const std::vector<std::string>& words);

struct Request {
  std::string surface;
  std::string path;
  std::map<std::string, std::string> query;
};
Result<Request> requestFor(const std::vector<std::string>& words);

struct Parsed {
  std::vector<std::string> operands;
  std::map<std::string, std::string> flags;
};
// `flags` maps flag names to query parameters (empty: the flag sends none).
Result<Parsed> parse(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& flags);

}  // namespace vexa::companion::optimize
