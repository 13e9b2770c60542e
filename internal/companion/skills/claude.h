// Claude Code as a run engine: begin starts it in its one-prompt stream-JSON mode on the
// project, and the session follows its output to the end and says how the run ended.
#pragma once

#include <memory>
#include <string>

#include "internal/companion/engine/engine.h"
#include "internal/companion/skills/contract.h"

namespace vexa::companion::skills {

class ClaudeCodeEngine : public RunEngine, public engine::ClaudeCode {
 public:
  Result<std::unique_ptr<Session>> begin(const Context& ctx, const SessionInput& in) override;
  std::string headersVar() const override { return "ANTHROPIC_CUSTOM_HEADERS"; }
  std::string name() const override { return "claude-code"; }
  Reach reach() const override;
  std::string version() const override { return {}; }
};

// The prompt of a run: "/" and the skill, then a blank and the trimmed description when it
// is not blank.
std::string claudePrompt(std::string_view skill, std::string_view description);

// The last `n` characters (code points) of `s`.
std::string_view lastRunes(std::string_view s, size_t n);

// How long the output of an exited agent is still read (a descendant may hold it open).
inline constexpr std::chrono::seconds kOutputGrace{5};

}  // namespace vexa::companion::skills
