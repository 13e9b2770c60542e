#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "optimize-cli/internal/trainer/trainer.h"
#include "test/support/scripted_server.h"

namespace vexa::optimize::trainer::inference_tests {
namespace {

using testing::HasSubstr;
using testsupport::ScriptedServer;

// A streamed answer: reasoning and text in one event, a tool call in three pieces, the end
// mark before the last pieces, a comment, and the usage in the last event only.
const char* const kStream =
    "data: {\"model\":\"m-1\",\"choices\":[{\"delta\":{\"content\":\"Hel\","
    "\"reasoning_content\":\"think \"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\","
    "\"function\":{\"name\":\"get_weather\",\"arguments\":\"\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,"
    "\"function\":{\"arguments\":\"{\\\"city\\\":\"}}]}}]}\n\n"
    "data: [DONE]\n\n"
    ": keep-alive\n"
    "data: {\"choices\":[{\"message\":{\"content\":\"ignored\"}},{\"delta\":{\"content\":\"lo\","
    "\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"\\\"Oslo\\\"}\"}}]}}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5}}\n\n";

struct Piece {
  bool reasoning;
  std::string text;
  bool operator==(const Piece&) const = default;
};

struct Fake {
  ScriptedServer srv;
  Client c;
  std::vector<Piece> pieces;
  Fake() { c.BaseURL = srv.Url(); }
  PieceFunc Collect(size_t fail_after = 0) {
    return [this, fail_after](bool reasoning, std::string_view p) -> Result<void> {
      pieces.push_back({reasoning, std::string(p)});
      if (fail_after > 0 && pieces.size() == fail_after) return Error("the terminal went away");
      return Ok();
    };
  }
};

InferenceRequest Ask() {
  InferenceRequest req;
  req.Model = "m";
  req.Prompt = "hi";
  req.System = "be brief";
  req.MaxTokens = 64;
  return req;
}

TEST(TrainerChat, StreamedAnswerGivesPiecesInOrderOneToolCallAndTheLastUsage) {
  Fake f;
  f.srv.Then({200, kStream, "text/event-stream", {}, 7});
  InferenceResponse out;
  auto r = f.c.SendStreaming(Context::Background(), "ep/1", f.Collect(), Ask(), out);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(f.pieces, (std::vector<Piece>{{true, "think "}, {false, "Hel"}, {false, "lo"}}));
  EXPECT_EQ(out.Model, "m-1");
  EXPECT_EQ(out.Output, "Hello");
  EXPECT_EQ(out.Reasoning, "think ");
  ASSERT_EQ(out.ToolCalls.size(), 1u);
  EXPECT_EQ(out.ToolCalls[0].ID, "call_1");
  EXPECT_EQ(out.ToolCalls[0].Name, "get_weather");
  EXPECT_EQ(out.ToolCalls[0].Arguments, R"({"city":"Oslo"})");
  EXPECT_TRUE(out.Finished);
  ASSERT_TRUE(out.Usage.has_value());
  EXPECT_EQ(out.Usage->InputTokens, 12);
  EXPECT_EQ(out.Usage->OutputTokens, 5);

  const auto seen = f.srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/training/endpoints/ep%2F1/chat/completions");
  EXPECT_EQ(seen[0].Header("Accept"), "text/event-stream");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"model":"m","messages":[{"role":"system","content":"be brief"},)"
                          R"({"role":"user","content":"hi"}],"stream":true,"max_tokens":64})");
}

TEST(TrainerChat, StreamWithoutEndMarkIsNotFinishedAndNoError) {
  Fake f;
  f.srv.Then({200,
              "data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n",
              "text/event-stream",
              {},
              5});
  InferenceResponse out;
  auto r = f.c.SendStreaming(Context::Background(), "ep", f.Collect(), Ask(), out);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(out.Finished);
  EXPECT_EQ(out.Output, "par");
  EXPECT_FALSE(out.Usage.has_value());
}

TEST(TrainerChat, IndexlessToolCallPiecesStartNewCallsKeyedByTheCountSoFar) {
  Fake f;
  // The second piece has no index: the count so far (1) is its key, which the third piece
  // names explicitly, so the two merge; the fourth, again without an index, makes a call of
  // its own.
  f.srv.Then({200,
              "data: {\"choices\":[{\"delta\":{\"tool_calls\":["
              "{\"index\":0,\"id\":\"a\",\"function\":{\"name\":\"f\"}},"
              "{\"id\":\"b\",\"function\":{\"name\":\"g\",\"arguments\":\"1\"}},"
              "{\"index\":1,\"function\":{\"arguments\":\"2\"}},"
              "{\"function\":{\"name\":\"h\"}}]}}]}\n",
              "text/event-stream"});
  InferenceResponse out;
  ASSERT_TRUE(f.c.SendStreaming(Context::Background(), "ep", f.Collect(), Ask(), out).ok());
  ASSERT_EQ(out.ToolCalls.size(), 3u);
  EXPECT_EQ(out.ToolCalls[0].Name, "f");
  EXPECT_EQ(out.ToolCalls[1].ID, "b");
  EXPECT_EQ(out.ToolCalls[1].Arguments, "12");
  EXPECT_EQ(out.ToolCalls[2].Name, "h");
}

TEST(TrainerChat, FailuresKeepWhatTheyShould) {
  // The piece function failing after the third piece: its error unchanged, the three pieces
  // kept.
  {
    Fake f;
    f.srv.Then({200,
                "data: {\"model\":\"m-2\",\"choices\":[{\"delta\":{\"reasoning\":\"a\","
                "\"content\":\"b\"}}]}\n"
                "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\n"
                "data: {\"choices\":[{\"delta\":{\"content\":\"d\"}}]}\n",
                "text/event-stream"});
    InferenceResponse out;
    auto r = f.c.SendStreaming(Context::Background(), "ep", f.Collect(3), Ask(), out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the terminal went away");
    EXPECT_EQ(f.pieces.size(), 3u);
    EXPECT_EQ(out.Reasoning, "a");
    EXPECT_EQ(out.Output, "bc");
    EXPECT_EQ(out.Model, "m-2");
  }
  // An event that does not decode: the model, usage and end mark seen so far, no texts.
  {
    Fake f;
    f.srv.Then({200,
                "data: {\"model\":\"m-3\",\"choices\":[{\"delta\":{\"content\":\"x\"}}],"
                "\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2}}\n"
                "data: [DONE]\n"
                "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n",
                "text/event-stream"});
    InferenceResponse out;
    auto r = f.c.SendStreaming(Context::Background(), "ep", f.Collect(), Ask(), out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("decoding answer from " + f.srv.Url() +
                                            "/v1/training/endpoints/ep/chat/completions: ",
                                        0),
              0u)
        << r.error().message();
    EXPECT_EQ(out.Model, "m-3");
    EXPECT_TRUE(out.Finished);
    EXPECT_TRUE(out.Usage.has_value());
    EXPECT_EQ(out.Output, "");
  }
  // An error answer: the body as the message, nothing gathered.
  {
    Fake f;
    f.srv.Then({429, "  slow down \n", "text/plain"});
    InferenceResponse out;
    auto r = f.c.SendStreaming(Context::Background(), "ep", f.Collect(), Ask(), out);
    ASSERT_FALSE(r.ok());
    const auto* refused = As<APIError>(r.error());
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->Status, 429);
    EXPECT_EQ(refused->Message, "slow down");
    EXPECT_TRUE(f.pieces.empty());
  }
}

TEST(TrainerChat, CallerCancellingEndsTheStreamWithWhatCame) {
  testsupport::LoopbackServer srv;
  srv.srv.Post(".*", [](const httplib::Request&, httplib::Response& w) {
    w.set_chunked_content_provider("text/event-stream", [](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        const std::string first = "data: {\"choices\":[{\"delta\":{\"content\":\"one\"}}]}\n";
        return sink.write(first.data(), first.size());
      }
      // Keeps the answer open, as a model still thinking would, until the client goes.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return sink.write(": ping\n", 7);
    });
  });
  srv.Start();
  Client c;
  c.BaseURL = srv.Url("");
  auto [ctx, cancel] = WithCancel(Context::Background());
  InferenceResponse out;
  auto r = c.SendStreaming(
      ctx, "ep",
      [cancel = cancel](bool, std::string_view) -> Result<void> {
        cancel();
        return Ok();
      },
      Ask(), out);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrCanceled));
  EXPECT_EQ(
      r.error().message(),
      "reading " + srv.Url("") + "/v1/training/endpoints/ep/chat/completions: context canceled");
  EXPECT_EQ(out.Output, "one");
}

TEST(TrainerChat, SendTakesTheFirstChoiceWithAMessage) {
  Fake f;
  f.srv.Then(
      {200,
       R"({"model":"m-4","choices":[{"delta":{"content":"no"}},{"message":{"content":"yes",)"
       R"("reasoning_content":"because","tool_calls":[{"index":3,"id":"t","function":)"
       R"({"name":"n","arguments":"{}"}}]}}],"usage":{"prompt_tokens":3,"completion_tokens":4}})"});
  f.srv.Then({200, ""});
  InferenceRequest req;
  req.Model = "m";
  req.Prompt = "q";
  req.Temperature = 0.5;
  req.Tools = RawJSON{R"([{"type":"function"}])"};
  auto r = f.c.Send("ep", req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Model, "m-4");
  EXPECT_EQ(r->Output, "yes");
  EXPECT_EQ(r->Reasoning, "because");
  ASSERT_EQ(r->ToolCalls.size(), 1u);
  EXPECT_EQ(r->ToolCalls[0].ID, "t");
  EXPECT_EQ(r->ToolCalls[0].Arguments, "{}");
  EXPECT_TRUE(r->Finished);
  EXPECT_EQ(r->Usage->OutputTokens, 4);
  EXPECT_EQ(f.srv.seen()[0].body,
            R"({"model":"m","messages":[{"role":"user","content":"q"}],"temperature":0.5,)"
            R"("tools":[{"type":"function"}]})");

  // An empty answer is no error: nothing said, but whole.
  auto empty = f.c.Send("ep", req);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(empty->Output, "");
  EXPECT_TRUE(empty->Finished);
}

TEST(TrainerChat, ResponseWritesOnlyWhatItHas) {
  InferenceResponse r;
  r.Model = "m";
  r.Output = "hi";
  r.Finished = true;
  json::Writer w;
  json::WriteRecord(w, r);
  EXPECT_EQ(*w.Finish(), R"({"model":"m","output":"hi"})");
  r.Usage = InferenceUsage{1, 2};
  r.Reasoning = "r";
  r.ToolCalls = {ToolCall{"", "f", "{}"}};
  json::WriteRecord(w, r);
  EXPECT_EQ(*w.Finish(), R"({"model":"m","output":"hi","usage":{"inputTokens":1,"outputTokens":2},)"
                         R"("reasoning":"r","toolCalls":[{"name":"f","arguments":"{}"}]})");
}

}  // namespace
}  // namespace vexa::optimize::trainer::inference_tests
