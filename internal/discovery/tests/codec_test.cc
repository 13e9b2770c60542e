// Probes written and read back as JSON and YAML.
#include <gtest/gtest.h>

#include "internal/base/json_writer.h"
#include "internal/discovery/model/codec.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"

namespace vexa::discovery::model {
namespace {

Probe Full() {
  Probe p;
  p.name = "licences";
  p.group = "Confidence";
  p.answers = "which licences the dependencies carry";
  p.does = "reads the lock files";
  p.needs = {"source"};
  p.effects = "passive";
  p.default_at = {"run"};
  p.run = {"./licences.sh", "--strict"};
  p.timeout = std::chrono::seconds(90);
  p.extends = "surface";
  p.alone = true;
  p.answer = Rule{};
  p.answer->counter = "examined";
  p.answer->answered_at = 2;
  p.answer->partly_at = 1;
  p.answer->expect = {404};
  p.source = "project";
  return p;
}

TEST(ProbeCodec, JSONKeepsKeyOrderAndLeavesOutEmptyMembers) {
  json::Writer w;
  WriteProbeJSON(w, Full());
  auto text = w.Finish();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\"name\":\"licences\",\"group\":\"Confidence\",\"answers\":\"which licences the "
            "dependencies carry\",\"does\":\"reads the lock files\",\"needs\":[\"source\"],"
            "\"effects\":\"passive\",\"default_at\":[\"run\"],\"run\":[\"./licences.sh\","
            "\"--strict\"],\"timeout\":90000000000,\"extends\":\"surface\",\"alone\":true,"
            "\"answer\":{\"counter\":\"examined\",\"answeredAt\":2,\"partlyAt\":1,\"expect\":[404]"
            "}}");
  auto back = ReadProbeJSON(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  Probe want = Full();
  want.source.clear();
  EXPECT_EQ(*back, want);

  Probe bare;
  bare.name = "bare";
  WriteProbeJSON(w, bare);
  EXPECT_EQ(*w.Finish(), "{\"name\":\"bare\"}");
  EXPECT_FALSE(ReadProbeJSON("{\"name\":\"x\",\"timeout\":\"1m\"}").ok());
}

TEST(ProbeCodec, YAMLWritesTheTimeLimitAsDurationText) {
  auto text = yaml::Emit(ProbeYAML(Full()), yaml::EmitOptions{.indent = 2});
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("timeout: 1m30s\n"), std::string::npos) << *text;
  auto node = yaml::Parse(*text);
  ASSERT_TRUE(node.ok());
  auto back = ReadProbeYAML(*node, true);
  ASSERT_TRUE(back.ok()) << back.error().message();
  Probe want = Full();
  want.source.clear();
  EXPECT_EQ(*back, want);

  auto unknown = yaml::Parse("name: x\ncolour: red\n");
  EXPECT_FALSE(ReadProbeYAML(*unknown, true).ok());
  EXPECT_TRUE(ReadProbeYAML(*unknown, false).ok());
}

}  // namespace
}  // namespace vexa::discovery::model
