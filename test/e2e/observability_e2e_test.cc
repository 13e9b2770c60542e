// `vexa projects observability` against a fake control plane and a fake region resource API:
// what set, add, remove, unset and config store, the document round trip of export and apply,
// the editor, the refusals that read nothing, and a region that drops delta temporality.
#if __has_include(<httplib.h>)

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace observability_e2e {

using nlohmann::json;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";
const std::string kUpdated =
    "Observability configuration updated. The new configuration will not be applied to existing services until they "
    "are restarted.\n";

class Observability : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.AddShopProject(kProjectId, kOrgId, region.endpoint());
    Store(json::object());
    // The exporter commands have their own --insecure (TLS to the exporter), which hides the
    // global one: the plain-text connection to the fake is stored in the configuration instead.
    for (std::vector<std::string> kv : {std::vector<std::string>{"api-server-host", cp.address()},
                                        {"api-server-insecure", "true"}}) {
      ASSERT_EQ(RunVexa(home, {"config", "set", kv[0], kv[1]}, {{"VEXA_TOKEN", "refresh-abc"}}).status, 0);
    }
  }
  void Store(json spec) {
    region.Put("pelmoobservabilities",
               json{{"apiVersion", "pelmo.dev/v1beta1"},
                    {"kind", "PelmoObservability"},
                    {"metadata", {{"name", "default"}, {"namespace", kProjectId}}},
                    {"spec", std::move(spec)}});
  }
  // An empty specification is left out of the stored object.
  json Spec() const {
    json spec = region.Get("pelmoobservabilities", "default")["spec"];
    return spec.is_null() ? json::object() : spec;
  }
  size_t Updates() const { return region.Requests("PUT").size(); }
  size_t Reads() const { return region.Requests("GET").size(); }
  ProcessRun Run(std::vector<std::string> args, const std::string& input = {},
                 std::map<std::string, std::string> env = {}) {
    std::vector<std::string> all = {"project", "o11y"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--project", kProjectId});
    env["VEXA_TOKEN"] = "refresh-abc";
    return RunVexa(home, all, env, input);
  }

  ControlPlane cp;
  FakeRegion region;
  Home home;
};

TEST_F(Observability, SetAndUnset_ReplaceTheirScopeOnly) {
  Store(json::parse(R"({"traces":[{"googleCloud":{"serviceAccountKeySecret":{"name":"g"}}}],
                        "traceSampling":{"probabilistic":{"percentage":"10"}},
                        "metrics":[{"otlp":{"endpoint":"m"}}],"resourceSync":{"mode":"global"}})"));
  ProcessRun set = Run({"set", "traces", "otlp", "--endpoint", "t:4317"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, kUpdated);
  EXPECT_EQ(Spec(), json::parse(R"({"traces":[{"otlp":{"endpoint":"t:4317","tls":{}}}],
                                    "traceSampling":{"probabilistic":{"percentage":"10"}},
                                    "metrics":[{"otlp":{"endpoint":"m"}}],"resourceSync":{"mode":"global"}})"));

  ProcessRun unset = Run({"unset", "default"});
  ASSERT_EQ(unset.status, 0) << unset.err;
  EXPECT_EQ(Spec(), json::parse(R"({"resourceSync":{"mode":"global"}})"));

  ProcessRun console = Run({"set", "default", "vexa-console"});
  ASSERT_EQ(console.status, 0) << console.err;
  EXPECT_EQ(Spec(), json::parse(R"({"exporters":[{"pelmoConsole":{}}],"resourceSync":{"mode":"global"}})"));
}

TEST_F(Observability, AddTwiceThenRemove_TakesBothAndStillConfirms) {
  for (int i = 0; i < 2; ++i) {
    ProcessRun add = Run({"add", "metrics", "otlp", "--endpoint", "e"});
    ASSERT_EQ(add.status, 0) << add.err;
  }
  EXPECT_EQ(Spec(), json::parse(R"({"metrics":[{"otlp":{"endpoint":"e","tls":{}}},{"otlp":{"endpoint":"e","tls":{}}}]})"));
  for (int i = 0; i < 2; ++i) {
    ProcessRun remove = Run({"remove", "metrics", "otlp", "--endpoint", "e"});
    ASSERT_EQ(remove.status, 0) << remove.err;
    EXPECT_EQ(remove.err, kUpdated);
    EXPECT_EQ(Spec(), json::object());
  }
  EXPECT_EQ(Updates(), 4u);
}

TEST_F(Observability, ExportThenApply_LeavesTheSpecAsItWas) {
  Store(json::parse(R"({"exporters":[{"otlpHttp":{"endpointBaseUrl":"https://c","encoding":"json",
                          "headers":[{"name":"A","value":"b"}],"tls":{"insecure":true}}}],
                        "logs":[{"splunkHec":{"tokenSecret":{"name":"n","key":"k"},"endpoint":"s","tls":{}}}],
                        "runtimeLogs":{"minSeverity":"warn"},"heapDump":{"enabled":true},
                        "resourceSync":{"mode":"regional"}})"));
  ProcessRun config = Run({"config", "traces", "--probabilistic-sampling-percentage", "abc", "--region", "eu"});
  ASSERT_EQ(config.status, 0) << config.err;
  EXPECT_EQ(Spec()["traceSampling"], json::parse(R"({"probabilistic":{"percentage":"abc"}})"));
  json before = Spec();

  std::string file = home.path() + "/o.yaml";
  ProcessRun out = Run({"export", "-f", file, "--region", "eu"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "");
  std::string exported = home.Read("o.yaml");
  EXPECT_EQ(exported.rfind("resource: Observability\nresourceVersion: v2\nspec:\n", 0), 0u) << exported;
  EXPECT_EQ(exported.find("resourceSync"), std::string::npos) << exported;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ProcessRun apply = Run({"apply", "-f", file, "--region", "eu"});
  ASSERT_EQ(apply.status, 0) << apply.err;
  EXPECT_EQ(apply.err, kUpdated);
  EXPECT_EQ(Spec(), before);

  // Without --file the document goes to standard output with one more line break.
  ProcessRun printed = Run({"export", "--region", "eu"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, exported + "\n");
}

TEST_F(Observability, Apply_EmptyInputAndOtherVersionsAreRefusedWithoutAnUpdate) {
  Store(json::parse(R"({"metrics":[{"otlp":{"endpoint":"m"}}]})"));
  struct Case {
    std::string input;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"", "Error: error parsing descriptor (not v2 document or v1 spec): empty document\n"},
      {"\n  \n# nothing\n", "Error: error parsing descriptor (not v2 document or v1 spec): empty document\n"},
      {"resource: Observability\nresourceVersion: v1\nspec: {}\n",
       "Error: error parsing descriptor (not v2 document or v1 spec): unknown field \"resource\"\n"},
      {"resource: Observability\nresourceVersion: v2\nspec:\n  metricz: []\n",
       "Error: error parsing v2 spec: unknown field \"metricz\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ProcessRun run = Run({"apply"}, c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(Updates(), 0u);
  EXPECT_EQ(Spec(), json::parse(R"({"metrics":[{"otlp":{"endpoint":"m"}}]})"));

  // A bare older-shape spec goes to the older resource version.
  Store(json::object());
  ProcessRun v1 = Run({"apply"}, "exporter:\n  otlp:\n    endpoint: x\n");
  ASSERT_EQ(v1.status, 0) << v1.err;
  ASSERT_EQ(Updates(), 1u);
  EXPECT_NE(region.Requests("PUT")[0].path.find("/v1alpha1/"), std::string::npos);
  EXPECT_EQ(Spec(), json::parse(R"({"exporter":{"otlp":{"endpoint":"x"}}})"));
}

TEST_F(Observability, DroppedTemporality_ConfirmsThenFails) {
  region.dropMetricsTemporality = true;
  ProcessRun run = Run({"set", "metrics", "otlp", "--endpoint", "e", "--metrics-temporality", "delta"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, kUpdated +
                         "Error: the observability configuration was saved, but this region does not support metrics "
                         "temporality yet, so these exporters get cumulative metrics: metrics OTLP e. Set the metrics "
                         "temporality again once the region is upgraded\n");
  EXPECT_EQ(Spec(), json::parse(R"({"metrics":[{"otlp":{"endpoint":"e","tls":{}}}]})"));
}

TEST_F(Observability, DefaultDeltaNote_PrintedOnceWhenDeltaDefaultsMeetMetricsExporters) {
  const std::string note =
      "Warning: metrics exporters are configured, so the default exporters get no metrics and their metrics "
      "temporality has no effect. To send delta metrics to an endpoint, add it as a metrics exporter with "
      "--metrics-temporality delta, for example 'vexa project observability add metrics otlp --endpoint <endpoint> "
      "--metrics-temporality delta'.\n";
  ProcessRun first = Run({"add", "default", "otlp", "--endpoint", "d", "--metrics-temporality", "delta"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, kUpdated);
  ProcessRun meet = Run({"add", "metrics", "prometheus", "--endpoint", "p"});
  ASSERT_EQ(meet.status, 0) << meet.err;
  EXPECT_EQ(meet.err, note + kUpdated);
  ProcessRun again = Run({"add", "metrics", "azure-monitor", "--connection-string", "c"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, kUpdated);
  ProcessRun remove = Run({"remove", "metrics", "prometheus", "--endpoint", "p"});
  ASSERT_EQ(remove.status, 0) << remove.err;
  EXPECT_EQ(remove.err, kUpdated);
}

TEST_F(Observability, FlagRefusals_ComeBeforeAnyRead) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"set", "metrics", "otlp-http", "--endpoint-base-url", "a", "--endpoint-url", "b"},
       "Error: either --endpoint-base-url or --endpoint-url must be specified, but not both\n"},
      {{"remove", "logs", "splunk-hec", "--endpoint", "e"}, "Error: --token-secret-name is required\n"},
      {{"config", "runtime-logs", "--min-severity", "WARN"},
       "Error: --min-severity must be one of: none, error, warn, info, debug, default\n"},
      {{"set", "default", "otlp", "--endpoint", "e", "--header", "A", "--header-secret", "B=c"},
       "Error: Invalid entries in options\n\tInvalid key pair - header values must be an '=' separated pair, for "
       "example, My-Header=somevalue: 'A'\n\tInvalid header secret key reference - secret must be the secret name "
       "and secret key separated by a '/': 'c'\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    ProcessRun run = Run(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  // Flags a command does not have are the parser's.
  for (std::vector<std::string> args : {std::vector<std::string>{"set", "logs", "otlp", "--endpoint", "e"},
                                        {"remove", "metrics", "otlp", "--endpoint", "e"},
                                        {"set", "default", "otlp-http", "--endpoint-base-url", "e"}}) {
    args.insert(args.end(), {args[2] == "otlp-http" ? "--endpoint-url" : "--metrics-temporality", "delta"});
    ProcessRun run = Run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("unknown flag"), std::string::npos) << run.err;
  }
  EXPECT_EQ(Reads(), 0u);
  EXPECT_EQ(Updates(), 0u);
}

TEST_F(Observability, SecretFlagValues_NeverLeaveInTheCommandLineOrDebugOutput) {
  ProcessRun run =
      Run({"set", "metrics", "otlp", "--endpoint", "e", "--header", "Authorization=Bearer s3cret", "--debug"});
  ASSERT_EQ(run.status, 0) << run.err;
  ProcessRun azure = Run({"set", "logs", "azure-monitor", "--connection-string=InstrumentationKey=k3y", "--debug"});
  ASSERT_EQ(azure.status, 0) << azure.err;
  for (const ProcessRun* r : {&run, &azure}) {
    EXPECT_NE(r->err.find("DEBUG"), std::string::npos) << r->err;
    EXPECT_EQ(r->err.find("s3cret"), std::string::npos) << r->err;
    EXPECT_EQ(r->err.find("k3y"), std::string::npos) << r->err;
  }
  for (const Call& call : cp.Calls()) {
    for (const auto& [key, value] : call.metadata) {
      EXPECT_EQ(value.find("s3cret"), std::string::npos) << key;
      EXPECT_EQ(value.find("k3y"), std::string::npos) << key;
    }
  }
  EXPECT_EQ(Spec()["metrics"][0]["otlp"]["headers"], json::parse(R"([{"name":"Authorization","value":"Bearer s3cret"}])"));
  EXPECT_EQ(Spec()["logs"][0]["azureMonitor"]["connectionString"], "InstrumentationKey=k3y");
}

TEST_F(Observability, Edit_StoresTheEditedSpecKeepingTheSyncMode) {
  Store(json::parse(R"({"metrics":[{"otlp":{"endpoint":"m"}}],"resourceSync":{"mode":"global"}})"));
  std::string script = home.path() + "/editor.sh";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nprintf 'logLevel: debug\\nresourceSync: {mode: regional}\\n' > \"$1\"\n";
  }
  ::chmod(script.c_str(), 0755);
  ProcessRun run = Run({"edit"}, "", {{"EDITOR", script}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, kUpdated);
  EXPECT_EQ(Spec(), json::parse(R"({"logLevel":"debug","resourceSync":{"mode":"global"}})"));

  // With prompts off an edit the spec refuses is returned at once, and nothing more is written.
  std::string bad = home.path() + "/bad.sh";
  {
    std::ofstream f(bad);
    f << "#!/bin/sh\nprintf 'logLevell: debug\\n' > \"$1\"\n";
  }
  ::chmod(bad.c_str(), 0755);
  size_t before = Updates();
  ProcessRun refused = Run({"edit"}, "", {{"EDITOR", bad}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("unknown field \"logLevell\""), std::string::npos) << refused.err;
  EXPECT_EQ(Updates(), before);
}

TEST_F(Observability, Get_PrintsTheView) {
  Store(json::parse(R"({"traces":[{"otlp":{"endpoint":"t"}}],"traceSampling":{"probabilistic":{"percentage":"25"}}})"));
  ProcessRun run = Run({"get"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Traces Exporters:\n  OTLP: t\n  Sampling: probabilistic 25%\n"), std::string::npos) << run.out;
}

}  // namespace observability_e2e
}  // namespace vexa::e2e

#endif
