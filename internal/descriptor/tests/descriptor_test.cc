// The project descriptor: splitting and strict reading, the YAML that export writes reading back
// the same, the object-storage checks, the reference checks, and the conversions, above all that
// the export placeholder never becomes a secret's content.
#include <gtest/gtest.h>

#include "internal/descriptor/convert.h"
#include "internal/descriptor/document.h"
#include "internal/descriptor/validate.h"

namespace vexa::descriptor {
namespace {

namespace k = kinds::v1alpha1;

TEST(Parse, BlankDocumentsAndSeparatorsGiveNoDocuments) {
  for (const char* text : {"", "---\n\n---\n", "  \n---\n   \n"}) {
    auto docs = Parse(text);
    ASSERT_TRUE(docs.ok()) << docs.error().message();
    EXPECT_TRUE(docs->empty()) << text;
  }
}

TEST(Parse, ReadsEveryKindTypedAndKeepsOrder) {
  auto docs = Parse(
      "resource: Project\nresourceVersion: v1\nmetadata: {name: shop}\nspec: {regions: [a, b], organization: acme}\n"
      "---\nresource: Service\nresourceVersion: v1\nmetadata: {name: cart, region: b}\nspec:\n  image: r/p/i:1\n"
      "  labels: {team: x}\n"
      "---\nresource: Observability\nresourceVersion: v2\nspec: {}\n"
      "---\nresource: Observability\nresourceVersion: v1\nspec: {}\n");
  ASSERT_TRUE(docs.ok()) << docs.error().message();
  ASSERT_EQ(docs->size(), 4u);
  ASSERT_NE((*docs)[0].As<ProjectSpec>(), nullptr);
  EXPECT_EQ((*docs)[0].As<ProjectSpec>()->regions, (std::vector<std::string>{"a", "b"}));
  ASSERT_NE((*docs)[1].As<ServiceSpec>(), nullptr);
  EXPECT_EQ((*docs)[1].Region(), "b");
  EXPECT_EQ((*docs)[1].As<ServiceSpec>()->labels.at("team"), "x");
  EXPECT_NE((*docs)[2].As<v1beta1::PelmoObservabilitySpec>(), nullptr);
  EXPECT_NE((*docs)[3].As<v1alpha1::PelmoObservabilitySpec>(), nullptr);
}

TEST(Parse, RefusesWithTheDocumentsNumber) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"resourceVersion: v1\n", "document 1: 'resource' field is required"},
      {"resource: Service\n", "document 1: 'resourceVersion' field is required"},
      {"resource: Service\nresourceVersion: v3\n", "document 1: unsupported resourceVersion \"v3\", expected 'v1' or 'v2'"},
      {"resource: Pod\nresourceVersion: v1\n",
       "document 1: unknown resource type \"Pod\", expected one of: Project, Service, Route, Observability, "
       "NetworkPolicy, Broker, RoleBindings, ExternalSecret, ServiceConfig, Secret, ContainerRegistryConfig, "
       "ObjectStorage"},
      {"resource: ServiceConfig\nresourceVersion: v1\nmetadata: {name: c}\n---\nresource: Route\nresourceVersion: v1\n"
       "spec: {routes: [{prefix: /}]}\n",
       "document 2: metadata.name is required for Route"},
      {"resource: Service\nresourceVersion: v1\nmetadata: {name: s}\nspec: {image: x, imgae: y}\n",
       "document 1: error parsing Service spec: unknown field \"imgae\""},
      {"resource: Route\nresourceVersion: v1\nmetadata: {name: r}\nspec: {routes: [{prefx: /}]}\n",
       "document 1: error parsing Route spec: unknown field \"routes[0].prefx\""},
      {"resource: Service\nresourceVersion: v1\nresourceVersion: v2\n", ""},
  };
  for (const Case& c : cases) {
    auto docs = Parse(c.text);
    ASSERT_FALSE(docs.ok()) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(docs.error().message(), c.error);
    }
  }
}

// The service "cart" with these labels.
Document Cart(std::map<std::string, std::string> labels) {
  Document d;
  d.resource = "Service";
  d.resource_version = "v1";
  d.metadata = Metadata{"cart", "", {}};
  ServiceSpec s;
  s.image = "r/p/cart:1";
  s.labels = std::move(labels);
  d.spec = s;
  return d;
}

TEST(Marshal, WritesSortedKeysWithoutEmptyMembers_AndReadsBackTheSame) {
  auto yaml = Marshal(Cart({{"b", "2"}, {"a", "true"}}));
  ASSERT_TRUE(yaml.ok()) << yaml.error().message();
  EXPECT_EQ(*yaml,
            "metadata:\n  name: cart\nresource: Service\nresourceVersion: v1\nspec:\n  image: r/p/cart:1\n"
            "  labels:\n    a: \"true\"\n    b: \"2\"\n");
  auto back = Parse(*yaml);
  ASSERT_TRUE(back.ok()) << back.error().message();
  ASSERT_EQ(back->size(), 1u);
  auto again = Marshal((*back)[0]);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *yaml);
}

TEST(Marshal, KeysWithLongDigitRunsSortByValue) {
  auto yaml = Marshal(Cart({{"k20000000000000000000", "b"}, {"k10000000000000000000", "a"}, {"k3", "c"}}));
  ASSERT_TRUE(yaml.ok()) << yaml.error().message();
  EXPECT_EQ(*yaml,
            "metadata:\n  name: cart\nresource: Service\nresourceVersion: v1\nspec:\n  image: r/p/cart:1\n"
            "  labels:\n    k3: c\n    k10000000000000000000: a\n    k20000000000000000000: b\n");
}

// Members the program only carries keep their numbers as written, out to YAML and back.
TEST(Marshal, CarriedNumbersKeepTheirText) {
  Document d = Cart({});
  d.As<ServiceSpec>()->telemetry.text = R"({"sampling":0.100000000000000000000001,"big":123456789012345678901234567890})";
  auto yaml = Marshal(d);
  ASSERT_TRUE(yaml.ok()) << yaml.error().message();
  EXPECT_NE(yaml->find("  telemetry:\n    big: 123456789012345678901234567890\n"
                       "    sampling: 0.100000000000000000000001\n"),
            std::string::npos)
      << *yaml;
  auto back = Parse(*yaml);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ((*back)[0].As<ServiceSpec>()->telemetry.text,
            R"({"big":123456789012345678901234567890,"sampling":0.100000000000000000000001})");
}

TEST(Parse, YamlFaultsNameTheLineOfTheFileAndTheKey) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      // Bytes that are no text cannot become a JSON string: refused, never thrown.
      {"resource: Project\nresourceVersion: v1\nspec: {description: !!binary /w==}\n",
       "document 1: error parsing YAML: yaml: line 3: the !!binary value of \"spec.description\" is not UTF-8 "
       "text"},
      // Lines count from the top of the whole text, not of the document.
      {"resource: Project\nresourceVersion: v1\n---\nresource: Service\nresourceVersion: v1\nspec: {image: [x\n",
       "document 2: error parsing YAML: yaml: line 6: did not find expected ',' or ']'"},
      {"resource: Project\nresourceVersion: v1\n---\n# two\nresource: Service\nresource: Route\n",
       "document 2: error parsing YAML: yaml: unmarshal errors:\n  line 6: mapping key \"resource\" already defined "
       "at line 5"},
  };
  for (const Case& c : cases) {
    auto docs = Parse(c.text);
    ASSERT_FALSE(docs.ok()) << c.text;
    EXPECT_EQ(docs.error().message(), c.error);
  }
}

Document ObjectStorage(std::vector<BucketSpec> buckets) {
  Document d;
  d.resource = "ObjectStorage";
  d.resource_version = "v1";
  d.spec = ObjectStorageSpec{std::move(buckets), {}};
  return d;
}

BucketSpec Bucket(std::string name, std::string provider, std::optional<BucketCredentialsSpec> creds = {}) {
  BucketSpec b;
  b.name = std::move(name);
  b.provider = std::move(provider);
  b.bucket = "phys";
  if (b.provider == "s3") b.region = "eu-west-1";
  b.credentials = std::move(creds);
  return b;
}

BucketCredentialsSpec Creds(std::string type) {
  BucketCredentialsSpec c;
  c.type = std::move(type);
  return c;
}

TEST(Validate, ObjectStorageRules) {
  BucketCredentialsSpec staticBad = Creds("static");
  staticBad.access_key_id_secret = "nokey";
  BucketCredentialsSpec azureNative = Creds("native");
  azureNative.account_key_secret = "s/k";
  BucketCredentialsSpec s3Native = Creds("native");
  s3Native.account_name = "acct";
  BucketSpec noRegion = Bucket("b", "s3");
  noRegion.region.clear();
  struct Case {
    std::vector<BucketSpec> buckets;
    std::string error;  // empty: valid
  } cases[] = {
      {{Bucket("photos", "s3")}, ""},
      {{Bucket("photos", "gcs")}, ""},
      {{}, "validation failed:\n  [ObjectStorage] spec.buckets: at least one bucket is required"},
      {{Bucket(std::string(43, 'a'), "gcs")},
       "validation failed:\n  [ObjectStorage] spec.buckets[0].name: bucket name \"" + std::string(43, 'a') +
           "\" exceeds 42 characters"},
      {{Bucket("Photos", "gcs")},
       "validation failed:\n  [ObjectStorage] spec.buckets[0].name: bucket name \"Photos\" must consist of lower case "
       "alphanumeric characters or '-', and must start and end with an alphanumeric character"},
      {{Bucket("a", "gcs"), Bucket("a", "gcs")},
       "validation failed:\n  [ObjectStorage] spec.buckets[1].name: duplicate bucket name \"a\""},
      {{Bucket("a", "ftp")},
       "validation failed:\n  [ObjectStorage] spec.buckets[0].provider: unsupported provider \"ftp\", valid providers "
       "are: s3, gcs, azure-blob"},
      {{noRegion}, "validation failed:\n  [ObjectStorage] spec.buckets[0].region: required for s3 provider"},
      {{Bucket("a", "azure-blob")},
       "validation failed:\n  [ObjectStorage] spec.buckets[0].credentials: required for azure-blob provider"},
      {{Bucket("a", "azure-blob", Creds(""))},
       "validation failed:\n  [ObjectStorage] spec.buckets[0].credentials.type: required"},
      {{Bucket("a", "gcs", Creds("sas"))},
       "validation failed:\n  [ObjectStorage] spec.buckets[0].credentials.type: credential type \"sas\" is not valid "
       "for provider \"gcs\""},
      {{Bucket("a", "s3", staticBad)},
       "validation failed:\n  [ObjectStorage] spec.buckets[0].credentials.accessKeyIdSecret: must be in format "
       "'secret-name/key', got \"nokey\"\n  [ObjectStorage] spec.buckets[0].credentials.secretAccessKeySecret: "
       "required"},
      {{Bucket("a", "azure-blob", azureNative)},
       "validation failed:\n  [ObjectStorage] spec.buckets[0].credentials.accountName: required for native "
       "credentials on azure-blob\n  [ObjectStorage] spec.buckets[0].credentials.accountKeySecret: not allowed for "
       "native credentials"},
      {{Bucket("a", "s3", s3Native)},
       "validation failed:\n  [ObjectStorage] spec.buckets[0].credentials.accountName: only allowed for native "
       "credentials on azure-blob"},
  };
  for (const Case& c : cases) {
    auto r = Validate({ObjectStorage(c.buckets)});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Validate, ProjectFirstAndNamesRequired) {
  auto docs = Parse(
      "resource: Service\nresourceVersion: v1\nspec: {image: x}\n"
      "---\nresource: Project\nresourceVersion: v1\nmetadata: {name: p}\n");
  ASSERT_TRUE(docs.ok());
  auto r = Validate(*docs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "validation failed:\n  [Service] metadata.name: required\n  [Project \"p\"] resource: Project resource "
            "must be the first document in the descriptor");
}

TEST(ValidateReferences, NamesMissingSecretsAndServiceConfigs) {
  auto docs = Parse(
      "resource: Broker\nresourceVersion: v1\nspec: {type: kafka, kafka: {passwordSecret: pw/key, caCertSecret: ca}}\n"
      "---\nresource: ServiceConfig\nresourceVersion: v1\nmetadata: {name: declared}\n"
      "---\nresource: Service\nresourceVersion: v1\nmetadata: {name: a}\nspec: {image: x, serviceConfig: declared}\n"
      "---\nresource: Service\nresourceVersion: v1\nmetadata: {name: b}\nspec: {image: x, serviceConfig: missing}\n");
  ASSERT_TRUE(docs.ok()) << docs.error().message();
  auto secrets = ValidateSecrets(*docs, {"pw"});
  ASSERT_FALSE(secrets.ok());
  EXPECT_EQ(secrets.error().message(),
            "validation failed:\n  [Broker] spec.kafka.caCertSecret: secret \"ca\" does not exist in the project");
  EXPECT_TRUE(ValidateSecrets(*docs, {"pw", "ca"}).ok());
  auto configs = ValidateServiceConfigs(*docs, {});
  ASSERT_FALSE(configs.ok());
  EXPECT_EQ(configs.error().message(),
            "validation failed:\n  [Service \"b\"] spec.serviceConfig: service config \"missing\" does not exist in "
            "the descriptor or the project");
  EXPECT_TRUE(ValidateServiceConfigs(*docs, {"missing"}).ok());
}

TEST(SecretToCRD, PlaceholderKeepsTheStoredValueOrIsRefused) {
  const std::string ph(kNotExported);
  k::PelmoSecretSpec stored;
  stored.type = "generic";
  stored.data = {{"user", "u1"}, {"pass", "real"}};

  auto kept = SecretToCRD("db", PelmoSecretSpec{"generic", {{"user", "u2"}, {"pass", ph}}, {}}, &stored);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->data, (std::map<std::string, std::string>{{"user", "u2"}, {"pass", "real"}}));

  auto fresh = SecretToCRD("db", PelmoSecretSpec{"generic", {{"pass", ph}}, {}}, nullptr);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().message(),
            "secret \"db\": key \"pass\" holds the placeholder \"NOT EXPORTED\" written by export and the secret has "
            "no stored value to keep; set the real value before applying");

  auto newKey = SecretToCRD("db", PelmoSecretSpec{"generic", {{"token", ph}}, {}}, &stored);
  ASSERT_FALSE(newKey.ok());
  EXPECT_NE(newKey.error().message().find("key \"token\""), std::string::npos);
}

TEST(SecretToCRD, DockerRegistry_BuildsTheConfig_OrKeepsTheStoredOneForAPlaceholder) {
  auto built = SecretToCRD("reg", PelmoSecretSpec{"docker-registry", {{"server", "r.io"}, {"username", "u"}, {"password", "p"}}, {}},
                           nullptr);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->type, "kubernetes.io/dockerconfigjson");
  EXPECT_EQ(built->data.at(".dockerconfigjson"),
            R"({"auths":{"r.io":{"username":"u","password":"p","auth":"dTpw"}}})");

  PelmoSecretSpec exported = SecretFromCRD(*built);
  EXPECT_EQ(exported.type, "docker-registry");
  EXPECT_EQ(exported.data, (std::map<std::string, std::string>{{"server", "r.io"}, {"username", "u"},
                                                               {"password", std::string(kNotExported)}}));
  auto kept = SecretToCRD("reg", exported, &*built);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->data, built->data);
  EXPECT_FALSE(SecretToCRD("reg", exported, nullptr).ok());
}

TEST(Conversions, BrokerAndBucketReferences) {
  BrokerSpec kafka;
  kafka.type = "kafka";
  kafka.kafka = KafkaSASLSpec{"scram-sha-256", "a:1, b:2", "u", "pw/k", "ca", {}};
  auto b = BrokerToCRDSpec(kafka);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->kafka->servers, (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(b->kafka->auth_mechanism, "SCRAM-SHA-256");
  EXPECT_EQ(b->kafka->ca_cert_secret->key, "ca.crt");

  BrokerSpec pubsub;
  pubsub.type = "google-pubsub";
  pubsub.gcp_key = "{}";
  pubsub.google_pub_sub = GooglePubSubSpec{};
  EXPECT_EQ(BrokerToCRDSpec(pubsub).error().message(),
            "raw gcpKey is no longer supported; use googlePubSub.gcpKeySecret to reference a secret, or "
            "googlePubSub.workloadIdentity");

  BucketCredentialsSpec c = Creds("static");
  c.access_key_id_secret = "only-name";
  c.secret_access_key_secret = "s/k";
  auto bucket = ObjectStorageToCRDSpec(ObjectStorageSpec{{Bucket("b", "s3", c)}, {}});
  ASSERT_FALSE(bucket.ok());
  EXPECT_EQ(bucket.error().message(),
            "bucket \"b\": invalid credentials.accessKeyIdSecret: expected format 'secret-name/key', got \"only-name\"");
  EXPECT_EQ(SecretRefToSelector("").error().message(), "secret reference cannot be empty");
}

TEST(Export, ServiceWithoutContainersIsRefused_OthersWrittenWithoutSync) {
  k::PelmoService s;
  s.metadata.name = "cart";
  EXPECT_EQ(ServiceToDocument(s, "").error().message(), "service has no containers");
  s.spec.containers.push_back(k::PelmoContainer{"user-function", "img", {}, {}, {}});
  s.spec.service_config = k::LocalObjectReference{"conf", {}};
  s.spec.resource_sync = kinds::multiregionv1::ResourceSync{"regional", {}};
  auto d = ServiceToDocument(s, "eu");
  ASSERT_TRUE(d.ok());
  auto yaml = Marshal(*d);
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ(*yaml,
            "metadata:\n  name: cart\n  region: eu\nresource: Service\nresourceVersion: v1\nspec:\n  image: img\n"
            "  serviceConfig: conf\n");
}

}  // namespace
}  // namespace vexa::descriptor
