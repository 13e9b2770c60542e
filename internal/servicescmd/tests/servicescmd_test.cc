// The service commands' steps that need no platform: the descriptor's document form and strict
// reading, deploy's flag checks and changes to a service, and the instance states of `get`.
#include <gtest/gtest.h>

#include <cstdio>

#include "internal/base/format.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"
#include "internal/printer/resources.h"
#include "internal/servicescmd/deploy.h"
#include "internal/servicescmd/descriptor.h"
#include "internal/servicescmd/parts.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::servicescmd {
namespace {

namespace k = kinds::v1alpha1;

k::PelmoService Service(const std::string& image = "acme/web:1") {
  k::PelmoService s;
  s.metadata.name = "cart";
  s.spec.containers.emplace_back();
  s.spec.containers.front().name = "user-function";
  s.spec.containers.front().image = image;
  return s;
}

TEST(Descriptor, BareServiceWritesNameImageAndAnEmptyWorkloadIdentity) {
  auto text = writeDescriptor(descriptorFromService(Service()));
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "name: cart\nservice:\n  image: acme/web:1\n  workloadIdentity: {}\n");
}

TEST(Descriptor, KeysComeOutSortedAndSequencesUnderTheirKey) {
  k::PelmoService s = Service();
  s.spec.containers.front().env.push_back(k::PelmoEnvVar{"B", "2", std::nullopt, {}});
  k::EnvVarSource from;
  from.secret_key_ref = k::SecretKeySelector{"creds", "user", {}};
  s.spec.containers.front().env.push_back(k::PelmoEnvVar{"A", "", from, {}});
  s.spec.labels = {{"team", "shop"}};
  s.spec.resources.emplace();
  s.spec.resources->runtime = k::Runtime{"embedded", {}};
  s.spec.resources->autoscaling = k::Autoscaling{2, 5, {}};
  s.spec.store_config.emplace();  // outside the descriptor
  auto text = writeDescriptor(descriptorFromService(s));
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text,
            "name: cart\n"
            "service:\n"
            "  env:\n"
            "  - name: B\n"
            "    value: \"2\"\n"
            "  - name: A\n"
            "    valueFrom:\n"
            "      secretKeyRef:\n"
            "        key: user\n"
            "        name: creds\n"
            "  image: acme/web:1\n"
            "  labels:\n"
            "    team: shop\n"
            "  resources:\n"
            "    autoscaling:\n"
            "      maxInstances: 5\n"
            "      minInstances: 2\n"
            "    runtime:\n"
            "      mode: embedded\n"
            "  workloadIdentity: {}\n");
  auto back = readDescriptor(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  k::PelmoService applied = Service("other:2");
  applyDescriptorToService(*back, applied);
  EXPECT_EQ(applied.spec.containers.front().env.size(), 2u);
  EXPECT_EQ(applied.spec.containers.front().image, "acme/web:1");
  EXPECT_EQ(applied.spec.containers.front().name, "user-function");
  EXPECT_EQ(applied.spec.resources->autoscaling->min_instances, 2);
  EXPECT_EQ(applied.spec.labels, s.spec.labels);
}

// Members carried through the edit (telemetry, TLS, mounts) keep their numbers as written, both
// when read from the edited text and when written out again.
TEST(ServiceDescriptor, CarriedNumbersKeepTheirText) {
  auto d = readDescriptor(
      "name: cart\nservice:\n  image: acme/web:1\n"
      "  telemetry: {sampling: 0.100000000000000000000001, budget: 123456789012345678901234567890}\n"
      "  volumeMounts:\n  - {name: v, size: 1.50}\n");
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->service.telemetry.text,
            R"({"sampling":0.100000000000000000000001,"budget":123456789012345678901234567890})");
  ASSERT_EQ(d->service.volume_mounts.size(), 1u);
  EXPECT_EQ(d->service.volume_mounts[0].text, R"({"name":"v","size":1.50})");
  auto text = writeDescriptor(*d);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_NE(text->find("    budget: 123456789012345678901234567890\n    sampling: 0.100000000000000000000001\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("size: 1.50"), std::string::npos) << *text;
}

TEST(Descriptor, StrictReadingRefusesUnknownAndRepeatedKeys) {
  struct Case {
    std::string doc;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"name: cart\nservice:\n  image: a\n  replicas: 3\n", "json: unknown field \"replicas\""},
      {"name: cart\nreplicas: 3\nservice:\n  image: a\n", "json: unknown field \"replicas\""},
      {"name: cart\nservice:\n  image: a\n  resources:\n    cpu: 2\n", "json: unknown field \"cpu\""},
      {"name: cart\nservice:\n  image: a\n  workloadIdentity:\n    aws:\n      role: x\n",
       "json: unknown field \"role\""},
      {"name: cart\nservice:\n  image: a\n  env:\n  - name: A\n    valu: 1\n", "json: unknown field \"valu\""},
  };
  for (const auto& c : cases) {
    auto r = readDescriptor(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    EXPECT_EQ(r.error().message(), c.error) << c.doc;
  }
  EXPECT_FALSE(readDescriptor("name: cart\nname: other\nservice:\n  image: a\n").ok());
}

TEST(Descriptor, SaveChecksNameImageAndRuntimeMode) {
  struct Case {
    std::string doc;
    std::string expectedName;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"name: cart\nservice:\n  image: a:1\n", "", ""},
      {"service:\n  image: a:1\n", "", "service must have a name, please set the name field"},
      {"name: other\nservice:\n  image: a:1\n", "cart", "cannot change the name of the service"},
      {"name: cart\nservice:\n  image: a:1\n", "cart", ""},
      {"name: cart\nservice: {}\n", "", "invalid service descriptor: service.image is required"},
      {"name: cart\nservice:\n  image: a:1\n  resources:\n    runtime: {}\n", "",
       "invalid service descriptor: if service.runtime.mode is specified it as to be either sidecar or embedded"},
      {"name: cart\nservice:\n  image: a:1\n  resources:\n    runtime:\n      mode: sidecar\n", "", ""},
      {"name: cart\nservice:\n  image: App\n", "", "The following container image name is not valid:\n\nApp\n\n"},
  };
  for (const auto& c : cases) {
    auto d = readDescriptor(c.doc);
    ASSERT_TRUE(d.ok()) << c.doc << d.error().message();
    auto r = validateDescriptor(*d, c.expectedName);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.doc << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.doc;
      EXPECT_EQ(r.error().message(), c.error) << c.doc;
    }
  }
}

TEST(Descriptor, AnAbsentKeyClearsItsFieldOnUpdate) {
  k::PelmoService s = Service();
  s.spec.containers.front().env.push_back(k::PelmoEnvVar{"A", "1", std::nullopt, {}});
  s.spec.labels = {{"a", "b"}};
  s.spec.workload_identity.emplace();
  s.spec.workload_identity->gcp = k::GcpWorkloadIdentity{"sa@x", {}};
  s.spec.paused = true;
  auto d = readDescriptor("name: cart\nservice:\n  image: acme/web:2\n");
  ASSERT_TRUE(d.ok());
  applyDescriptorToService(*d, s);
  EXPECT_TRUE(s.spec.containers.front().env.empty());
  EXPECT_TRUE(s.spec.labels.empty());
  EXPECT_FALSE(s.spec.workload_identity->gcp);
  EXPECT_TRUE(s.spec.paused);  // outside the descriptor
}

std::string Validate(deployServiceOptions& o, std::string* printed = nullptr) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  auto r = o.doValidate(out);
  std::fclose(out);
  if (printed != nullptr) *printed = std::string(buf, len);
  std::free(buf);
  return r.ok() ? "" : r.error().message();
}

TEST(DeployValidate, CollectsEveryProblemUnderOneHeader) {
  command::Env env;
  struct Case {
    int min, max;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const std::string h = "invalid environment variables in options\n";
  const std::vector<Case> cases = {
      {0,
       11,
       {},
       h + "\t\nmin instances must be greater than or equal to 1\t\nmax instances must be less than or equal to 10"},
      {-1, 2, {}, ""},
      {5, 2, {}, h + "\t\nmin instances must not be greater than max instances"},
      {11, -1, {}, h + "\t\nmin instances must be less than or equal to 10"},
      {-1, 0, {}, h + "\t\nmax instances must be greater than or equal to 1"},
      {-1,
       -1,
       {{"1BAD", "x"}},
       h + "\t\nInvalid variable name: 1BAD (NOTE: It cannot start with a digit, and should contain only alphanumeric "
           "and underscore characters)"},
      {-1,
       -1,
       {{"as_x", "x"}},
       h + "\t\nInvalid variable name: as_x (NOTE: It cannot start with the system reserved prefix \"AS_\" (case "
           "insensitive)"},
  };
  for (const auto& c : cases) {
    deployServiceOptions o(env);
    o.minInstances = c.min;
    o.maxInstances = c.max;
    o.envMap = c.env;
    EXPECT_EQ(Validate(o), c.error) << c.min << " " << c.max;
  }
  deployServiceOptions both(env);
  both.withNoStore = true;
  both.withStoreName = "s";
  EXPECT_EQ(Validate(both), h + "\t\n--with-no-store and --with-store are mutually exclusive");
}

TEST(DeployValidate, ListsTheVariablesItDeploysWith) {
  command::Env env;
  deployServiceOptions o(env);
  o.envMap = {{"A", "1"}, {"B", "two words"}};
  o.secretEnvMap = {{"PASS", "creds/pass"}};
  std::string printed;
  EXPECT_EQ(Validate(o, &printed), "");
  EXPECT_EQ(printed,
            "Deploying with environment variable(s):\n  A=1\n  B=two words\n"
            "Deploying with secret environment variable(s):\n  PASS=creds/pass\n");
}

TEST(ApplyServiceOpts, ChangesOnlyWhatTheFlagsSay) {
  command::Env env;
  deployServiceOptions o(env);
  k::PelmoService s = Service();
  k::EnvVarSource from;
  from.secret_key_ref = k::SecretKeySelector{"creds", "a", {}};
  s.spec.containers.front().env.push_back(k::PelmoEnvVar{"A", "", from, {}});
  s.spec.containers.front().env.push_back(k::PelmoEnvVar{"B", "b", std::nullopt, {}});
  o.envMap = {{"A", "1"}};
  o.secretEnvMap = {{"B", "s/k"}};
  o.maxInstances = 4;
  ASSERT_TRUE(applyServiceOpts(o, s, "").ok());
  const auto& env0 = s.spec.containers.front().env;
  ASSERT_EQ(env0.size(), 2u);
  EXPECT_EQ(env0[0].value, "1");
  EXPECT_FALSE(env0[0].value_from);
  EXPECT_EQ(env0[1].value, "");
  EXPECT_EQ(env0[1].value_from->secret_key_ref->name, "s");
  EXPECT_EQ(env0[1].value_from->secret_key_ref->key, "k");
  EXPECT_EQ(s.spec.containers.front().image, "acme/web:1");
  EXPECT_EQ(s.spec.resources->autoscaling->max_instances, 4);
  EXPECT_FALSE(s.spec.resources->autoscaling->min_instances);

  const std::string bad =
      "Invalid secret-env format. The correct format is MY_VAR1=secret-name/key1,MY_VAR2=secret-name/key2";
  for (const char* ref : {"creds", "s/k/x"}) {
    deployServiceOptions w(env);
    w.secretEnvMap = {{"A", ref}};
    auto r = applyServiceOpts(w, s, "");
    ASSERT_FALSE(r.ok()) << ref;
    EXPECT_EQ(r.error().message(), bad);
  }
}

TEST(ServiceNames, ArgumentCheckRefusesBeforeAnyCall) {
  cli::Command cmd;
  auto check = [&](cli::Args args) {
    auto r = validateServiceNameArgument(cmd, args);
    return r.ok() ? std::string() : r.error().message();
  };
  EXPECT_EQ(check({}), "please specify a service name");
  EXPECT_EQ(check({"a", "b"}), "unexpected argument after service name: b");
  EXPECT_EQ(check({"cart"}), "");
  EXPECT_EQ(check({"My-Service"}),
            "Vexa service name: label must consist of lower case alphanumeric characters or '-', and must start and "
            "end with an alphanumeric character");
  EXPECT_EQ(check({std::string(64, 'a')}), "Vexa service name: max length of label is 63 characters");
}

TEST(TransformContainerStateMsg, NamesTheUsersSecret) {
  printer::ContainerState state;
  state.waiting = printer::ContainerState::Reasoned{"CreateContainerConfigError",
                                                    "couldn't find key DB_USER in Secret proj-123/as-db-creds"};
  transformContainerStateMsg(state);
  EXPECT_EQ(state.waiting->message, "couldn't find key DB_USER in Secret db-creds");
  printer::ContainerState other;
  other.waiting = printer::ContainerState::Reasoned{"x", "image pull failed"};
  transformContainerStateMsg(other);
  EXPECT_EQ(other.waiting->message, "image pull failed");
}

client::region::Pod Pod(const std::string& name, const std::string& hash, const std::string& statuses) {
  client::region::Pod p;
  p.metadata.name = name;
  if (!hash.empty()) p.metadata.labels["pod-template-hash"] = hash;
  p.metadata.creation_timestamp = UnixTime{1700000000, 0};
  p.status.unknown.push_back({"containerStatuses", statuses});
  return p;
}

TEST(ServiceStates, OneStatePerUserContainerWithItsInstanceId) {
  client::region::PodList pods;
  pods.items.push_back(Pod("cart-7d9f8-abcde", "7d9f8",
                           R"([{"name":"user-function","state":{"waiting":{"reason":"R",)"
                           R"("message":"couldn't find key K in Secret ns/as-creds"}}},)"
                           R"({"name":"proxy","state":{"running":{}}},)"
                           R"({"name":"pelmo-embedded","state":{"running":{"startedAt":"2024-01-01T00:00:00Z"}}}])"));
  auto states = serviceStates(pods);
  ASSERT_TRUE(states.ok()) << states.error().message();
  ASSERT_EQ(states->size(), 2u);
  EXPECT_EQ((*states)[0].InstanceID, "7d9f8-abcde");
  EXPECT_EQ((*states)[0].ContainerState->waiting->message, "couldn't find key K in Secret creds");
  EXPECT_TRUE((*states)[1].ContainerState->runningStartedAt);

  client::region::PodList bad;
  bad.items.push_back(Pod("cart7d9f8abcde", "7d9f8", "[]"));
  auto r = serviceStates(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "name of pod 'cart7d9f8abcde' is not in the expected format");
}

}  // namespace
}  // namespace vexa::servicescmd
