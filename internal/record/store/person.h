// Who acted on an idea, and how the acting person and the calling system are found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::record::store {

// The console daemon's own login; never a person's.
inline constexpr std::string_view kDaemonLogin = "vexa-daemon";

// A person (or agent, or the daemon) as the record writes it: {"login","source"}. The e-mail
// address is known while the program runs and never written.
struct Person {
  std::string login;
  std::string source;  // "vexa-login", "git", "agent" or "daemon"
  std::string email;

  // Whether this is the person named `login`: never for an agent or the daemon, nor for an
  // empty name; else when the name is the login or the e-mail address.
  bool Is(std::string_view name) const;
  bool operator==(const Person&) const = default;
};

// The acting person in the project at `root`: the platform `login` (source "vexa-login", with
// git's user.email beside it) when given, else git's user.email (source "git"), else none.
// "vexa-daemon" counts as no name. Git runs through the safe runner; outside any repository
// the user's global user.email is read; when git cannot run, there is no e-mail.
std::optional<Person> Who(const std::string& root, std::string_view login);

// The calling system's id in a process environment ("NAME=value" entries): the first
// non-empty "x-vexa-system-id" header among the header lines ("name: value") of
// VEXA_GATEWAY_HEADERS, else of ANTHROPIC_CUSTOM_HEADERS. Variable and header names are
// compared without letter case. Empty when there is none.
std::string CallerFromEnv(const std::vector<std::string>& env);

}  // namespace vexa::record::store
