// The observability commands' pure parts: what each change keeps and replaces per scope, the
// header and URL checks, the remove match, the default-delta note, and the descriptor reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/command/env.h"
#include "internal/observabilitycmd/observability.h"
#include "internal/observabilitycmd/options.h"
#include "operators/deployment/api/pelmo/multiregionv1/members.h"

namespace vexa::observabilitycmd {
namespace {

using kinds::multiregionv1::ToJSON;

std::string JSON(const Spec& s) {
  auto j = ToJSON(s);
  EXPECT_TRUE(j.ok());
  return j.ok() ? *j : "";
}

Spec Parse(std::string_view yaml) {
  auto s = parseObservabilitySpec(yaml);
  EXPECT_TRUE(s.ok()) << s.error().message();
  return s.ok() ? *s : Spec{};
}

// Everything set: a change's effect shows as the difference from this.
constexpr std::string_view kRich = R"(
exporters:
- otlp: {endpoint: d}
metrics:
- otlp: {endpoint: m}
traces:
- otlp: {endpoint: t}
logs:
- otlp: {endpoint: l}
traceSampling: {probabilistic: {percentage: "10"}}
runtimeLogs: {minSeverity: warn}
logLevel: info
resourceSync: {mode: regional}
)";

otlpOpts Otlp(std::string endpoint) {
  otlpOpts o;
  o.endpoint = std::move(endpoint);
  EXPECT_TRUE(o.validate(observabilityScope::kMetrics).ok());
  return o;
}

Result<Spec> Apply(const specChange& change, Spec spec) { return change(spec); }

TEST(ObservabilityChanges, ScopeTable_ReplacesOnlyWhatEachCommandOwns) {
  struct Case {
    std::string name;
    specChange change;
    std::string want;
  };
  auto set = [](observabilityScope s) { return exporterChange(Otlp("n"), s, exporterAction::kSet); };
  const std::string tail =
      R"(,"traceSampling":{"probabilistic":{"percentage":"10"}},"runtimeLogs":{"minSeverity":"warn"},)"
      R"("logLevel":"info","resourceSync":{"mode":"regional"}})";
  const std::vector<Case> cases = {
      {"set default drops everything else", set(observabilityScope::kDefault),
       R"({"exporters":[{"otlp":{"endpoint":"n","tls":{}}}]})"},
      {"set metrics", set(observabilityScope::kMetrics),
       R"({"exporters":[{"otlp":{"endpoint":"d"}}],"metrics":[{"otlp":{"endpoint":"n","tls":{}}}],)"
       R"("traces":[{"otlp":{"endpoint":"t"}}],"logs":[{"otlp":{"endpoint":"l"}}])" +
           tail},
      {"set traces keeps the sampling", set(observabilityScope::kTraces),
       R"({"exporters":[{"otlp":{"endpoint":"d"}}],"metrics":[{"otlp":{"endpoint":"m"}}],)"
       R"("traces":[{"otlp":{"endpoint":"n","tls":{}}}],"logs":[{"otlp":{"endpoint":"l"}}])" +
           tail},
      {"add logs appends", exporterChange(Otlp("n"), observabilityScope::kLogs, exporterAction::kAdd),
       R"({"exporters":[{"otlp":{"endpoint":"d"}}],"metrics":[{"otlp":{"endpoint":"m"}}],)"
       R"("traces":[{"otlp":{"endpoint":"t"}}],"logs":[{"otlp":{"endpoint":"l"}},{"otlp":{"endpoint":"n","tls":{}}}])" +
           tail},
      {"unset default", [](Spec& s) -> Result<Spec> { return unsetScope(s, observabilityScope::kDefault); }, "{}"},
      {"unset traces keeps the sampling",
       [](Spec& s) -> Result<Spec> { return unsetScope(s, observabilityScope::kTraces); },
       R"({"exporters":[{"otlp":{"endpoint":"d"}}],"metrics":[{"otlp":{"endpoint":"m"}}],)"
       R"("logs":[{"otlp":{"endpoint":"l"}}])" +
           tail},
      {"runtime logs default removes the member",
       [](Spec& s) -> Result<Spec> { return withRuntimeLogs(s, "default"); },
       R"({"exporters":[{"otlp":{"endpoint":"d"}}],"metrics":[{"otlp":{"endpoint":"m"}}],)"
       R"("traces":[{"otlp":{"endpoint":"t"}}],"logs":[{"otlp":{"endpoint":"l"}}],)"
       R"("traceSampling":{"probabilistic":{"percentage":"10"}},"logLevel":"info","resourceSync":{"mode":"regional"}})"},
      {"sampling is stored as typed", [](Spec& s) -> Result<Spec> { return withSamplingPercentage(s, "abc"); },
       R"({"exporters":[{"otlp":{"endpoint":"d"}}],"metrics":[{"otlp":{"endpoint":"m"}}],)"
       R"("traces":[{"otlp":{"endpoint":"t"}}],"logs":[{"otlp":{"endpoint":"l"}}],)"
       R"("traceSampling":{"probabilistic":{"percentage":"abc"}},"runtimeLogs":{"minSeverity":"warn"},)"
       R"("logLevel":"info","resourceSync":{"mode":"regional"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Apply(c.change, Parse(kRich));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(JSON(*got), c.want);
  }
  EXPECT_EQ(JSON(pelmoConsoleSpec()), R"({"exporters":[{"pelmoConsole":{}}]})");
}

TEST(ObservabilityChanges, Remove_DropsEveryExactMatchOfItsKindOnly) {
  Spec spec = Parse(R"(
exporters:
- otlpHttp: {endpointBaseUrl: U}
- otlpHttp: {endpointUrl: U}
- otlpHttp: {endpointBaseUrl: U/}
- otlpHttp: {endpointBaseUrl: u}
- otlp: {endpoint: U}
traces:
- otlp: {endpoint: E}
- googleCloud: {serviceAccountKeySecret: {name: E}}
metrics:
- otlp: {endpoint: E}
)");
  otlpHTTPOpts http;
  http.endpointBaseURL = "U";
  auto removed = Apply(exporterChange(http, observabilityScope::kDefault, exporterAction::kRemove), spec);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(JSON(*removed),
            R"({"exporters":[{"otlpHttp":{"endpointBaseUrl":"U/"}},{"otlpHttp":{"endpointBaseUrl":"u"}},)"
            R"({"otlp":{"endpoint":"U"}}],"metrics":[{"otlp":{"endpoint":"E"}}],)"
            R"("traces":[{"otlp":{"endpoint":"E"}},{"googleCloud":{"serviceAccountKeySecret":{"name":"E"}}}]})");

  // Another endpoint and another kind stay; the change still succeeds.
  auto none = Apply(exporterChange(Otlp("X"), observabilityScope::kTraces, exporterAction::kRemove), *removed);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->traces.size(), 2u);

  // The last entry of a list goes and the list is left out.
  auto last = Apply(exporterChange(Otlp("E"), observabilityScope::kMetrics, exporterAction::kRemove), *none);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(JSON(*last).find("metrics"), std::string::npos);

  googleCloudOpts gc;
  gc.serviceAccountKeySecret = "E";
  auto byName = Apply(exporterChange(gc, observabilityScope::kTraces, exporterAction::kRemove), *last);
  ASSERT_TRUE(byName.ok());
  ASSERT_EQ(byName->traces.size(), 1u);
  EXPECT_TRUE(byName->traces[0].otlp.has_value());
}

TEST(ObservabilityChanges, AddTwice_StoresTwoEqualEntriesThatOneRemoveTakes) {
  Spec spec;
  auto add = exporterChange(Otlp("e"), observabilityScope::kMetrics, exporterAction::kAdd);
  spec = *Apply(add, spec);
  spec = *Apply(add, spec);
  ASSERT_EQ(spec.metrics.size(), 2u);
  EXPECT_EQ(JSON(spec), R"({"metrics":[{"otlp":{"endpoint":"e","tls":{}}},{"otlp":{"endpoint":"e","tls":{}}}]})");
  spec = *Apply(exporterChange(Otlp("e"), observabilityScope::kMetrics, exporterAction::kRemove), spec);
  EXPECT_EQ(JSON(spec), "{}");
}

TEST(ObservabilityOptions, Headers_ParsedAtTheFirstEqualsAndSlash) {
  observabilityHeaderOpts h;
  h.rawHeaderValues = {"A=b=c", "E=", "R=1", "R=2"};
  h.rawHeaderSecrets = {"X=sec/key/more"};
  ASSERT_TRUE(h.validate().ok());
  std::vector<k::Header> got = h.toConfig();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].name + "=" + got[0].value, "A=b=c");
  EXPECT_EQ(got[1].name + "=" + got[1].value, "E=");
  EXPECT_EQ(got[2].name + "=" + got[2].value, "R=2");
  ASSERT_TRUE(got[3].value_from && got[3].value_from->secret_key_ref);
  EXPECT_EQ(got[3].value_from->secret_key_ref->name, "sec");
  EXPECT_EQ(got[3].value_from->secret_key_ref->key, "key/more");
}

TEST(ObservabilityOptions, Headers_EveryProblemInOneErrorValuesFirst) {
  observabilityHeaderOpts h;
  h.rawHeaderValues = {"ok=1", "A"};
  h.rawHeaderSecrets = {"X=sec", "Y"};
  auto r = h.validate();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Invalid entries in options\n"
            "\tInvalid key pair - header values must be an '=' separated pair, for example, My-Header=somevalue: 'A'\n"
            "\tInvalid header secret key reference - secret must be the secret name and secret key separated by a "
            "'/': 'sec'\n"
            "\tInvalid key pair - header secret values must be an '=' separated pair, eg "
            "My-Header=some-secret/some-key: 'Y'\n");
}

TEST(ObservabilityOptions, KindChecks_InOrderPerScope) {
  struct Case {
    std::string name;
    std::function<Result<void>()> check;
    std::string want;  // empty: accepted
  };
  auto http = [](std::string base, std::string url, std::string encoding, std::string temporality,
                 observabilityScope scope) {
    return [=]() {
      otlpHTTPOpts o;
      o.endpointBaseURL = base;
      o.endpointURL = url;
      o.encoding = encoding;
      o.temporality.metricsTemporality = temporality;
      return o.validate(scope);
    };
  };
  const auto M = observabilityScope::kMetrics;
  const std::string both = "either --endpoint-base-url or --endpoint-url must be specified, but not both";
  const std::vector<Case> cases = {
      {"both URLs", http("a", "b", "", "", M), both},
      {"neither URL", http("", "", "", "", M), both},
      {"default scope needs the base", http("", "", "", "", observabilityScope::kDefault),
       "--endpoint-base-url is required"},
      {"encoding case counts", http("a", "", "JSON", "", M), "unsupported encoding, must be json or proto: JSON"},
      {"temporality case counts", http("a", "", "json", "Delta", M),
       "unsupported metrics temporality, must be cumulative or delta: Delta"},
      {"full URL alone", http("", "b", "proto", "delta", M), ""},
      {"otlp endpoint", [] { return otlpOpts{}.validate(M); }, "--endpoint is required"},
      {"splunk order",
       [] {
         splunkHecOpts o;
         o.endpoint = "e";
         o.tokenSecretKey = "k";
         return o.validate(M);
       },
       "--token-secret-name is required"},
      {"splunk key",
       [] {
         splunkHecOpts o;
         o.tokenSecretName = "n";
         return o.validate(M);
       },
       "--token-secret-key is required"},
      {"google cloud", [] { return googleCloudOpts{}.validate(M); }, "--service-account-key-secret is required"},
      {"azure", [] { return azureMonitorOpts{}.validate(M); }, "--connection-string is required"},
      {"prometheus", [] { return prometheusRemoteWriteOpts{}.validate(M); }, "--endpoint is required"},
      {"sampling", [] { return validateSamplingPercentage(""); }, "--probabilistic-sampling-percentage is required"},
      {"severity empty", [] { return validateMinSeverity(""); }, "--min-severity is required"},
      {"severity case counts", [] { return validateMinSeverity("WARN"); },
       "--min-severity must be one of: none, error, warn, info, debug, default"},
      {"severity default", [] { return validateMinSeverity("default"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.check();
    EXPECT_EQ(r.ok() ? "" : r.error().message(), c.want);
  }
}

TEST(ObservabilityOptions, TlsAndSplunk_AlwaysWrittenMembers) {
  splunkHecOpts s;
  s.tokenSecretName = "n";
  s.tokenSecretKey = "k";
  s.endpoint = "e";
  s.tls.insecure = true;
  s.tls.clientCertSecret = "c";
  auto j = ToJSON(s.toConfig());
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(*j, R"({"tokenSecret":{"name":"n","key":"k"},"endpoint":"e","tls":{"insecure":true,"clientCertSecret":{"name":"c"}}})");
}

TEST(ObservabilityNote, PrintedOnlyWhenTheChangeBringsDeltaDefaultsAndMetricsTogether) {
  Spec delta = Parse("exporters:\n- otlp: {endpoint: d, metricsTemporality: delta}\n");
  Spec both = Parse("exporters:\n- otlp: {endpoint: d, metricsTemporality: delta}\nmetrics:\n- otlp: {endpoint: m}\n");
  Spec httpBoth =
      Parse("exporters:\n- otlpHttp: {endpointBaseUrl: d, metricsTemporality: delta}\nmetrics:\n- otlp: {endpoint: m}\n");
  Spec cumulative = Parse("exporters:\n- otlp: {endpoint: d, metricsTemporality: cumulative}\nmetrics:\n- otlp: {}\n");
  EXPECT_FALSE(defaultDeltaNote(delta, both).empty());
  EXPECT_FALSE(defaultDeltaNote(Spec{}, httpBoth).empty());
  EXPECT_TRUE(defaultDeltaNote(both, both).empty());
  EXPECT_TRUE(defaultDeltaNote(both, delta).empty());
  EXPECT_TRUE(defaultDeltaNote(Spec{}, cumulative).empty());
}

TEST(ObservabilityDescriptor, NothingToRead_IsRefused) {
  for (std::string_view text : {"", "  \n\n ", "# only a comment\n", "---\n", "~\n"}) {
    SCOPED_TRACE(std::string(text));
    auto r = parseObservabilityDescriptor(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "error parsing descriptor (not v2 document or v1 spec): empty document");
  }
}

TEST(ObservabilityDescriptor, Shapes_V2StrictOlderShapeOtherwise) {
  struct Case {
    std::string text;
    std::string want;  // an error's text, or the JSON of the spec read
  };
  const std::vector<Case> cases = {
      {"resource: Observability\nresourceVersion: v2\nspec:\n  traces:\n  - otlp: {endpoint: t}\nextra: 1\n",
       R"(v2 {"traces":[{"otlp":{"endpoint":"t"}}]})"},
      {"resource: Observability\nresourceVersion: v2\n", "v2 {}"},
      {"resource: Observability\nresourceVersion: v2\nspec:\n  traces: []\n  tracez: []\n",
       "error parsing v2 spec: unknown field \"tracez\""},
      {"resource: Observability\nresourceVersion: v2\nspec:\n  logLevel: a\n  logLevel: b\n",
       "error parsing v2 spec: "},
      {"resource: Observability\nresourceVersion: v1\nspec: {}\n",
       "error parsing descriptor (not v2 document or v1 spec): unknown field \"resource\""},
      {"exporter:\n  otlp: {endpoint: x}\nlogLevel: debug\n", R"(v1 {"exporter":{"otlp":{"endpoint":"x"}},"logLevel":"debug"})"},
      {"exporter:\n  otlp: {endpoint: x, endpont: y}\n",
       "error parsing descriptor (not v2 document or v1 spec): unknown field \"exporter.otlp.endpont\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseObservabilityDescriptor(c.text);
    if (!r.ok()) {
      EXPECT_EQ(r.error().message().substr(0, c.want.size()), c.want);
      EXPECT_NE(c.want.substr(0, 2), "v1");
      continue;
    }
    std::string got = r->v2 ? "v2 " + JSON(*r->v2) : "v1 " + *ToJSON(*r->v1);
    EXPECT_EQ(got, c.want);
  }
}

TEST(ObservabilityDescriptor, ExportThenRead_GivesTheSpecBackWithoutItsSyncMode) {
  Spec spec = Parse(std::string(kRich) + "heapDump: {enabled: true, size: 1.50}\n");
  spec = withSamplingPercentage(spec, "10");
  auto yaml = observabilityDocumentYAML(spec);
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ(yaml->substr(0, 49), "resource: Observability\nresourceVersion: v2\nspec:");
  EXPECT_EQ(yaml->find("resourceSync"), std::string::npos);
  auto back = parseObservabilityDescriptor(*yaml);
  ASSERT_TRUE(back.ok()) << back.error().message();
  ASSERT_TRUE(back->v2);
  spec.resource_sync.reset();
  EXPECT_EQ(JSON(*back->v2), JSON(spec));

  auto bare = observabilitySpecYAML(spec);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(JSON(Parse(*bare)), JSON(spec));
}

cli::Command* Child(cli::Command& root, const std::vector<std::string>& path) {
  cli::Command::Found found;
  if (!root.Find(path, &found).ok() || !found.args.empty()) return nullptr;
  return found.command;
}

TEST(ObservabilityTree, SecretValues_MaskedWhereverTheLineIsShown) {
  command::Env env;
  cli::Command root = observabilityCommand(env);
  struct Case {
    std::vector<std::string> path;
    std::vector<std::string> words;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"add", "metrics", "otlp"},
       {"--header", "Authorization=Bearer t", "--header-secret", "X=s/k", "--endpoint", "e"},
       {"--header", "Authorization=***", "--header-secret", "X=s/k", "--endpoint", "e"}},
      {{"set", "logs", "azure-monitor"}, {"--connection-string=InstrumentationKey=k"}, {"--connection-string=***"}},
      {{"remove", "default", "azure-monitor"}, {"--connection-string", "k"}, {"--connection-string", "***"}},
  };
  for (const Case& c : cases) {
    cli::Command* cmd = Child(root, c.path);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cli::MaskSecretFlags(cmd->AllFlags(), c.words), c.want);
  }
}

TEST(ObservabilityTree, Children_InTheirFixedOrder) {
  command::Env env;
  cli::Command root = observabilityCommand(env);
  auto names = [](cli::Command* c) {
    std::vector<std::string> out;
    for (cli::Command* child : c->Commands()) out.push_back(child->Name());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(&root), (V{"get", "export", "apply", "edit", "set", "add", "remove", "unset", "config"}));
  cli::Command* set = Child(root, {"set"});
  EXPECT_EQ(names(set), (V{"default", "metrics", "logs", "traces"}));
  EXPECT_EQ(names(Child(root, {"set", "default"})),
            (V{"vexa-console", "otlp", "otlp-http", "splunk-hec", "google-cloud", "azure-monitor"}));
  EXPECT_EQ(names(Child(root, {"set", "metrics"})),
            (V{"prometheus", "otlp", "otlp-http", "splunk-hec", "google-cloud", "azure-monitor"}));
  EXPECT_EQ(names(Child(root, {"add", "traces"})), (V{"otlp", "otlp-http", "google-cloud", "azure-monitor"}));
  EXPECT_EQ(names(Child(root, {"remove", "logs"})),
            (V{"otlp", "otlp-http", "splunk-hec", "google-cloud", "azure-monitor"}));
  EXPECT_EQ(names(Child(root, {"config"})), (V{"traces", "runtime-logs"}));
  EXPECT_EQ(Child(root, {"set", "default", "otlp"})->short_help,
            "Set your project to export default to an OTLP gRPC collector.");
}

}  // namespace
}  // namespace vexa::observabilitycmd
