// `vexa projects config`: the get, set and unset branches and their `broker` commands, which
// show, write and remove the message broker of a project's region. Everything the flags alone
// decide is checked before the project or any region is asked.
#include "internal/projectscmd/broker.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/resource_opts.h"
#include "internal/descriptor/convert.h"
#include "internal/printer/printer.h"
#include "internal/projectscmd/parts.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::projectscmd {

namespace k = kinds::v1alpha1;

// The flags name an empty reference by its form, where a descriptor says it is empty.
Result<k::SecretKeySelector> secretKeySelectorFromRef(const std::string& ref) {
  if (ref.empty()) return Errorf("expected format 'secret-name/key', got %q", ref);
  return descriptor::SecretRefToSelector(ref);
}

Result<k::SecretKeySelector> secretKeySelectorFromNameAndDefaultKey(const std::string& ref,
                                                                    const std::string& defaultKey) {
  if (ref.empty()) return k::SecretKeySelector{ref, defaultKey, {}};
  return descriptor::SecretRefToSelectorWithDefault(ref, defaultKey);
}

namespace broker_detail {

std::string WithoutBlanks(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch != ' ') out += ch;
  }
  return out;
}

// "[a 1 2]": the parts of one bootstrap entry as the messages show them.
std::string Bracketed(const std::vector<std::string>& parts) { return "[" + text::Join(parts, " ") + "]"; }

bool IsDecimal(const std::string& s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

}  // namespace broker_detail

Result<void> validateKafkaSaslFlags(const BrokerFlags& f) {
  namespace d = broker_detail;
  std::string servers = d::WithoutBlanks(f.brokerBootstrapServers);
  std::vector<std::string> missing;
  bool anyGiven = false;
  auto note = [&](const std::string& value, const char* flag) {
    if (value.empty()) {
      missing.emplace_back(flag);
    } else {
      anyGiven = true;
    }
  };
  note(f.brokerAuth, "--broker-auth");
  note(servers, "--broker-bootstrap-servers");
  note(f.brokerUser, "--broker-user");
  note(f.brokerPasswordSecret, "--broker-password-secret");
  if (!missing.empty()) {
    if (anyGiven || !f.brokerCaCertSecret.empty()) {
      return Errorf("missing %s for Kafka SASL auth", text::Join(missing, " "));
    }
    return Errorf("you need to provide either --broker-config-file or SASL auth settings %s", text::Join(missing, " "));
  }
  if (f.brokerAuth != "scram-sha-256" && f.brokerAuth != "scram-sha-512" && f.brokerAuth != "plain") {
    return Errorf("--broker-auth supported types are scram-sha-256, scram-sha-512, plain. Invalid value specified: %s",
                  f.brokerAuth);
  }
  for (const std::string& entry : text::Split(servers, ",")) {
    std::vector<std::string> parts = text::Split(entry, ":");
    if (parts.size() != 2) return Errorf("invalid <hostname:port> format for  %s", d::Bracketed(parts));
    if (parts[0].empty()) return Errorf("invalid hostname %s", parts[0]);
    if (!d::IsDecimal(parts[1])) return Errorf("invalid port format for  %s", d::Bracketed(parts));
    // Long digit strings are out of range too, without overflowing a conversion.
    std::string_view digits = parts[1];
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    bool inRange = !negative && (digits.size() < 5 || (digits.size() == 5 && digits <= "65535"));
    if (negative && digits == "0") inRange = true;
    if (!inRange) {
      return Errorf("invalid port number for  %s, it must be in the range 0 to 65535", d::Bracketed(parts));
    }
  }
  if (text::Split(f.brokerPasswordSecret, "/").size() != 2) {
    return Error("incorrect --broker-password-secret syntax. It needs to be in the format '<secret-name>/<data-key>'");
  }
  return Ok();
}

Result<BuiltBroker> buildBrokerSpec(const BrokerFlags& f) {
  BuiltBroker out;
  out.type = f.brokerService;
  if (f.brokerService == "google-pubsub") {
    if (!f.gcpKeyFile.empty() || !f.gcpKey.empty()) {
      return Error("--gcp-key and --gcp-key-file are no longer supported; create a secret with 'vexa secrets create "
                   "generic' and use --gcp-key-secret, or use --workload-identity");
    }
    if (f.workloadIdentity && !f.gcpKeySecret.empty()) {
      return Error("--workload-identity and --gcp-key-secret are mutually exclusive");
    }
    if (!f.workloadIdentity && f.gcpKeySecret.empty()) {
      return Error("either --gcp-key-secret or --workload-identity must be specified for google-pubsub");
    }
    k::GooglePubSubConfig g;
    g.gcp_project_id = f.gcpProjectID;
    g.workload_identity = f.workloadIdentity;
    if (!f.gcpKeySecret.empty()) {
      auto sel = secretKeySelectorFromRef(f.gcpKeySecret);
      if (!sel.ok()) return Errorf("invalid --gcp-key-secret: %w", sel.error());
      g.gcp_key_secret = std::move(*sel);
    }
    out.googlePubSub = std::move(g);
    return out;
  }
  if (f.brokerService == "kafka") {
    if (!f.brokerConfigFile.empty()) return Error("--broker-config-file is no longer supported; use SASL auth flags instead");
    VEXA_CHECK(validateKafkaSaslFlags(f));
    k::KafkaConfig kc;
    kc.servers = text::Split(broker_detail::WithoutBlanks(f.brokerBootstrapServers), ",");
    kc.auth_mechanism = text::ToUpper(f.brokerAuth);
    kc.username = f.brokerUser;
    auto password = secretKeySelectorFromRef(f.brokerPasswordSecret);
    if (!password.ok()) return Errorf("invalid password secret: %w", password.error());
    kc.password_secret = std::move(*password);
    if (!f.brokerCaCertSecret.empty()) {
      auto ca = secretKeySelectorFromNameAndDefaultKey(f.brokerCaCertSecret, "ca.crt");
      if (!ca.ok()) return Errorf("invalid CA cert secret: %w", ca.error());
      kc.ca_cert_secret = std::move(*ca);
    }
    out.kafka = std::move(kc);
    return out;
  }
  if (f.brokerService == "eventhubs") {
    if (!f.workloadIdentityFQNS.empty() && !f.eventHubsConnectionStringSecret.empty()) {
      return Error("--workload-identity-fqns and --event-hubs-connection-string-secret are mutually exclusive");
    }
    k::AzureEventHubsConfig e;
    if (!f.workloadIdentityFQNS.empty()) {
      e.workload_identity = k::EventHubsWorkloadIdentity{f.workloadIdentityFQNS, {}};
    } else {
      if (f.eventHubsConnectionStringSecret.empty()) {
        return Error("either --event-hubs-connection-string-secret or --workload-identity-fqns must be specified for "
                     "eventhubs");
      }
      auto sel = secretKeySelectorFromRef(f.eventHubsConnectionStringSecret);
      if (!sel.ok()) return Errorf("invalid --event-hubs-connection-string-secret: %w", sel.error());
      e.connection_string_secret = std::move(*sel);
    }
    if (!f.eventHubsSasTokenSecret.empty()) {
      auto sel = secretKeySelectorFromRef(f.eventHubsSasTokenSecret);
      if (!sel.ok()) return Errorf("invalid --event-hubs-checkpoint-store-sas-token-secret: %w", sel.error());
      e.checkpoint_store_sas_token_secret = std::move(*sel);
    }
    if (f.eventHubsEndpoint.empty()) return Error("--event-hubs-checkpoint-store-endpoint is required");
    if (f.eventHubsContainerName.empty()) return Error("--event-hubs-checkpoint-store-container-name is required");
    e.checkpoint_store_endpoint = f.eventHubsEndpoint;
    e.checkpoint_store_container_name = f.eventHubsContainerName;
    out.azureEventHubs = std::move(e);
    return out;
  }
  return Errorf("unsupported broker service: %q, valid types are [%s, %s, %s]", f.brokerService, "google-pubsub",
                "kafka", "eventhubs");
}

namespace broker_detail {

using command::Region;

// Reads one secret in every region of the project, in order; the first region that lacks it or
// holds it in another form ends the check.
Result<void> checkSecretInRegions(command::multiRegionResourceOpts& o, const std::string& name,
                                  const std::function<Result<void>(const k::PelmoSecret&, const std::string&)>& check) {
  for (const Region& r : o.allRegions) {
    std::string realm = command::RegionRealm(r);
    VEXA_TRY(auto k8s, command::regionK8sClient(o.env(), o.projectName, r));
    auto secret = k8s->GetPelmoSecret(name);
    if (!secret.ok()) {
      if (client::region::IsNotFound(secret.error())) return Errorf("secret %s not found in region %s", name, realm);
      return secret.error();
    }
    VEXA_CHECK(check(*secret, realm));
  }
  return Ok();
}

Result<void> validateGenericSecret(command::multiRegionResourceOpts& o, const std::string& name, const std::string& key) {
  return checkSecretInRegions(o, name, [&](const k::PelmoSecret& s, const std::string& realm) -> Result<void> {
    if (s.spec.type != "generic") {
      return Errorf("secret %s in region %s needs to be a 'generic' secret. You can check the secret type with the "
                    "command `vexa secret list `",
                    name, realm);
    }
    if (s.spec.data.find(key) == s.spec.data.end()) {
      return Errorf("secret %s in region %s does not contain key %s", name, realm, key);
    }
    return Ok();
  });
}

Result<void> validateTLSCaSecret(command::multiRegionResourceOpts& o, const std::string& name) {
  return checkSecretInRegions(o, name, [&](const k::PelmoSecret& s, const std::string& realm) -> Result<void> {
    if (s.spec.type != "tls-ca") {
      return Errorf("secret %s in region %s needs to be a 'tls-ca' secret. You can check the secret type with the "
                    "command `vexa secret list `",
                    name, realm);
    }
    return Ok();
  });
}

struct setBrokerOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  BrokerFlags flags;
  std::string description;
  BuiltBroker built;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.String(&flags.brokerService, "broker-service", "",
             "The type of the broker service, one of: [google-pubsub, kafka]. Required.")
        .Required();
    f.String(&description, "description", "", "The description of the broker setting.");
    f.String(&flags.gcpKeySecret, "gcp-key-secret", "",
             "GCP key secret in format '<secret-name>/<data-key>'. Mutually exclusive with --workload-identity.");
    f.String(&flags.gcpProjectID, "gcp-project-id", "",
             "GCP project ID override. Only needed when Pub/Sub topics are in a different GCP project.");
    f.Bool(&flags.workloadIdentity, "workload-identity", false,
           "Use workload identity authentication (google-pubsub or eventhubs).");
    f.String(&flags.brokerAuth, "broker-auth", "",
             "Select the Kafka authentication mechanism. Supported types are scram-sha-256, scram-sha-512, plain.");
    f.String(&flags.brokerBootstrapServers, "broker-bootstrap-servers", "",
             "Kafka bootstrap servers separated by commas. Each server is in the format 'hostname:port'.");
    f.String(&flags.brokerUser, "broker-user", "", "Kafka username.");
    f.String(&flags.brokerPasswordSecret, "broker-password-secret", "",
             "The Kafka password secret in format '<secret-name>/<data-key>'. NOTE: The secret can be generated by "
             "the command 'vexa secrets create generic'");
    f.String(&flags.brokerCaCertSecret, "broker-ca-cert-secret", "",
             "The Kafka CA cert secret in format '<secret-name>/<data-key>' or just '<secret-name>' (defaults key to "
             "'ca.crt'). NOTE: The secret can be generated by the command 'vexa secrets create tls-ca'");
    f.String(&flags.gcpKeyFile, "gcp-key-file", "", "(Deprecated) Use --gcp-key-secret instead.").Hidden();
    f.String(&flags.gcpKey, "gcp-key", "", "(Deprecated) Use --gcp-key-secret instead.").Hidden();
    f.String(&flags.brokerConfigFile, "broker-config-file", "",
             "(Deprecated) The broker configuration file is no longer supported.")
        .Hidden();
    f.String(&flags.eventHubsConnectionStringSecret, "event-hubs-connection-string-secret", "",
             "The Azure Event Hubs connection string secret in format '<secret-name>/<data-key>'. Mutually "
             "exclusive with --workload-identity-fqns.")
        .Hidden();
    f.String(&flags.eventHubsSasTokenSecret, "event-hubs-checkpoint-store-sas-token-secret", "",
             "The Azure Event Hubs checkpoint store's SAS token secret in format '<secret-name>/<data-key>'.")
        .Hidden();
    f.String(&flags.eventHubsEndpoint, "event-hubs-checkpoint-store-endpoint", "",
             "The Azure Event Hubs checkpoint store's endpoint, such as "
             "https://mystorageaccount.blob.core.windows.net")
        .Hidden();
    f.String(&flags.eventHubsContainerName, "event-hubs-checkpoint-store-container-name", "",
             "The Azure Event Hubs checkpoint store's container-name")
        .Hidden();
    f.String(&flags.workloadIdentityFQNS, "workload-identity-fqns", "",
             "Event Hubs fully qualified namespace for workload identity authentication (e.g. "
             "mynamespace.servicebus.windows.net). Mutually exclusive with --event-hubs-connection-string-secret.")
        .Hidden();
  }

  // The flags are judged first, so that a mistake in them costs no call; a missing
  // --broker-service is left to the parser's required-flag check.
  Result<void> validate(cli::Command& cmd, const cli::Args& args) {
    if (!flags.brokerService.empty()) {
      VEXA_TRY(built, buildBrokerSpec(flags));
    }
    return singleRegionResourceOpts::validate(cmd, args);
  }

  Result<void> run() {
    if (built.kafka) {
      auto password = text::Split(flags.brokerPasswordSecret, "/");
      VEXA_CHECK(validateGenericSecret(*this, password[0], password[1]));
      if (!flags.brokerCaCertSecret.empty()) {
        std::string caName = flags.brokerCaCertSecret.substr(0, flags.brokerCaCertSecret.find('/'));
        VEXA_CHECK(validateTLSCaSecret(*this, caName));
      }
    }
    VEXA_TRY(auto print, env().Print());
    VEXA_TRY(auto k8s, getK8sClient());
    auto existing = k8s->GetPelmoBroker("default");
    if (!existing.ok() && !client::region::IsNotFound(existing.error())) return existing.error();
    if (!existing.ok()) {
      k::PelmoBroker b;
      b.metadata.name = "default";
      b.metadata.namespace_ = k8s->Namespace();
      b.spec.type = built.type;
      b.spec.description = description;
      b.spec.google_pub_sub = built.googlePubSub;
      b.spec.kafka = built.kafka;
      b.spec.azure_event_hubs = built.azureEventHubs;
      initResourceSync(&b);
      VEXA_CHECK(k8s->CreatePelmoBroker(b));
    } else {
      k::PelmoBroker& b = *existing;
      b.spec.type = built.type;
      b.spec.description = description;
      b.spec.google_pub_sub = built.googlePubSub;
      b.spec.kafka = built.kafka;
      b.spec.azure_event_hubs = built.azureEventHubs;
      VEXA_CHECK(validateAndUpdateResourceSync(&b));
      VEXA_CHECK(k8s->UpdatePelmoBroker(b));
    }
    print->Infof("Broker configuration set.");
    return Ok();
  }
};

// `get broker` and `unset broker`: in each addressed region, the note `missing` (with the
// region's short name) when there is no broker, else `found` with it.
cli::Command brokerInRegionsCommand(
    command::Env& env, std::string shortHelp, std::string missing,
    std::function<Result<void>(command::allRegionsResourceOpts&, client::region::ConfiguredK8sClient&,
                               printer::Printer&, k::PelmoBroker&)>
        found) {
  auto o = std::make_shared<command::allRegionsResourceOpts>(env);
  cli::Command cmd({
      .use = "broker",
      .short_help = std::move(shortHelp),
      .pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); },
      .run = [o, missing, found](cli::Command&, const cli::Args&) -> Result<void> {
        VEXA_TRY(auto print, o->env().Print());
        return o->withK8sClient([&](client::region::ConfiguredK8sClient& k8s) -> Result<void> {
          auto broker = k8s.GetPelmoBroker("default");
          if (!broker.ok()) {
            if (!client::region::IsNotFound(broker.error())) return broker.error();
            print->Infof(missing, o->regionID);
            return Ok();
          }
          return found(*o, k8s, *print, *broker);
        });
      },
  });
  o->addFlags(cmd.Flags());
  return cmd;
}

cli::Command getBrokerCommand(command::Env& env) {
  return brokerInRegionsCommand(env, "Display broker configuration.", "A broker is not configured in region %s.",
                                [](command::allRegionsResourceOpts&, client::region::ConfiguredK8sClient&,
                                   printer::Printer& print, k::PelmoBroker& broker) {
                                  return print.Object(printer::Output::Record(broker));
                                });
}

cli::Command unsetBrokerCommand(command::Env& env) {
  return brokerInRegionsCommand(env, "Unset the broker.", "No broker configuration found in region %s.",
                                [](command::allRegionsResourceOpts& o, client::region::ConfiguredK8sClient& k8s,
                                   printer::Printer& print, k::PelmoBroker& broker) -> Result<void> {
                                  VEXA_CHECK(o.validateAllRegionsResourceSync(&broker, "delete"));
                                  VEXA_CHECK(k8s.DeletePelmoBroker("default"));
                                  print.Infof("Broker configuration unset.");
                                  return Ok();
                                });
}

cli::Command setBrokerCommand(command::Env& env) {
  auto o = std::make_shared<setBrokerOpts>(env);
  cli::Command cmd({
      .use = "broker",
      .short_help = "Set the broker.",
      .pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); },
      .run = [o](cli::Command&, const cli::Args&) { return o->run(); },
  });
  o->addFlags(cmd.Flags());
  return cmd;
}

}  // namespace broker_detail

cli::Command configProjectCommands(command::Env& env) {
  namespace d = broker_detail;
  cli::Command group({
      .use = "config",
      .short_help = "Manage project configs.",
      .long_help = "\nThe `vexa projects config` commands display and modify project configuration.",
  });
  cli::Command set({
      .use = "set",
      .short_help = "Set project resources.",
      .long_help = "`vexa projects config set _resource_` sets the configuration of a project resource, and `vexa "
                   "projects config unset _resource_` removes it. The selected service may need further flags.\n\n"
                   "--broker-service selects the broker service, one of google-pubsub, kafka.\n"
                   "--gcp-key and --gcp-key-file are no longer supported: create a secret and use --gcp-key-secret.",
  });
  set.keep_children_order = true;
  set.AddCommand(d::setBrokerCommand(env));
  set.AddCommand(setObjectStorageCommand(env));
  cli::Command unset({.use = "unset", .short_help = "Unset project resources."});
  unset.keep_children_order = true;
  unset.AddCommand(d::unsetBrokerCommand(env));
  unset.AddCommand(unsetObjectStorageCommand(env));
  cli::Command get({
      .use = "get",
      .short_help = "Display project config information.",
      .long_help = "`vexa projects config get _resource_` displays the configuration of one project resource.",
  });
  get.keep_children_order = true;
  get.AddCommand(d::getBrokerCommand(env));
  get.AddCommand(getObjectStorageCommand(env));
  group.keep_children_order = true;
  group.AddCommand(std::move(set));
  group.AddCommand(std::move(unset));
  group.AddCommand(std::move(get));
  return group;
}

}  // namespace vexa::projectscmd
