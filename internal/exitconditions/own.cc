// The project's own conditions: validation, the condition built from a description, and the
// state operations that add, edit, remove and approve them.
#include "internal/exitconditions/own.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/discovery/model/declared.h"
#include "internal/exitconditions/state.h"

namespace vexa::exitconditions {
namespace {

Error Invalid(const std::string& reason) {
  return Errorf("%w: %s", Error(kErrOwnInvalid), reason);
}

bool OneLine(std::string_view s) {
  while (!s.empty()) {
    text::DecodedRune r = text::DecodeRune(s);
    if (r.rune <= 31 || (r.rune >= 127 && r.rune <= 159)) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

bool WordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool WordChar(char c) { return WordStart(c) || (c >= '0' && c <= '9'); }

// Class or Class#method, as Maven's -Dtest names one test.
bool TestName(std::string_view name) {
  size_t hash = name.find('#');
  std::string_view cls = name.substr(0, hash);
  if (cls.empty() || cls.size() > 200 || !WordStart(cls[0])) return false;
  for (char c : cls.substr(1)) {
    if (!WordChar(c) && c != '.' && c != '$') return false;
  }
  if (hash == std::string_view::npos) return true;
  std::string_view method = name.substr(hash + 1);
  if (method.empty() || method.size() > 100 || !WordStart(method[0])) return false;
  return std::all_of(method.begin() + 1, method.end(), WordChar);
}

void Erase(std::vector<std::string>& list, const std::string& id) {
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

// The number of an id "PROJECT-<n>", when it reads as a decimal integer with room for one more.
std::optional<int64_t> OwnNumber(std::string_view id) {
  if (!id.starts_with(kOwnPrefix)) return std::nullopt;
  std::string_view rest = id.substr(kOwnPrefix.size());
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || (rest.front() == '-' && rest.size() == 1)) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  if (n == std::numeric_limits<int64_t>::max()) return std::nullopt;
  return n;
}

}  // namespace

Result<void> CheckOwn(const OwnCheck& check) {
  if (text::TrimSpace(check.sentence).empty() || check.sentence.size() > kMaxOwnSentence ||
      !OneLine(check.sentence)) {
    return Invalid(Sprintf("a condition is one sentence, on one line, of at most %d bytes",
                           static_cast<int>(kMaxOwnSentence)));
  }
  auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(kMaxOwnTimeout);
  if (static_cast<uint64_t>(check.timeout.count()) > static_cast<uint64_t>(limit.count())) {
    return Invalid(Sprintf("its time limit is at most %s", FormatDuration(limit)));
  }
  if (check.form == kOwnFormTest) {
    if (!TestName(check.test)) {
      return Invalid("a test is named as Maven's -Dtest names one: Class or Class#method");
    }
    return {};
  }
  if (check.form == kOwnFormCommand) {
    if (check.run.empty() || text::TrimSpace(check.run.front()).empty() ||
        check.run.size() > kMaxOwnArgs + 1) {
      return Invalid(Sprintf("a command names its program and at most %d arguments",
                             static_cast<int>(kMaxOwnArgs)));
    }
    auto args = discovery::model::CheckArgs(check.run);
    if (!args.ok()) return Invalid(args.error().message());
    return {};
  }
  if (check.form == kOwnFormSignoff) {
    if (check.timeout.count() != 0) return Invalid("a sign-off has no time limit");
    return {};
  }
  return Invalid(Sprintf("a condition is checked by a %s, a %s or a %s", kOwnFormCommand,
                         kOwnFormTest, kOwnFormSignoff));
}

EC OwnEC(const std::string& id, const OwnCheck& check) {
  EC ec;
  ec.id = id;
  ec.tier = kTierProduct;
  ec.dodType = "functional";
  ec.provenance = kProvDeveloper;
  ec.invariant = std::string(text::TrimSpace(check.sentence));
  ec.defaultLevel = kOnConfigurable;
  if (check.form == kOwnFormSignoff) {
    ec.autonomy = kAutonomySignoff;
    ec.pass = "a person signs it off";
    return ec;
  }
  ec.autonomy = kAutonomyAuto;
  ec.pass = "the command exits 0";
  ec.check = "own:" + id;
  if (check.form == kOwnFormCommand) {
    ec.auditor = AuditorSpec{check.run, {}, check.timeout, {}};
  } else if (check.form == kOwnFormTest) {
    ec.auditor = AuditorSpec{{"mvn", "-q", "test", "-Dtest=" + check.test}, {}, check.timeout, {}};
  }
  return ec;
}

OwnFormOf OwnForm(const EC& ec) {
  if (!ec.auditor) return {std::string(kOwnFormSignoff), {}, ""};
  const std::vector<std::string>& run = ec.auditor->run;
  if (run.size() == 4 && run[0] == "mvn" && run[1] == "-q" && run[2] == "test" &&
      run[3].starts_with("-Dtest=")) {
    return {std::string(kOwnFormTest), {}, run[3].substr(7)};
  }
  return {std::string(kOwnFormCommand), run, ""};
}

bool ProjectState::IsOwn(const std::string& id) const {
  if (!id.starts_with(kOwnPrefix)) return false;
  return std::any_of(developer.begin(), developer.end(),
                     [&](const EC& ec) { return ec.id == id; });
}

Result<std::string> ProjectState::AddOwn(const std::vector<EC>& library, const OwnCheck& check) {
  VEXA_CHECK(CheckOwn(check));
  if (developer.size() >= kMaxDeveloperConditions) {
    return Errorf("%w: %d", Error(kErrOwnTooMany), static_cast<int>(kMaxDeveloperConditions));
  }
  if (ownIssued == std::numeric_limits<int64_t>::max()) return Error(kErrOwnTooMany);
  int64_t number = ownIssued + 1;
  for (const std::vector<EC>* list : {&library, &std::as_const(developer), &std::as_const(generated)}) {
    for (const EC& ec : *list) {
      auto n = OwnNumber(ec.id);
      if (n && *n >= number) number = *n + 1;
    }
  }
  std::string id = Sprintf("%s%d", kOwnPrefix, number);
  ownIssued = number;
  developer.push_back(OwnEC(id, check));
  return id;
}

Result<void> ProjectState::EditOwn(const std::string& id, const OwnCheck& check) {
  if (!IsOwn(id)) return Errorf("%w: %s", Error(kErrNotOwn), id);
  VEXA_CHECK(CheckOwn(check));
  for (EC& ec : developer) {
    if (ec.id == id) ec = OwnEC(id, check);
  }
  Erase(signoffs, id);
  signoffRecords.erase(id);
  DropApproval(id);
  waivers.erase(id);
  return {};
}

Result<void> ProjectState::RemoveOwn(const std::string& id) {
  if (!IsOwn(id)) return Errorf("%w: %s", Error(kErrNotOwn), id);
  developer.erase(std::remove_if(developer.begin(), developer.end(),
                                 [&](const EC& ec) { return ec.id == id; }),
                  developer.end());
  Erase(signoffs, id);
  Erase(strikes, id);
  Erase(includes, id);
  signoffRecords.erase(id);
  shipTiers.erase(id);
  waivers.erase(id);
  DropApproval(id);
  return {};
}

Result<void> ProjectState::ApproveOwnCommand(const std::string& id, const std::string& seen) {
  if (!IsOwn(id)) return Errorf("%w: %s", Error(kErrNotOwn), id);
  const EC* found = nullptr;
  for (const auto* list : {&developer, &generated}) {
    for (const EC& ec : *list) {
      if (!found && ec.id == id && ec.auditor) found = &ec;
    }
  }
  if (!found) return Errorf("%w: %s", Error(kErrNoCommand), id);
  std::vector<std::string> run = found->auditor->run;
  // Only the current hash: the older one approves other command lines with the same text.
  if (seen != HashRun(run)) return Error(kErrCommandSeen);
  VEXA_CHECK(CheckCommand(run));
  ApproveAuditor(id, run);
  return {};
}

}  // namespace vexa::exitconditions
