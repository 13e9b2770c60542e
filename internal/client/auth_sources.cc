// The three token sources: a platform refresh token, an outside OAuth identity token
// exchanged for access tokens, and none.
#include <google/protobuf/empty.pb.h>

#include <fstream>
#include <sstream>

#include "api/conn.h"
#include "internal/base/format.h"
#include "internal/client/client.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/auth/v1/auth_client.h"
#include "pelmo/users/v1/users.pb.h"
#include "pelmo/users/v1/users_client.h"

namespace vexa::client {

namespace auth_sources {

inline constexpr const char* kUnauthenticatedText = "unauthenticated, login with vexa auth login";

// The whole seconds of an expiry; an answer without one cannot be cached, so it is refused.
Result<Time> WholeSeconds(bool has, int64_t seconds, std::string_view what) {
  if (!has) return Error(Sprintf("%s carries no expiry time", what));
  return Time(std::chrono::seconds(seconds));
}

// A container registry token asked for in `cc`, whose credential (if any) decides whose it is.
Result<std::pair<pelmo::auth::v1::ContainerRegistryToken, Time>> RegistryToken(
    Client& c, const Client::CallContext& cc) {
  auto r = pelmo::auth::v1::AuthClient(c.conn()).CreateContainerRegistryToken(
      cc.ctx, pelmo::auth::v1::CreateContainerRegistryTokenRequest(), cc.opts);
  if (!r.ok()) return Errorf("unable to create container registry token: %v", r.error());
  auto exp = WholeSeconds(r->has_expire_time(), r->expire_time().seconds(), "container registry token");
  if (!exp.ok()) return Errorf("unable to create container registry token: %v", exp.error());
  return std::make_pair(std::move(*r), *exp);
}

std::string TrimSpace(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

class RefreshTokenAuth : public Auth {
 public:
  explicit RefreshTokenAuth(std::string t) : refreshToken_(std::move(t)) {}

  Result<std::pair<pelmo::auth::v1::ContainerRegistryToken, Time>> createContainerRegistryToken(
      Client& c) const override {
    auto cc = c.contextWithToken(refreshToken_);
    return RegistryToken(c, *cc);
  }

  Result<std::pair<std::string, Time>> getAccessToken(Client& c) const override {
    auto cc = c.contextWithToken(refreshToken_);
    auto r = pelmo::auth::v1::AuthClient(c.conn()).CreateAccessToken(
        cc->ctx, pelmo::auth::v1::CreateAccessTokenRequest(), cc->opts);
    if (!r.ok()) return Errorf("unable to create token: %v", r.error());
    auto exp = WholeSeconds(r->has_expire_time(), r->expire_time().seconds(), "access token");
    if (!exp.ok()) return Errorf("unable to create token: %v", exp.error());
    return std::make_pair(r->token(), *exp);
  }

  Result<pelmo::auth::v1::CurrentToken> getCurrentToken(Client& c) const override {
    auto cc = c.contextWithToken(refreshToken_);
    auto r = pelmo::auth::v1::AuthClient(c.conn()).GetCurrentToken(
        cc->ctx, pelmo::auth::v1::GetCurrentTokenRequest(), cc->opts);
    if (!r.ok()) return Errorf("unable to get current token: %v", r.error());
    return std::move(*r);
  }

  bool isRequired() const override { return true; }
  bool matchesConfig(const std::string& stored) const override {
    return !refreshToken_.empty() && refreshToken_ == stored;
  }

  Result<pelmo::users::v1::UserTokenValue> createRefreshToken(
      Client& c, const std::string& description,
      const std::vector<pelmo::auth::v1::TokenScope>& scopes) const {
    auto cc = c.contextWithToken(refreshToken_);
    pelmo::users::v1::CreateTokenRequest req;
    req.set_description(description);
    for (auto s : scopes) req.add_scopes(s);
    auto r = pelmo::users::v1::UsersClient(c.conn()).CreateToken(cc->ctx, req, cc->opts);
    if (!r.ok()) return Errorf("unable to create token: %w", r.error());
    return std::move(*r);
  }

  // A token the server no longer accepts is as good as deleted.
  Result<void> deleteCurrentToken(Client& c) const {
    auto cc = c.contextWithToken(refreshToken_);
    auto r = pelmo::users::v1::UsersClient(c.conn()).DeleteCurrentToken(
        cc->ctx, pelmo::users::v1::DeleteCurrentTokenRequest(), cc->opts);
    if (r.ok() || api::CodeOf(r.error()) == api::Code::kUnauthenticated) return Ok();
    return Errorf("unable to delete current token: %v", r.error());
  }

 private:
  std::string refreshToken_;
};

class OAuthAuth : public Auth {
 public:
  OAuthAuth(std::string token, std::string file, std::string audience)
      : oauthToken_(std::move(token)), oauthTokenFile_(std::move(file)), audience_(std::move(audience)) {}

  Result<std::pair<pelmo::auth::v1::ContainerRegistryToken, Time>> createContainerRegistryToken(
      Client& c) const override {
    VEXA_TRY(auto access, getAccessToken(c));
    auto cc = c.contextWithToken(access.first);
    return RegistryToken(c, *cc);
  }

  Result<std::pair<std::string, Time>> getAccessToken(Client& c) const override {
    std::string subject = oauthToken_;
    if (subject.empty()) {
      // Read at every exchange: the file is rotated by whatever issues the identity token.
      std::ifstream in(oauthTokenFile_, std::ios::binary);
      if (!in) {
        return Errorf("error reading OAuth token from file [%s]: %v", oauthTokenFile_,
                      SysError(errno, "open", oauthTokenFile_));
      }
      std::ostringstream ss;
      ss << in.rdbuf();
      subject = TrimSpace(ss.str());
      if (subject.empty()) return Errorf("no content found in OAuth token file [%s]", oauthTokenFile_);
    }
    pelmo::auth::v1::CreateOAuthTokenRequest req;
    req.set_grant_type("urn:ietf:params:oauth:grant-type:token-exchange");
    req.set_requested_token_type("urn:ietf:params:oauth:token-type:access_token");
    req.set_subject_token_type("urn:ietf:params:oauth:token-type:id_token");
    req.set_audience(audience_);
    req.set_subject_token(subject);
    auto cc = c.newContext();
    auto r = pelmo::auth::v1::AuthClient(c.conn()).CreateOAuthToken(cc->ctx, req, cc->opts);
    if (!r.ok()) return Errorf("unable to exchange oauth token for access token: %v", r.error());
    return std::make_pair(r->access_token(), config::Now() + std::chrono::seconds(r->expires_in()));
  }

  Result<pelmo::auth::v1::CurrentToken> getCurrentToken(Client& c) const override {
    VEXA_TRY(auto access, c.GetCachedAccessToken());
    auto cc = c.contextWithToken(access.first);
    auto r = pelmo::auth::v1::AuthClient(c.conn()).GetCurrentToken(
        cc->ctx, pelmo::auth::v1::GetCurrentTokenRequest(), cc->opts);
    if (!r.ok()) return Errorf("unable to get current token: %v", r.error());
    return std::move(*r);
  }

  bool isRequired() const override { return true; }
  bool matchesConfig(const std::string&) const override { return false; }

 private:
  std::string oauthToken_;
  std::string oauthTokenFile_;
  std::string audience_;
};

class Unauthenticated : public Auth {
 public:
  explicit Unauthenticated(bool required) : required_(required) {}

  Result<std::pair<pelmo::auth::v1::ContainerRegistryToken, Time>> createContainerRegistryToken(
      Client& c) const override {
    if (required_) return Error(kUnauthenticatedText);
    auto cc = c.newContext();
    return RegistryToken(c, *cc);
  }

  Result<std::pair<std::string, Time>> getAccessToken(Client&) const override {
    return Error(kUnauthenticatedText);
  }

  Result<pelmo::auth::v1::CurrentToken> getCurrentToken(Client& c) const override {
    if (required_) return Error(kUnauthenticatedText);
    auto cc = c.newContext();
    auto r = pelmo::auth::v1::AuthClient(c.conn()).GetCurrentToken(
        cc->ctx, pelmo::auth::v1::GetCurrentTokenRequest(), cc->opts);
    if (!r.ok()) return Errorf("unable to get current token: %v", r.error());
    return std::move(*r);
  }

  bool isRequired() const override { return required_; }
  bool exchangesTokens() const override { return false; }
  bool matchesConfig(const std::string& stored) const override { return required_ && stored.empty(); }

 private:
  bool required_;
};

}  // namespace auth_sources

std::shared_ptr<const Auth> NewRefreshTokenAuth(std::string refreshToken) {
  return std::make_shared<auth_sources::RefreshTokenAuth>(std::move(refreshToken));
}
std::shared_ptr<const Auth> NewOAuthAuth(std::string oauthToken, std::string oauthTokenFile,
                                         std::string audience) {
  return std::make_shared<auth_sources::OAuthAuth>(std::move(oauthToken), std::move(oauthTokenFile),
                                                   std::move(audience));
}
std::shared_ptr<const Auth> NewUnauthenticated(bool required) {
  return std::make_shared<auth_sources::Unauthenticated>(required);
}

Result<pelmo::users::v1::UserTokenValue> Client::CreateToken(
    const std::vector<pelmo::auth::v1::TokenScope>& scopes, const std::string& description) {
  auto a = auth();
  const auto* rt = dynamic_cast<const auth_sources::RefreshTokenAuth*>(a.get());
  if (rt == nullptr) return Error("can only create refresh tokens using refresh token auth");
  return rt->createRefreshToken(*this, description, scopes);
}

Result<void> Client::DeleteCurrentToken() {
  auto a = auth();
  const auto* rt = dynamic_cast<const auth_sources::RefreshTokenAuth*>(a.get());
  if (rt == nullptr) return Error("can only delete refresh tokens");
  return rt->deleteCurrentToken(*this);
}

}  // namespace vexa::client
