// The acting person from the platform login or git, and the calling system from the gateway
// headers an agent's environment carries.
#include "internal/record/store/person.h"

#include <chrono>

#include "internal/base/context.h"
#include "internal/base/text.h"
#include "internal/process/git.h"

namespace vexa::record::store {
namespace person_impl {

constexpr auto kGitWait = std::chrono::seconds(20);

// Git's user e-mail for the project; outside any repository, the user's global one, which
// is what git itself would answer there.
std::string GitEmail(const std::string& root) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), kGitWait);
  std::string email;
  auto out = process::Git(ctx, root, {"config", "--get", "user.email"});
  if (out.ok()) {
    email = *out;
  } else if (Is(out.error(), process::kErrNoRepository)) {
    auto global = process::GitOutsideProject(ctx, {"config", "--global", "--get", "user.email"}, {});
    if (global.ok() && global->status.Success()) email = global->out;
  }
  cancel();
  return std::string(text::TrimSpace(email));
}

// The value of the variable `name` (any letter case), first entry first.
std::optional<std::string> Lookup(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (text::EqualFoldASCII(std::string_view(entry).substr(0, eq), name)) {
      return entry.substr(eq + 1);
    }
  }
  return std::nullopt;
}

}  // namespace person_impl

bool Person::Is(std::string_view name) const {
  if (source == "daemon" || source == "agent" || name.empty()) return false;
  return name == login || name == email;
}

std::optional<Person> Who(const std::string& root, std::string_view login) {
  std::string email = person_impl::GitEmail(root);
  if (email == kDaemonLogin) email.clear();
  if (login == kDaemonLogin) login = {};
  if (!login.empty()) return Person{std::string(login), "vexa-login", email};
  if (!email.empty()) return Person{email, "git", email};
  return std::nullopt;
}

std::string CallerFromEnv(const std::vector<std::string>& env) {
  for (std::string_view var : {"VEXA_GATEWAY_HEADERS", "ANTHROPIC_CUSTOM_HEADERS"}) {
    auto headers = person_impl::Lookup(env, var);
    if (!headers) continue;
    for (const auto& line : text::Split(*headers, "\n")) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string_view name = text::TrimSpace(std::string_view(line).substr(0, colon));
      std::string_view value = text::TrimSpace(std::string_view(line).substr(colon + 1));
      if (text::EqualFoldASCII(name, "x-vexa-system-id") && !value.empty()) {
        return std::string(value);
      }
    }
  }
  return "";
}

}  // namespace vexa::record::store
