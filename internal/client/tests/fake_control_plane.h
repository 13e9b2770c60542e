// A fake control plane for the client's tests: canned answers from the generated services on
// loopback, with a record of every call's method and metadata.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelmo/auth/v1/auth.grpc.pb.h"
#include "pelmo/users/v1/users.grpc.pb.h"

namespace vexa::client::testing {

struct RecordedCall {
  std::string method;
  std::multimap<std::string, std::string> metadata;
  std::string Get(const std::string& key) const {
    auto it = metadata.find(key);
    return it == metadata.end() ? std::string() : it->second;
  }
};

class Recorder {
 public:
  void Record(const std::string& method, grpc::ServerContext* ctx) {
    RecordedCall c;
    c.method = method;
    for (const auto& [k, v] : ctx->client_metadata()) {
      c.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(c));
  }
  std::vector<RecordedCall> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  int Count(const std::string& method) const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& c : calls_) n += c.method == method;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedCall> calls_;
};

class FakeAuth : public pelmo::auth::v1::Auth::Service {
 public:
  explicit FakeAuth(Recorder* r) : rec_(r) {}
  grpc::Status CreateAccessToken(grpc::ServerContext* ctx, const pelmo::auth::v1::CreateAccessTokenRequest*,
                                 pelmo::auth::v1::AccessToken* out) override {
    rec_->Record("CreateAccessToken", ctx);
    if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    out->set_token("access-" + std::to_string(++issued));
    out->mutable_expire_time()->set_seconds(expire_seconds);
    out->mutable_expire_time()->set_nanos(999);
    return grpc::Status::OK;
  }
  grpc::Status GetCurrentToken(grpc::ServerContext* ctx, const pelmo::auth::v1::GetCurrentTokenRequest*,
                               pelmo::auth::v1::CurrentToken* out) override {
    rec_->Record("GetCurrentToken", ctx);
    *out = current;
    return grpc::Status::OK;
  }
  grpc::Status CreateOAuthToken(grpc::ServerContext* ctx, const pelmo::auth::v1::CreateOAuthTokenRequest* req,
                                pelmo::auth::v1::CreateOAuthTokenResponse* out) override {
    rec_->Record("CreateOAuthToken", ctx);
    std::lock_guard lk(mu);
    subjects.push_back(req->subject_token());
    out->set_access_token("oauth-access");
    out->set_expires_in(3600);
    return grpc::Status::OK;
  }
  pelmo::auth::v1::CurrentToken current = [] {
    pelmo::auth::v1::CurrentToken t;
    t.set_name("users/u-1");
    t.set_token_name("users/u-1/tokens/refresh/t-1");
    return t;
  }();
  std::atomic<int> issued{0};
  std::atomic<int> slow_ms{0};
  int64_t expire_seconds = 4102444800;  // 2100-01-01
  std::mutex mu;
  std::vector<std::string> subjects;

 private:
  Recorder* rec_;
};

class FakeUsers : public pelmo::users::v1::Users::Service {
 public:
  explicit FakeUsers(Recorder* r) : rec_(r) {}
  grpc::Status GetSystemInfo(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                             pelmo::users::v1::SystemInfo* out) override {
    rec_->Record("GetSystemInfo", ctx);
    out->set_ui_base_url("https://console.example");
    return grpc::Status::OK;
  }
  grpc::Status GetAuthenticatedUser(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                    pelmo::users::v1::AuthenticatedUser* out) override {
    rec_->Record("GetAuthenticatedUser", ctx);
    *out->mutable_user() = user;
    return grpc::Status::OK;
  }
  grpc::Status ListRegions(grpc::ServerContext* ctx, const pelmo::users::v1::ListRegionsRequest*,
                           pelmo::users::v1::ListRegionsResponse* out) override {
    rec_->Record("ListRegions", ctx);
    for (const auto& r : regions) out->add_regions()->set_name(r);
    return grpc::Status::OK;
  }
  pelmo::users::v1::User user;
  std::vector<std::string> regions;
  grpc::Status ListTokens(grpc::ServerContext* ctx, const pelmo::users::v1::ListTokensRequest* req,
                          pelmo::users::v1::ListTokensResponse* out) override {
    rec_->Record("ListTokens", ctx);
    // Two pages: t-1 on the first, t-2 on the second.
    if (req->page_token().empty()) {
      out->add_tokens()->set_name("users/u-1/tokens/refresh/t-1");
      out->set_next_page_token("p2");
    } else {
      out->add_tokens()->set_name("users/u-1/tokens/refresh/t-2");
    }
    return grpc::Status::OK;
  }
  grpc::Status DeleteToken(grpc::ServerContext* ctx, const pelmo::users::v1::DeleteTokenRequest* req,
                           google::protobuf::Empty*) override {
    rec_->Record("DeleteToken", ctx);
    std::lock_guard lk(mu);
    deleted.push_back(req->name());
    return grpc::Status::OK;
  }
  grpc::Status DeleteCurrentToken(grpc::ServerContext* ctx, const pelmo::users::v1::DeleteCurrentTokenRequest*,
                                  google::protobuf::Empty*) override {
    rec_->Record("DeleteCurrentToken", ctx);
    return delete_current_status;
  }
  grpc::Status CreateCliLogin(grpc::ServerContext* ctx, const pelmo::users::v1::CreateCliLoginRequest* req,
                              pelmo::users::v1::CliLogin* out) override {
    rec_->Record("CreateCliLogin", ctx);
    out->set_name("login/cli/l-1");
    out->set_hostname(req->hostname());
    out->set_ui_redirect_url("https://console.example/cli-login/l-1");
    out->mutable_expire_time()->set_seconds(login_expire_seconds);
    return grpc::Status::OK;
  }
  grpc::Status WatchCliLoginResult(grpc::ServerContext* ctx, const pelmo::users::v1::WatchCliLoginResultRequest*,
                                   grpc::ServerWriter<pelmo::users::v1::CliLoginResult>* w) override {
    rec_->Record("WatchCliLoginResult", ctx);
    if (verdict) w->Write(*verdict);
    // Like the real service, the stream stays open after the verdict until the client leaves.
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return grpc::Status::OK;
  }
  grpc::Status delete_current_status = grpc::Status::OK;
  std::optional<pelmo::users::v1::CliLoginResult> verdict;
  int64_t login_expire_seconds = 4102444800;
  std::mutex mu;
  std::vector<std::string> deleted;

 private:
  Recorder* rec_;
};

}  // namespace vexa::client::testing
