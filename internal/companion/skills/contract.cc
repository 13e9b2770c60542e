#include "internal/companion/skills/contract.h"

namespace vexa::companion::skills {

Error StopCause(std::string text) {
  return Error(std::move(text)).WithDetail(std::make_shared<StopCauseDetail>());
}

std::optional<std::string> StopCauseOf(const Error& err) {
  std::optional<std::string> out;
  err.Any([&](const Error::Node& n) {
    if (n.detail && dynamic_cast<const StopCauseDetail*>(n.detail.get()) != nullptr) {
      out = n.text;
      return true;
    }
    return false;
  });
  return out;
}

Ending stopped(const Context& ctx) {
  Ending e;
  e.state = "failed";
  e.outcome = "stopped";
  std::optional<Error> cause = Cause(ctx);
  std::optional<std::string> text = cause ? StopCauseOf(*cause) : std::nullopt;
  e.reason = text ? *text : "the console stopped";
  return e;
}

}  // namespace vexa::companion::skills
