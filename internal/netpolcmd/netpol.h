// The `projects network-policy` group (alias `netpol`): the project's one network policy,
// "default", which says what traffic may enter and leave the project's services. It is read and
// changed, never created or deleted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"
#include "operators/deployment/api/pelmo/v1alpha1/settings.h"

namespace vexa::netpolcmd {

cli::Command networkPolicyCommand(command::Env& env);

// One --port value: "8080", "8080/UDP", "8080-8090", "8080-8090/SCTP" or a port name such as
// "vexa-service".
Result<kinds::v1alpha1::PelmoNetworkPolicyPort> parseNetworkPolicyPort(std::string_view value);
// One --from or --to value: "service:NAME[@PROJECT_ID]", "project:PROJECT_ID" or
// "cidr:CIDR[,EXCEPT...]".
Result<kinds::v1alpha1::PelmoNetworkPolicyPeer> parseNetworkPolicyPeer(std::string_view value);
// The 1-based INDEX argument as a 0-based position.
Result<int64_t> parseNetworkPolicyRuleIndex(std::string_view value);

}  // namespace vexa::netpolcmd
