// The fake control plane's services and its gRPC-Web front.
#include "test/e2e/control_plane_fake.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>

#include "api/testing/fake_server.h"

namespace vexa::e2e {
namespace fake_impl {

std::multimap<std::string, std::string> Metadata(grpc::ServerContext* ctx) {
  std::multimap<std::string, std::string> md;
  for (const auto& [k, v] : ctx->client_metadata()) {
    md.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  return md;
}

class Auth : public pelmo::auth::v1::Auth::Service {
 public:
  explicit Auth(ControlPlane* cp) : cp_(cp) {}
  grpc::Status CreateAccessToken(grpc::ServerContext* ctx, const pelmo::auth::v1::CreateAccessTokenRequest*,
                                 pelmo::auth::v1::AccessToken* out) override {
    cp_->Record("CreateAccessToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    out->set_token("access-" + std::to_string(++cp_->accessTokensIssued));
    out->mutable_expire_time()->set_seconds(4102444800);
    return grpc::Status::OK;
  }
  grpc::Status GetCurrentToken(grpc::ServerContext* ctx, const pelmo::auth::v1::GetCurrentTokenRequest*,
                               pelmo::auth::v1::CurrentToken* out) override {
    cp_->Record("GetCurrentToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    *out = cp_->currentToken;
    return grpc::Status::OK;
  }

 private:
  ControlPlane* cp_;
};

class Users : public pelmo::users::v1::Users::Service {
 public:
  explicit Users(ControlPlane* cp) : cp_(cp) {}
  grpc::Status GetAuthenticatedUser(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                    pelmo::users::v1::AuthenticatedUser* out) override {
    cp_->Record("GetAuthenticatedUser", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    *out->mutable_user() = cp_->user;
    return grpc::Status::OK;
  }
  grpc::Status ResetPassword(grpc::ServerContext* ctx, const pelmo::users::v1::ResetPasswordRequest* req,
                             pelmo::users::v1::UserTokenValue*) override {
    cp_->Record("ResetPassword", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->resetTokens.push_back(req->token());
    return grpc::Status::OK;
  }
  grpc::Status Track(grpc::ServerContext* ctx, const google::protobuf::Empty*, google::protobuf::Empty*) override {
    cp_->Record("Track", Metadata(ctx));
    return grpc::Status::OK;
  }
  grpc::Status ListRegions(grpc::ServerContext* ctx, const pelmo::users::v1::ListRegionsRequest*,
                           pelmo::users::v1::ListRegionsResponse* out) override {
    cp_->Record("ListRegions", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    for (const auto& r : cp_->regions) out->add_regions()->set_name(r);
    return grpc::Status::OK;
  }
  grpc::Status ListTokens(grpc::ServerContext* ctx, const pelmo::users::v1::ListTokensRequest* req,
                          pelmo::users::v1::ListTokensResponse* out) override {
    cp_->Record("ListTokens", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    size_t start = req->page_token().empty() ? 0 : std::stoul(req->page_token());
    size_t end = std::min(start + 2, cp_->tokens.size());
    for (size_t i = start; i < end; ++i) *out->add_tokens() = cp_->tokens[i];
    if (end < cp_->tokens.size()) out->set_next_page_token(std::to_string(end));
    return grpc::Status::OK;
  }
  grpc::Status DeleteToken(grpc::ServerContext* ctx, const pelmo::users::v1::DeleteTokenRequest* req,
                           google::protobuf::Empty*) override {
    cp_->Record("DeleteToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->deleted_.push_back(req->name());
    return grpc::Status::OK;
  }
  grpc::Status CreateToken(grpc::ServerContext* ctx, const pelmo::users::v1::CreateTokenRequest* req,
                           pelmo::users::v1::UserTokenValue* out) override {
    cp_->Record("CreateToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->created_.push_back(*req);
    out->mutable_token()->set_name("users/u-1/tokens/refresh/t-new");
    out->mutable_token()->set_description(req->description());
    out->set_value("0123456789abcdef0123456789abcdef0123456789abcdef");
    return grpc::Status::OK;
  }
  grpc::Status DeleteCurrentToken(grpc::ServerContext* ctx, const pelmo::users::v1::DeleteCurrentTokenRequest*,
                                  google::protobuf::Empty*) override {
    cp_->Record("DeleteCurrentToken", Metadata(ctx));
    return grpc::Status::OK;
  }
  grpc::Status CreateCliLogin(grpc::ServerContext* ctx, const pelmo::users::v1::CreateCliLoginRequest* req,
                              pelmo::users::v1::CliLogin* out) override {
    cp_->Record("CreateCliLogin", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    out->set_name("login/cli/l-1");
    out->set_hostname(req->hostname());
    out->set_ui_redirect_url("https://console.example/cli-login/l-1");
    out->mutable_expire_time()->set_seconds(cp_->loginExpireSeconds);
    return grpc::Status::OK;
  }
  grpc::Status WatchCliLoginResult(grpc::ServerContext* ctx, const pelmo::users::v1::WatchCliLoginResultRequest*,
                                   grpc::ServerWriter<pelmo::users::v1::CliLoginResult>* w) override {
    cp_->Record("WatchCliLoginResult", Metadata(ctx));
    std::optional<pelmo::users::v1::CliLoginResult> verdict;
    {
      std::lock_guard lk(cp_->mu);
      verdict = cp_->loginVerdict;
    }
    if (verdict) w->Write(*verdict);
    // Like the platform, the stream stays open after the verdict until the client leaves.
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return grpc::Status::OK;
  }

 private:
  ControlPlane* cp_;
};

class Organizations : public pelmo::organizations::v1::Organizations::Service {
 public:
  explicit Organizations(ControlPlane* cp) : cp_(cp) {}
  grpc::Status ListOrganizations(grpc::ServerContext* ctx, const pelmo::organizations::v1::ListOrganizationsRequest*,
                                 pelmo::organizations::v1::ListOrganizationsResponse* out) override {
    cp_->Record("ListOrganizations", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    for (const auto& o : cp_->organizations) *out->add_organizations() = o;
    return grpc::Status::OK;
  }

 private:
  ControlPlane* cp_;
};

class Projects : public pelmo::projects::v1::Projects::Service {
 public:
  explicit Projects(ControlPlane* cp) : cp_(cp) {}
  grpc::Status ListProjects(grpc::ServerContext* ctx, const pelmo::projects::v1::ListProjectsRequest*,
                            pelmo::projects::v1::ListProjectsResponse* out) override {
    cp_->Record("ListProjects", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    for (const auto& p : cp_->projects) *out->add_projects() = p;
    return grpc::Status::OK;
  }

 private:
  ControlPlane* cp_;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Gunzip(const std::string& in) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

std::string Frame(unsigned char flag, const std::string& payload) {
  auto n = static_cast<uint32_t>(payload.size());
  std::string out(1, static_cast<char>(flag));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  return out + payload;
}

// Headers of the HTTP exchange itself, which a gRPC-Web proxy does not pass on as metadata.
bool TransportHeader(const std::string& key) {
  static const char* const kSkip[] = {"host", "content-type", "content-length", "accept", "accept-encoding",
                                      "user-agent", "grpc-encoding", "grpc-accept-encoding", "x-grpc-web",
                                      "te", "connection", "expect", "grpc-timeout", "x-user-agent"};
  for (const char* s : kSkip) {
    if (key == s) return true;
  }
  return false;
}

}  // namespace fake_impl

struct ControlPlane::Impl {
  explicit Impl(ControlPlane* cp) : auth(cp), users(cp), orgs(cp), projects(cp) {}
  fake_impl::Auth auth;
  fake_impl::Users users;
  fake_impl::Organizations orgs;
  fake_impl::Projects projects;
  std::unique_ptr<api::testing::FakeServer> server;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<grpc::GenericStub> stub;
  httplib::Server web;
  int webPort = 0;
  std::thread webThread;
  std::vector<std::multimap<std::string, std::string>> webRequests;

  // Passes one unary call on to the gRPC server: the request's frame (inflated when it came
  // compressed), its headers as metadata, and the answer as a data frame and a trailer frame.
  void Relay(const httplib::Request& req, httplib::Response& res, ControlPlane* cp) {
    std::multimap<std::string, std::string> headers;
    for (const auto& [k, v] : req.headers) headers.emplace(fake_impl::Lower(k), v);
    {
      std::lock_guard lk(cp->mu);
      webRequests.push_back(headers);
    }
    std::string message;
    if (req.body.size() >= 5) {
      message = req.body.substr(5);
      if (req.body[0] & 1) message = fake_impl::Gunzip(message);
    }
    grpc::ClientContext ctx;
    for (const auto& [k, v] : headers) {
      if (!fake_impl::TransportHeader(k)) ctx.AddMetadata(k, v);
    }
    grpc::Slice slice(message);
    grpc::ByteBuffer request(&slice, 1);
    grpc::ByteBuffer response;
    std::promise<grpc::Status> done;
    stub->UnaryCall(&ctx, req.path, grpc::StubOptions(), &request, &response,
                    [&done](grpc::Status s) { done.set_value(std::move(s)); });
    grpc::Status status = done.get_future().get();
    res.status = 200;
    if (!status.ok()) {
      // A trailers-only answer: the status travels in the HTTP headers.
      res.set_header("Grpc-Status", std::to_string(static_cast<int>(status.error_code())));
      res.set_header("Grpc-Message", status.error_message());
      res.set_content("", "application/grpc-web+proto");
      return;
    }
    std::vector<grpc::Slice> slices;
    (void)response.Dump(&slices);
    std::string payload;
    for (const auto& s : slices) payload.append(reinterpret_cast<const char*>(s.begin()), s.size());
    res.set_content(fake_impl::Frame(0, payload) + fake_impl::Frame(0x80, "grpc-status: 0\r\ngrpc-message: \r\n"),
                    "application/grpc-web+proto");
  }
};

ControlPlane::ControlPlane() : impl_(std::make_unique<Impl>(this)) {
  auto started = api::testing::FakeServer::Start({&impl_->auth, &impl_->users, &impl_->orgs, &impl_->projects});
  if (!started.ok()) throw std::runtime_error(started.error().message());
  impl_->server = std::move(*started);
  impl_->channel = grpc::CreateChannel(impl_->server->address(), grpc::InsecureChannelCredentials());
  impl_->stub = std::make_unique<grpc::GenericStub>(impl_->channel);
  impl_->web.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->Relay(req, res, this);
  });
  impl_->webPort = impl_->web.bind_to_any_port("127.0.0.1");
  impl_->webThread = std::thread([this] { impl_->web.listen_after_bind(); });
  while (!impl_->web.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ControlPlane::~ControlPlane() {
  impl_->web.stop();
  impl_->webThread.join();
}

std::string ControlPlane::address() const { return impl_->server->address(); }
std::string ControlPlane::webAddress() const { return "127.0.0.1:" + std::to_string(impl_->webPort); }

void ControlPlane::Record(const std::string& method, const std::multimap<std::string, std::string>& md) {
  std::lock_guard lk(mu);
  calls_.push_back(Call{method, md});
}

std::vector<Call> ControlPlane::Calls() const {
  std::lock_guard lk(mu);
  return calls_;
}

int ControlPlane::Count(const std::string& method) const {
  std::lock_guard lk(mu);
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const Call& c) { return c.method == method; }));
}

std::vector<std::multimap<std::string, std::string>> ControlPlane::WebRequests() const {
  std::lock_guard lk(mu);
  return impl_->webRequests;
}

std::vector<std::string> ControlPlane::deletedTokens() const {
  std::lock_guard lk(mu);
  return deleted_;
}

std::vector<pelmo::users::v1::CreateTokenRequest> ControlPlane::createdTokens() const {
  std::lock_guard lk(mu);
  return created_;
}

}  // namespace vexa::e2e
