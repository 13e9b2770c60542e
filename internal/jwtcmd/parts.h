// What the JWT key and keyset commands share: the algorithm listing, the generated-for label,
// the allowed-algorithm and refresh-interval checks, the keyset selector, and the checks over
// HTTPS of discovery documents and key set addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"

namespace vexa::jwtcmd {

// `list-algorithms` of both groups: the algorithm table in its order.
cli::Command listAlgorithmsCommand(command::Env& env);

// The label a secret made for a service's key carries, naming the secret itself.
inline constexpr const char* kGeneratedForLabel = "pelmo.dev/generated-for";

// Whether the region refused a create because the name is taken.
bool IsAlreadyExists(const Error& err);

// Every entry, trimmed, is empty or a known algorithm name.
Result<void> validateAllowedAlgorithms(const std::vector<std::string>& entries);
// The stored form of a --refresh-interval text ("30m" → "30m0s"); empty stays empty.
Result<std::string> parseRefreshInterval(const std::string& text);

// One keyset chosen by issuer or 1-based position.
struct keysetSelector {
  std::string issuer;
  int index = 0;

  Result<void> validate() const;
  // The 0-based position of the chosen keyset.
  Result<std::size_t> find(const std::vector<kinds::v1alpha1::PelmoServiceJwtKeySet>& keySets) const;
};

// The checks made before a keyset is stored: the issuer's discovery document and the key set it
// names, or a key set address. 15 seconds for each exchange, at most 10 redirects (http and
// https only), answers of at most 1 MiB.
Result<void> validateOIDCDiscovery(const std::string& issuer);
Result<std::size_t> fetchAndParseJWKS(const std::string& url);

// A command on one service whose options record has `addFlags`, `validate` (the pre-run) and
// `run(service)`.
template <class Opts>
cli::Command serviceCommand(command::Env& env, cli::CommandSpec spec) {
  auto o = std::make_shared<Opts>(env);
  spec.args = cli::ExactArgs(1);
  spec.pre_run = [o](cli::Command&, const cli::Args&) { return o->validate(); };
  spec.run = [o](cli::Command&, const cli::Args& args) { return o->run(args[0]); };
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  return cmd;
}

cli::Command generateKeysetCommand(command::Env& env);
cli::Command migrateJwksCommand(command::Env& env);

}  // namespace vexa::jwtcmd
