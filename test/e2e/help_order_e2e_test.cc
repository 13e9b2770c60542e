// Help as a user reads it: every group lists its commands in the order they were laid out for
// it, which tells how they follow one another, rather than by name. Hidden and deprecated
// commands stay out of the listing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

// The command names under "Available Commands:", in the order shown.
std::vector<std::string> ListedCommands(const std::string& help) {
  std::vector<std::string> names;
  size_t at = help.find("\nAvailable Commands:\n");
  if (at == std::string::npos) return names;
  std::istringstream in(help.substr(at + 21));
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    names.push_back(name);
  }
  return names;
}

using Names = std::vector<std::string>;

TEST(HelpOrder, EveryGroupListsItsCommandsInTheirOwnOrder) {
  Home home;
  struct Case {
    std::vector<std::string> group;
    Names listed;
  };
  const std::vector<Case> cases = {
      {{},
       {"completion", "version", "docs", "auth", "organizations", "regions", "projects", "roles", "config",
        "docker", "secrets", "service-configs", "services", "models", "logs", "routes", "container-registry",
        "local", "code", "specify", "mcp", "optimize", "help"}},
      {{"auth"}, {"login", "logout", "current-login", "use-token", "tokens", "container-registry", "signup"}},
      {{"auth", "container-registry"}, {"configure", "install-helper", "credentials", "clear-cached-token"}},
      {{"container-registry"}, {"list-images", "list-tags", "delete-image", "list", "push", "print"}},
      {{"auth", "tokens"}, {"list", "revoke", "create"}},
      {{"organizations"},
       {"invitations", "list", "get", "role-bindings", "roles", "auth", "identity-providers", "stores", "config"}},
      {{"organizations", "invitations"}, {"create", "list", "cancel"}},
      {{"organizations", "role-bindings"}, {"list", "add", "delete"}},
      {{"organizations", "roles"}, {"list", "get", "export", "create", "update", "delete"}},
      {{"organizations", "auth"}, {"list", "add", "update", "remove", "show", "test"}},
      {{"organizations", "identity-providers"}, {"list", "add", "update", "remove", "show"}},
      {{"organizations", "config"}, {"list", "get", "set", "remove"}},
      {{"projects"},
       {"new", "delete", "get", "list", "config", "hostnames", "instance-types", "tokens", "open", "observability",
        "network-policy", "update", "regions", "settings", "apply", "export"}},
      {{"projects", "config"}, {"set", "unset", "get"}},
      {{"projects", "config", "get"}, {"broker", "object-storage"}},
      {{"projects", "hostnames"}, {"add", "update", "list", "remove"}},
      {{"projects", "tokens"}, {"list", "create", "revoke"}},
      {{"projects", "regions"}, {"add", "set-primary", "remove", "list", "workload-identity-info"}},
      {{"projects", "settings"}, {"down-region", "bring-up-region"}},
      {{"roles"}, {"list", "list-bindings", "add-binding", "delete-binding", "invitations"}},
      {{"roles", "invitations"}, {"invite-user", "list", "delete"}},
      {{"config"},
       {"current-context", "use-context", "rename-context", "set", "get", "clear", "list", "list-contexts",
        "delete-context", "get-project", "get-organization", "clear-cache"}},
      {{"service-configs"}, {"list", "delete", "get", "create"}},
      {{"secrets"}, {"list", "delete", "get", "create", "external"}},
      {{"secrets", "create"}, {"generic", "tls-ca", "symmetric", "asymmetric", "tls"}},
      {{"secrets", "external"}, {"info", "get", "list", "delete", "create", "update"}},
      {{"secrets", "external", "update"}, {"aws", "azure", "gcp"}},
      {{"services", "jwts"}, {"add", "remove", "list", "update", "generate", "list-algorithms"}},
      {{"services", "jwks"}, {"list", "add", "remove", "update", "generate", "migrate", "list-algorithms"}},
      {{"services"},
       {"list", "connectivity", "get", "deploy", "edit", "apply", "export", "restart", "expose", "unexpose",
        "delete", "restore", "pause", "resume", "set-config", "remove-config", "logging", "jwts", "jwks", "proxy",
        "components", "views", "ledger", "data"}},
      {{"services", "components"},
       {"list", "list-interactions", "list-timers", "agents", "entities", "workflows", "consumers", "get-watermark",
        "check-progress"}},
      {{"services", "components", "agents", "instances"}, {"list", "describe", "suspend", "resume", "terminate"}},
      {{"services", "components", "entities"},
       {"list-ids", "list-events", "get-state", "delete-snapshot", "force-snapshot"}},
      {{"services", "components", "workflows"},
       {"get", "terminate", "suspend", "resume", "list-ids", "list-events", "get-state", "delete-snapshot",
        "force-snapshot"}},
      {{"services", "data"}, {"export", "import", "list-tasks", "get-task", "watch-task", "cancel-task"}},
      {{"services", "logging"}, {"set-level", "unset-level", "list"}},
      {{"services", "views"}, {"list", "describe", "get-state", "drop", "query"}},
      {{"services", "ledger", "records"}, {"list", "get"}},
      {{"local"}, {"console", "start", "stop", "remote", "services"}},
      {{"local", "remote"}, {"add", "remove", "list"}},
      {{"local", "services"}, {"list", "connectivity", "components", "views", "ledger", "run", "stop"}},
      {{"code"}, {"init", "token", "context-update", "check"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.group;
    args.push_back("--help");
    ProcessRun r = RunVexa(home, args);
    std::string name = "vexa";
    for (const auto& word : c.group) name += " " + word;
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_EQ(ListedCommands(r.out), c.listed) << name << "\n" << r.out;
  }
}

// Completion offers a group's commands in the same order as its help.
TEST(HelpOrder, CompletionFollowsTheSameOrder) {
  Home home;
  ProcessRun r = RunVexa(home, {"__complete", "projects", "tokens", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("list\t", 0), 0u) << r.out;
  size_t list = r.out.find("list\t"), create = r.out.find("create\t"), revoke = r.out.find("revoke\t");
  EXPECT_LT(list, create) << r.out;
  EXPECT_LT(create, revoke) << r.out;
}

}  // namespace
}  // namespace vexa::e2e
