// Conditions a project writes for itself: one sentence, checked by a command, a Maven test or
// a person's sign-off, kept in the state's own list under ids "PROJECT-<n>" that are never
// handed out twice.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/exitconditions/model.h"

namespace vexa::exitconditions {

inline constexpr ErrorId kErrOwnInvalid{"the condition is not well formed"};
inline constexpr ErrorId kErrNotOwn{"the condition is not one the project wrote for itself"};
inline constexpr ErrorId kErrOwnTooMany{"the project has as many conditions of its own as it may"};
inline constexpr ErrorId kErrNoCommand{
    "the condition runs no command, so there is nothing to approve"};
inline constexpr ErrorId kErrCommandSeen{
    "the command has changed since it was shown; read it again before approving"};

inline constexpr std::string_view kOwnPrefix = "PROJECT-";
inline constexpr size_t kMaxOwnSentence = 500;
inline constexpr size_t kMaxOwnArgs = 32;
inline constexpr size_t kMaxDeveloperConditions = 200;
inline constexpr std::chrono::minutes kMaxOwnTimeout{10};

inline constexpr std::string_view kOwnFormCommand = "command";
inline constexpr std::string_view kOwnFormTest = "test";
inline constexpr std::string_view kOwnFormSignoff = "signoff";

struct OwnCheck {
  std::string sentence;
  std::string form;              // "command", "test" or "signoff"
  std::vector<std::string> run;  // command form: program and arguments
  std::string test;              // test form: Class or Class#method
  std::chrono::nanoseconds timeout{0};
};

// The first rule the description breaks, as kErrOwnInvalid with the reason.
Result<void> CheckOwn(const OwnCheck& check);
// The condition for a description.
EC OwnEC(const std::string& id, const OwnCheck& check);

struct OwnFormOf {
  std::string form;
  std::vector<std::string> run;
  std::string test;
};
// The form a condition was written in, read back from its auditor.
OwnFormOf OwnForm(const EC& ec);

}  // namespace vexa::exitconditions
