// The gRPC-Web transport against a loopback HTTP/1.1 fake: frames, headers, trailers, status
// mapping, size limits, compression, the 503 retry, streams, and the client on top of it.
#include "internal/client/grpchelper/grpcweb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/client/client.h"
#include "internal/client/grpchelper/dial.h"
#include "internal/client/tests/grpcweb_fake.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::client::grpchelper {
namespace {

using testing::DataFrame;
using testing::Frame;
using testing::GrpcWebFake;
using testing::OkTrailer;
using testing::TrailerFrame;
using testing::WebReply;
using testing::WebRequest;

class StaticHeaders : public PerRPCCredentials {
 public:
  Result<std::vector<std::pair<std::string, std::string>>> GetRequestMetadata(
      const Context&, std::string_view) const override {
    return std::vector<std::pair<std::string, std::string>>{{"Cli-Command-Args", "vexa auth tokens list"}};
  }
};

std::shared_ptr<api::Conn> WebConn(const GrpcWebFake& fake) {
  DialOptions o;
  o.target = fake.address();
  o.insecure = true;
  o.useGrpcWeb = true;
  o.userAgent = "vexa/3.0.87 (linux; amd64)";
  o.perRPC.push_back(std::make_shared<StaticHeaders>());
  auto c = Dial(o);
  EXPECT_TRUE(c.ok());
  return *c;
}

constexpr const char* kMethod = "/pelmo.users.v1.Users/GetSystemInfo";

TEST(GrpcWeb, UnaryCall_SendsHeadersAndFrames_ReadsMessage) {
  GrpcWebFake fake;
  fake.On(kMethod, [](const WebRequest&) { return WebReply{200, {{"Content-Type", "application/grpc-web+proto"}}, DataFrame("answer") + OkTrailer()}; });
  auto conn = WebConn(fake);
  auto r = conn->Invoke(Context::Background(), kMethod, "hello",
                        {api::CallOption::Header("authorization", "bearer tok")});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "answer");
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, DataFrame("hello"));
  EXPECT_EQ(reqs[0].Get("Content-Type"), "application/grpc-web+proto");
  EXPECT_EQ(reqs[0].Get("User-Agent"), "vexa/3.0.87 (linux; amd64)");
  EXPECT_EQ(reqs[0].Get("Grpc-Encoding"), "gzip");
  EXPECT_EQ(reqs[0].Get("Grpc-Accept-Encoding"), "gzip");
  EXPECT_EQ(reqs[0].Get("Authorization"), "bearer tok");
  EXPECT_EQ(reqs[0].Get("Cli-Command-Args"), "vexa auth tokens list");
  EXPECT_EQ(reqs[0].headers.count("Grpc-Timeout"), 0u);
}

TEST(GrpcWeb, RequestFrames_CompressedAboveFortyBytes) {
  std::string forty(40, 'a'), fortyone(41, 'a');
  auto body = grpcweb::EncodeRequestBody({forty, fortyone});
  ASSERT_TRUE(body.ok());
  ASSERT_GT(body->size(), 45u);
  EXPECT_EQ(body->substr(0, 45), DataFrame(forty));
  EXPECT_EQ((*body)[45], '\x01');
  uint32_t len = (uint32_t(uint8_t((*body)[46])) << 24) | (uint32_t(uint8_t((*body)[47])) << 16) |
                 (uint32_t(uint8_t((*body)[48])) << 8) | uint32_t(uint8_t((*body)[49]));
  auto plain = grpcweb::Gunzip(body->substr(50, len), kMaxFrameLength);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, fortyone);
}

TEST(GrpcWeb, AnswersMapToCallOutcomes) {
  auto gz = grpcweb::Gzip("zipped answer");
  ASSERT_TRUE(gz.ok());
  struct Case {
    const char* name;
    WebReply reply;
    std::string want;  // "ok:<message>" or the error text
  } cases[] = {
      {"ok", {200, {{"Content-Type", "application/grpc-web+proto"}}, DataFrame("m") + OkTrailer()}, "ok:m"},
      {"plain content type", {200, {{"Content-Type", "application/grpc-web"}}, DataFrame("m") + OkTrailer()}, "ok:m"},
      {"trailer status, message percent-decoded",
       {200, {{"Content-Type", "application/grpc-web+proto"}},
        DataFrame("m") + TrailerFrame("grpc-status: 5\r\ngrpc-message: caf%C3%A9 not found\r\n")},
       "rpc error: code = NotFound desc = café not found"},
      {"capitalised trailer names",
       {200, {{"Content-Type", "application/grpc-web+proto"}}, DataFrame("m") + TrailerFrame("Grpc-Status: 0\r\n")},
       "ok:m"},
      {"trailers only",
       {200, {{"Content-Type", "application/grpc-web+proto"}, {"grpc-status", "7"}, {"grpc-message", "no"}}, ""},
       "rpc error: code = PermissionDenied desc = no"},
      {"text variant",
       {200, {{"Content-Type", "application/grpc-web-text"}}, ""},
       "rpc error: code = Unimplemented desc = non grpc-web response: [application/grpc-web-text]"},
      {"json codec",
       {200, {{"Content-Type", "application/grpc-web+json"}}, ""},
       "rpc error: code = Unimplemented desc = unsupported gRPC codec: [json]"},
      {"unknown compressor",
       {200, {{"Content-Type", "application/grpc-web+proto"}, {"grpc-encoding", "br"}}, ""},
       "rpc error: code = Unimplemented desc = unsupported gRPC compressor: [br]"},
      {"frame too long",
       {200, {{"Content-Type", "application/grpc-web+proto"}}, Frame(0, "", 4194305)},
       "rpc error: code = ResourceExhausted desc = frame length 4194305 is greater than max frame length 4194304"},
      {"no trailer",
       {200, {{"Content-Type", "application/grpc-web+proto"}}, DataFrame("m")},
       "rpc error: code = Unknown desc = response termination before grpc trailer received"},
      {"cut in length",
       {200, {{"Content-Type", "application/grpc-web+proto"}}, DataFrame("m") + std::string("\x80\x00", 2)},
       "rpc error: code = Internal desc = unexpected EOF"},
      {"trailer without status",
       {200, {{"Content-Type", "application/grpc-web+proto"}}, DataFrame("m") + TrailerFrame("x: y\r\n")},
       "rpc error: code = Unknown desc = missing grpc-status in trailer"},
      {"second message in unary",
       {200, {{"Content-Type", "application/grpc-web+proto"}}, DataFrame("m") + DataFrame("n") + OkTrailer()},
       "expected trailer, but got a message"},
      {"gzip frame",
       {200, {{"Content-Type", "application/grpc-web+proto"}, {"grpc-encoding", "gzip"}}, Frame(1, *gz) + OkTrailer()},
       "ok:zipped answer"},
      {"compressed without compressor",
       {200, {{"Content-Type", "application/grpc-web+proto"}}, Frame(1, *gz) + OkTrailer()},
       "rpc error: code = Unknown desc = compressed frame received without a negotiated compressor"},
      {"401", {401, {}, ""}, "rpc error: code = Unauthenticated desc = http status code 401 encountered"},
      {"500", {500, {}, ""}, "rpc error: code = Unknown desc = http status code 500 encountered"},
      {"404", {404, {}, ""}, "rpc error: code = Unimplemented desc = http status code 404 encountered"},
  };
  GrpcWebFake fake;
  auto conn = WebConn(fake);
  for (const auto& tc : cases) {
    fake.On(kMethod, [&](const WebRequest&) { return tc.reply; });
    auto r = conn->Invoke(Context::Background(), kMethod, "q", {});
    EXPECT_EQ(r.ok() ? "ok:" + *r : r.error().message(), tc.want) << tc.name;
  }
}

TEST(GrpcWeb, Retries503_ThreeTriesAtMost) {
  struct Case {
    int fail_first;
    std::string want;
    size_t tries;
  } cases[] = {{2, "ok:m", 3}, {5, "rpc error: code = Unavailable desc = http status code 503 encountered", 3}};
  for (const auto& tc : cases) {
    GrpcWebFake fake;
    int n = 0;
    fake.On(kMethod, [&](const WebRequest&) {
      if (n++ < tc.fail_first) return WebReply{503, {}, ""};
      return WebReply{200, {{"Content-Type", "application/grpc-web+proto"}}, DataFrame("m") + OkTrailer()};
    });
    auto conn = WebConn(fake);
    auto r = conn->Invoke(Context::Background(), kMethod, "q", {});
    EXPECT_EQ(r.ok() ? "ok:" + *r : r.error().message(), tc.want);
    EXPECT_EQ(fake.Requests().size(), tc.tries);
  }
}

TEST(GrpcWeb, Stream_OrderOfOperations) {
  GrpcWebFake fake;
  fake.On(kMethod, [](const WebRequest&) {
    return WebReply{200, {{"Content-Type", "application/grpc-web+proto"}, {"grpc-status", "0"}}, ""};
  });
  auto conn = WebConn(fake);
  auto s = conn->NewStream(Context::Background(), api::StreamDesc{}, kMethod, {});
  ASSERT_TRUE(s.ok());
  auto early = (*s)->RecvMsg();
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message(),
            "grpc-web does not support client streaming, must invoke CloseSend before reading");
  ASSERT_TRUE((*s)->SendMsg("q").ok());
  ASSERT_TRUE((*s)->CloseSend().ok());
  auto end = (*s)->RecvMsg();
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(Is(end.error(), api::kErrEndOfStream));
  EXPECT_EQ((*s)->SendMsg("again").error().message(), "sending stream already closed");
  EXPECT_EQ((*s)->CloseSend().error().message(), "sending stream already closed");
}

// The first message of a server stream is available while the server keeps the answer open.
TEST(GrpcWeb, ServerStream_FirstMessageBeforeTheAnswerEnds) {
  GrpcWebFake fake;
  std::atomic<bool> release{false};
  fake.OnRaw("/pelmo.users.v1.Users/WatchCliLoginResult",
                     [&](const httplib::Request&, httplib::Response& res) {
                       res.set_header("Content-Type", "application/grpc-web+proto");
                       res.set_chunked_content_provider(
                           "application/grpc-web+proto", [&](size_t offset, httplib::DataSink& sink) {
                             if (offset == 0) {
                               std::string f = DataFrame("verdict");
                               sink.write(f.data(), f.size());
                               return true;
                             }
                             while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                             std::string t = OkTrailer();
                             sink.write(t.data(), t.size());
                             sink.done();
                             return true;
                           });
                     });
  auto conn = WebConn(fake);
  auto s = conn->NewStream(Context::Background(), api::StreamDesc{}, "/pelmo.users.v1.Users/WatchCliLoginResult", {});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->SendMsg("q").ok());
  ASSERT_TRUE((*s)->CloseSend().ok());
  auto first = (*s)->RecvMsg();
  release = true;
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(*first, "verdict");
  s->reset();
}

TEST(GrpcWeb, TrailerParsing) {
  auto t = grpcweb::ParseTrailer("Grpc-Status: 0\r\ngrpc-message:  a b \r\nbare\r\n");
  EXPECT_EQ(t["grpc-status"], std::vector<std::string>{"0"});
  EXPECT_EQ(t["grpc-message"], std::vector<std::string>{"a b"});
  EXPECT_EQ(t["bare"], std::vector<std::string>{""});
  EXPECT_EQ(t[""], std::vector<std::string>{""});
}

// The client over gRPC-Web: the same calls and headers as over native gRPC.
TEST(GrpcWeb, Client_CurrentLogin_BearerAndCommandHeaders_CachedTokenReused) {
  GrpcWebFake fake;
  pelmo::auth::v1::AccessToken access;
  access.set_token("web-access");
  access.mutable_expire_time()->set_seconds(4102444800);
  fake.On("/pelmo.auth.v1.Auth/CreateAccessToken", [&](const WebRequest&) {
    return WebReply{200, {{"Content-Type", "application/grpc-web+proto"}},
                    DataFrame(access.SerializeAsString()) + OkTrailer()};
  });
  pelmo::users::v1::AuthenticatedUser user;
  fake.On("/pelmo.users.v1.Users/GetAuthenticatedUser", [&](const WebRequest&) {
    return WebReply{200, {{"Content-Type", "application/grpc-web+proto"}},
                    DataFrame(user.SerializeAsString()) + OkTrailer()};
  });
  auto dir = std::filesystem::temp_directory_path() / ("client_web_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (int run = 0; run < 2; ++run) {
    auto cfg = config::Config::New((dir / "config.yaml").string(), (dir / "cache.yaml").string(), "");
    ASSERT_TRUE(cfg.ok());
    if (run == 0) {
      ASSERT_TRUE((*cfg)->SaveRefreshToken("users/u-1", "r").ok());
    }
    ClientOptions o;
    o.host = fake.address();
    o.insecure = true;
    o.useGrpcWeb = true;
    o.config = *cfg;
    o.version = "3.0.87";
    o.commandArgs = "vexa auth current-login";
    o.actualCommandArgs = "vexa auth current-login";
    o.auth = NewRefreshTokenAuth("r");
    auto c = Client::New(o);
    ASSERT_TRUE(c.ok());
    auto r = (*c)->GetCurrentLogin();
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  std::filesystem::remove_all(dir);
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/pelmo.auth.v1.Auth/CreateAccessToken");
  EXPECT_EQ(reqs[0].Get("Authorization"), "bearer r");
  EXPECT_EQ(reqs[1].Get("Authorization"), "bearer web-access");
  EXPECT_EQ(reqs[2].Get("Authorization"), "bearer web-access");
  EXPECT_EQ(reqs[1].Get("Cli-Command-Args"), "vexa auth current-login");
  EXPECT_EQ(reqs[1].Get("Cli-Command-Actual-Args"), "vexa auth current-login");
  EXPECT_THAT(reqs[1].Get("User-Agent"), ::testing::StartsWith("vexa/3.0.87 ("));
}

}  // namespace
}  // namespace vexa::client::grpchelper
