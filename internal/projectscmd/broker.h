// A project's message broker as the `projects config ... broker` flags describe it: references to
// secrets ("secret-name/key"), the Kafka SASL checks and the configuration of each service.
#pragma once

#include <optional>
#include <string>

#include "internal/base/result.h"
#include "operators/deployment/api/pelmo/v1alpha1/broker.h"

namespace vexa::projectscmd {

// "name/key" split at the first "/" (the key may hold more); both parts must be non-empty.
Result<kinds::v1alpha1::SecretKeySelector> secretKeySelectorFromRef(const std::string& ref);
// A reference without "/" names the secret alone and takes `defaultKey`.
Result<kinds::v1alpha1::SecretKeySelector> secretKeySelectorFromNameAndDefaultKey(const std::string& ref,
                                                                                  const std::string& defaultKey);

// The flags of `projects config set broker`.
struct BrokerFlags {
  std::string brokerService;
  std::string gcpKeySecret;
  std::string gcpProjectID;
  bool workloadIdentity = false;
  std::string brokerAuth;
  std::string brokerBootstrapServers;
  std::string brokerUser;
  std::string brokerPasswordSecret;
  std::string brokerCaCertSecret;
  std::string gcpKeyFile;
  std::string gcpKey;
  std::string brokerConfigFile;
  std::string eventHubsConnectionStringSecret;
  std::string eventHubsSasTokenSecret;
  std::string eventHubsEndpoint;
  std::string eventHubsContainerName;
  std::string workloadIdentityFQNS;
};

// The configuration of the chosen service; the other two stay empty.
struct BuiltBroker {
  std::string type;
  std::optional<kinds::v1alpha1::GooglePubSubConfig> googlePubSub;
  std::optional<kinds::v1alpha1::KafkaConfig> kafka;
  std::optional<kinds::v1alpha1::AzureEventHubsConfig> azureEventHubs;
};

// The Kafka SASL checks that need no region: the four settings, the mechanism, every bootstrap
// entry's host and port, and the password reference's form.
Result<void> validateKafkaSaslFlags(const BrokerFlags& flags);
// Builds the chosen service's configuration from the flags alone.
Result<BuiltBroker> buildBrokerSpec(const BrokerFlags& flags);

}  // namespace vexa::projectscmd
