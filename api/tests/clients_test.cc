// Typed clients over the connection interface: call options, full method names, stream steps and
// error pass-through; metadata made safe for gRPC; the wire form keeping unknown fields.
#include <google/protobuf/empty.pb.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "api/conn.h"
#include "api/metadata.h"
#include "api/testing/fake_conn.h"
#include "api/testing/fake_server.h"
#include "api/testing/grpc_conn.h"
#include "pelmo/auth/v1/auth_client.h"
#include "pelmo/datamanagement/v1alpha/data_management_admin_client.h"
#include "pelmo/datamanagement/v1alpha/data_management_client.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.grpc.pb.h"
#include "pelmo/users/v1/users_client.h"

namespace vexa::api {
namespace {

namespace users = pelmo::users::v1;
namespace dm = pelmo::datamanagement::v1alpha;
using testing::FakeConn;

std::string Encode(const google::protobuf::MessageLite& m) { return m.SerializeAsString(); }

TEST(Clients, Unary_StaticMethodOptionFirst_FullMethodName_RequestAndAnswer) {
  auto conn = std::make_shared<FakeConn>();
  users::SystemInfo info;
  info.set_ui_base_url("https://ui.example");
  conn->OnUnary("/pelmo.users.v1.Users/GetSystemInfo",
                [&](const FakeConn::Call&) -> Result<std::string> { return Encode(info); });
  auto client = users::NewUsersClient(conn);
  auto ctx = Context::Background();

  auto got = client.GetSystemInfo(ctx, google::protobuf::Empty());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->ui_base_url(), "https://ui.example");

  auto again = client.GetSystemInfo(ctx, google::protobuf::Empty(),
                                    {CallOption::Header("X-Command", "projects new")});
  ASSERT_TRUE(again.ok());

  auto calls = conn->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "/pelmo.users.v1.Users/GetSystemInfo");
  EXPECT_EQ(calls[0].opts, CallOptions{CallOption::StaticMethod()});
  ASSERT_EQ(calls[1].opts.size(), 2u);
  EXPECT_EQ(calls[1].opts[0], CallOption::StaticMethod());
  EXPECT_EQ(calls[1].opts[1].key, "x-command");
}

TEST(Clients, Unary_ErrorPassedUnchanged_SameNamesInTwoServicesKeptApart) {
  auto conn = std::make_shared<FakeConn>();
  conn->OnUnary("/pelmo.datamanagement.v1alpha.DataManagementAdmin/GetTask",
                [](const FakeConn::Call&) -> Result<std::string> {
                  return StatusError(Code::kUnauthenticated, "token expired");
                });
  dm::Task task;
  task.set_name("projects/p/services/s/data-tasks/t");
  conn->OnUnary("/pelmo.datamanagement.v1alpha.DataManagement/GetTask",
                [&](const FakeConn::Call& call) -> Result<std::string> {
                  dm::GetTaskRequest req;
                  EXPECT_TRUE(req.ParseFromString(call.requests.at(0)));
                  EXPECT_EQ(req.name(), task.name());
                  return Encode(task);
                });
  auto ctx = Context::Background();
  dm::AdminGetTaskRequest admin_req;
  auto admin = dm::NewDataManagementAdminClient(conn).GetTask(ctx, admin_req);
  ASSERT_FALSE(admin.ok());
  EXPECT_EQ(CodeOf(admin.error()), Code::kUnauthenticated);
  EXPECT_EQ(admin.error().message(), "rpc error: code = Unauthenticated desc = token expired");

  dm::GetTaskRequest req;
  req.set_name(task.name());
  auto got = dm::NewDataManagementClient(conn).GetTask(ctx, req);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->name(), task.name());

  // An answer that does not decode is an error, not an empty message.
  conn->OnUnary("/pelmo.auth.v1.Auth/GetCurrentToken",
                [](const FakeConn::Call&) -> Result<std::string> { return std::string("\xff\xff", 2); });
  auto bad = pelmo::auth::v1::NewAuthClient(conn).GetCurrentToken(ctx, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(CodeOf(bad.error()), Code::kInternal);
}

TEST(Clients, ServerStream_SendsOneRequestClosesSendingThenReadsToTheEnd) {
  auto conn = std::make_shared<FakeConn>();
  users::CliLoginResult first;
  first.set_name("login/cli/1");
  first.mutable_token()->set_value("refresh");
  conn->OnStream("/pelmo.users.v1.Users/WatchCliLoginResult",
                 FakeConn::StreamScript{.messages = {Encode(first)}});
  auto ctx = Context::Background();
  users::WatchCliLoginResultRequest req;
  req.set_name("login/cli/1");
  auto reader = users::NewUsersClient(conn).WatchCliLoginResult(ctx, req);
  ASSERT_TRUE(reader.ok());

  auto calls = conn->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "/pelmo.users.v1.Users/WatchCliLoginResult");
  ASSERT_EQ(calls[0].requests.size(), 1u);
  EXPECT_EQ(calls[0].requests[0], Encode(req));
  EXPECT_TRUE(calls[0].send_closed);
  ASSERT_TRUE(calls[0].desc.has_value());
  EXPECT_STREQ(calls[0].desc->stream_name, "WatchCliLoginResult");
  EXPECT_EQ(calls[0].desc->index, 1);
  EXPECT_EQ(calls[0].opts, CallOptions{CallOption::StaticMethod()});

  auto msg = reader->Recv();
  ASSERT_TRUE(msg.ok());
  EXPECT_EQ(msg->token().value(), "refresh");
  auto end = reader->Recv();
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(Is(end.error(), kErrEndOfStream));
}

TEST(Clients, ServerStream_FailureAtAnyStepGivesErrorAndNoReader) {
  struct Case {
    const char* what;
    FakeConn::StreamScript script;
  };
  const Case cases[] = {
      {"open", {.open_error = StatusError(Code::kUnavailable, "down")}},
      {"send", {.send_error = StatusError(Code::kUnavailable, "send")}},
      {"close", {.close_error = StatusError(Code::kUnavailable, "close")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto conn = std::make_shared<FakeConn>();
    conn->OnStream("/pelmo.datamanagement.v1alpha.DataManagement/WatchTask", c.script);
    auto r = dm::NewDataManagementClient(conn).WatchTask(Context::Background(), {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(CodeOf(r.error()), Code::kUnavailable);
  }
  // A stream ending with an error yields the messages first, then the error.
  auto conn = std::make_shared<FakeConn>();
  dm::TaskProgress p;
  p.set_current_status(dm::TASK_STATUS_RUNNING);
  conn->OnStream("/pelmo.datamanagement.v1alpha.DataManagement/WatchTask",
                 {.messages = {Encode(p)}, .end = StatusError(Code::kDeadlineExceeded, "late")});
  auto reader = dm::NewDataManagementClient(conn).WatchTask(Context::Background(), {});
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(reader->Recv().ok());
  auto end = reader->Recv();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(CodeOf(end.error()), Code::kDeadlineExceeded);
}

TEST(Metadata, KeysLowerCase_ValuesPrintableAsciiAndReversible) {
  struct Case {
    const char* in;
    const char* value;
  };
  const Case cases[] = {
      {"projects new shop", "projects new shop"},
      {"projects new Café", "projects new Caf%C3%A9"},
      {"50% done", "50%25 done"},
      {"tab\there\nline", "tab%09here%0Aline"},
      {"\x7f", "%7F"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string v = MetadataValue(c.in);
    EXPECT_EQ(v, c.value) << c.in;
    for (unsigned char ch : v) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7e) << c.in;
    EXPECT_EQ(DecodeMetadataValue(v), c.in);
  }
  EXPECT_EQ(DecodeMetadataValue("100%"), "100%");
  EXPECT_EQ(DecodeMetadataValue("%zz"), "%zz");
  EXPECT_EQ(MetadataKey("X-Vexa-Command"), "x-vexa-command");
  EXPECT_EQ(MetadataKey("Bad Key:1"), "bad-key-1");
}

TEST(Wire, DecodeEncode_KeepsUnknownFieldsAndUnknownEnumNumbers) {
  // A newer platform's Project with a field this program does not know (number 99) and a
  // token scope number it has no name for.
  pelmo::projects::v1::Project p;
  p.set_name("projects/1");
  std::string wire = p.SerializeAsString();
  wire += std::string("\x9a\x06\x03new", 6);  // field 99, length-delimited, "new"
  pelmo::projects::v1::Project decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  EXPECT_EQ(decoded.name(), "projects/1");
  EXPECT_EQ(decoded.SerializeAsString(), wire);

  pelmo::auth::v1::AccessToken t;
  t.add_scopes(static_cast<pelmo::auth::v1::TokenScope>(77));
  t.add_scopes(pelmo::auth::v1::USER);
  pelmo::auth::v1::AccessToken t2;
  ASSERT_TRUE(t2.ParseFromString(t.SerializeAsString()));
  ASSERT_EQ(t2.scopes_size(), 2);
  EXPECT_EQ(t2.scopes(0), 77);
  // Unpacked scopes (one tag per value) are read as well.
  pelmo::auth::v1::AccessToken t3;
  ASSERT_TRUE(t3.ParseFromString(std::string("\x28\x01\x28\x05", 4)));
  ASSERT_EQ(t3.scopes_size(), 2);
  EXPECT_EQ(t3.scopes(1), pelmo::auth::v1::CONTAINER_REGISTRY);
}

// A fake Users service on loopback, reached through real gRPC framing and metadata.
class FakeUsers final : public users::Users::Service {
 public:
  grpc::Status GetSystemInfo(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                             users::SystemInfo* out) override {
    auto it = ctx->client_metadata().find("x-vexa-args");
    if (it != ctx->client_metadata().end()) seen_args = std::string(it->second.data(), it->second.size());
    out->set_ui_base_url("https://ui.example");
    return grpc::Status::OK;
  }
  grpc::Status WatchCliLoginResult(grpc::ServerContext*, const users::WatchCliLoginResultRequest* req,
                                   grpc::ServerWriter<users::CliLoginResult>* w) override {
    users::CliLoginResult r;
    r.set_name(req->name());
    r.set_denied_reason("denied");
    w->Write(r);
    return grpc::Status::OK;
  }
  grpc::Status DeleteCurrentToken(grpc::ServerContext*, const users::DeleteCurrentTokenRequest*,
                                  google::protobuf::Empty*) override {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "no token");
  }
  std::string seen_args;
};

TEST(Clients, OverLoopbackGrpc_NonAsciiArgumentsArriveEncoded_StatusAndStreamsWork) {
  FakeUsers service;
  auto server = testing::FakeServer::Start({&service});
  ASSERT_TRUE(server.ok());
  auto client = users::NewUsersClient(testing::DialLoopback((*server)->address()));
  auto ctx = Context::Background();

  auto info = client.GetSystemInfo(ctx, {}, {CallOption::Header("X-Vexa-Args", "projects new Café")});
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->ui_base_url(), "https://ui.example");
  EXPECT_EQ(service.seen_args, "projects new Caf%C3%A9");

  auto del = client.DeleteCurrentToken(ctx, {});
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(CodeOf(del.error()), Code::kUnauthenticated);

  users::WatchCliLoginResultRequest req;
  req.set_name("login/cli/9");
  auto reader = client.WatchCliLoginResult(ctx, req);
  ASSERT_TRUE(reader.ok());
  auto first = reader->Recv();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->name(), "login/cli/9");
  EXPECT_EQ(first->denied_reason(), "denied");
  auto end = reader->Recv();
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(Is(end.error(), kErrEndOfStream));
}

}  // namespace
}  // namespace vexa::api
