// Construction of the control-plane client, the contexts and headers of its calls, the cached
// access token with its single shared refresh, and the session reload.
#include "internal/client/client.h"

#include <google/protobuf/empty.pb.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "api/metadata.h"
#include "internal/base/format.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/users/v1/users.pb.h"
#include "pelmo/users/v1/users_client.h"

namespace vexa::client {

namespace client_impl {

const char* BuildOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

const char* BuildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

// Commands whose positional arguments from a given index on are secrets.
std::mutex& SecretMu() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, size_t, std::less<>>& SecretCommands() {
  static std::map<std::string, size_t, std::less<>> m = {
      {"auth use-token", 0},
      {"auth verify-email", 0},
      {"roles invitations accept", 0},
      {"organizations invitations accept", 0},
  };
  return m;
}

}  // namespace client_impl

std::string UserAgent(std::string_view program, std::string_view version) {
  return Sprintf("%s/%s (%s; %s)", program, version, client_impl::BuildOS(), client_impl::BuildArch());
}

void RegisterSecretCommand(std::string commandPath, size_t firstSecret) {
  std::lock_guard lk(client_impl::SecretMu());
  client_impl::SecretCommands()[std::move(commandPath)] = firstSecret;
}

std::vector<std::string> MaskSecretArguments(std::string_view commandPath,
                                             std::vector<std::string> positional) {
  size_t first = positional.size();
  if (commandPath == "config set") {
    // Only the value of the refresh token is a secret; other settings stay readable.
    if (!positional.empty() && positional[0] == "refresh-token") first = 1;
  } else {
    std::lock_guard lk(client_impl::SecretMu());
    auto& m = client_impl::SecretCommands();
    if (auto it = m.find(commandPath); it != m.end()) first = it->second;
  }
  for (size_t i = first; i < positional.size(); ++i) positional[i] = "***";
  return positional;
}

Result<std::vector<std::pair<std::string, std::string>>> CommandArgsSupport::GetRequestMetadata(
    const Context&, std::string_view) const {
  return std::vector<std::pair<std::string, std::string>>{
      {"Cli-Command-Args", commandArgs_}, {"Cli-Command-Actual-Args", actualCommandArgs_}};
}

Result<std::vector<std::pair<std::string, std::string>>> AccessTokenCredentials::GetRequestMetadata(
    const Context&, std::string_view) const {
  VEXA_TRY(auto tok, managementClient_->GetCachedAccessToken());
  return std::vector<std::pair<std::string, std::string>>{{"authorization", "Bearer " + tok.first}};
}

Result<std::shared_ptr<Client>> Client::New(ClientOptions opts) {
  std::shared_ptr<Client> c(new Client());
  c->Host = opts.host;
  c->Insecure = opts.insecure;
  c->GrpcWeb = opts.useGrpcWeb;
  c->Debug = opts.debug;
  c->UserAgent = client::UserAgent(opts.programName, opts.version);
  c->CommandArgs = std::make_shared<CommandArgsSupport>(opts.commandArgs, opts.actualCommandArgs);
  grpchelper::DialOptions d;
  d.target = opts.host;
  d.insecure = opts.insecure;
  d.useGrpcWeb = opts.useGrpcWeb;
  d.userAgent = c->UserAgent;
  d.debug = opts.debug;
  d.perRPC.push_back(c->CommandArgs);
  VEXA_TRY(c->conn_, grpchelper::Dial(d));
  c->timeout_ = opts.timeout;
  c->config_ = std::move(opts.config);
  c->clientAuth_ = opts.auth ? std::move(opts.auth) : NewUnauthenticated(true);
  return c;
}

Client::~Client() { JoinRefreshes(std::chrono::seconds(5)); }

bool Client::JoinRefreshes(std::chrono::milliseconds bound) { return refreshing_.WaitIdle(bound); }

Result<void> Client::Close() {
  if (auto* closable = dynamic_cast<grpchelper::ClosableConn*>(conn_.get())) return closable->Close();
  return Ok();
}

std::shared_ptr<const Auth> Client::auth() const {
  std::shared_lock lk(authLock_);
  return clientAuth_;
}

bool Client::IsAuthRequired() const { return auth()->isRequired(); }

Result<std::pair<std::string, Time>> Client::GetAccessToken() { return auth()->getAccessToken(*this); }

Result<pelmo::auth::v1::CurrentToken> Client::GetCurrentToken() {
  return auth()->getCurrentToken(*this);
}

Result<std::pair<pelmo::auth::v1::ContainerRegistryToken, Time>>
Client::CreateContainerRegistryToken() {
  return auth()->createContainerRegistryToken(*this);
}

void Client::UseRefreshToken(std::string refreshToken) {
  auto a = NewRefreshTokenAuth(std::move(refreshToken));
  std::unique_lock lk(authLock_);
  clientAuth_ = std::move(a);
}

std::unique_ptr<Client::CallContext> Client::newContext() const {
  auto cc = std::make_unique<CallContext>();
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout_);
  cc->ctx = ctx;
  cc->release = cancel;
  return cc;
}

std::unique_ptr<Client::CallContext> Client::contextWithToken(const std::string& token) const {
  auto cc = newContext();
  cc->opts.push_back(api::CallOption::Header("authorization", "bearer " + token));
  return cc;
}

Result<void> Client::addAuth(CallContext* cc) {
  if (!IsAuthRequired()) return Ok();
  VEXA_TRY(auto tok, GetCachedAccessToken());
  cc->opts.push_back(api::CallOption::Header("authorization", "bearer " + tok.first));
  return Ok();
}

Result<std::unique_ptr<Client::CallContext>> Client::authedContext() {
  auto cc = newContext();
  VEXA_CHECK(addAuth(cc.get()));
  return cc;
}

Result<std::unique_ptr<Client::CallContext>> Client::authedContextWithTimeout(
    std::chrono::milliseconds timeout) {
  auto cc = std::make_unique<CallContext>();
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  cc->ctx = ctx;
  cc->release = cancel;
  VEXA_CHECK(addAuth(cc.get()));
  return cc;
}

namespace client_impl {
bool Valid(const config::TokenValue& t) {
  return !t.token.empty() && !(config::Now() + std::chrono::minutes(5) > t.expiry);
}
}  // namespace client_impl

Result<std::pair<std::string, Time>> Client::GetCachedAccessTokenContext(const Context& ctx) {
  config::TokenValue saved = config_->GetAccessToken();
  if (client_impl::Valid(saved)) {
    if (Debug) std::fputs("DEBUG: Using cached access token\n", stderr);
    return std::make_pair(saved.token, saved.expiry);
  }
  if (auto a = auth(); !a->exchangesTokens()) return a->getAccessToken(*this);
  // The flight keeps the client alive while it runs, even when every waiter has given up.
  std::shared_ptr<Client> self = shared_from_this();
  return refreshing_.DoContext(ctx, "access-token", [self] { return self->refreshUnlessSaved(); });
}

Result<std::pair<std::string, Time>> Client::GetCachedAccessToken() {
  return GetCachedAccessTokenContext(Context::Background());
}

Result<std::pair<std::string, Time>> Client::refreshUnlessSaved() {
  config::TokenValue saved = config_->GetAccessToken();
  if (client_impl::Valid(saved)) return std::make_pair(saved.token, saved.expiry);
  return refreshAccessToken();
}

Result<std::pair<std::string, Time>> Client::refreshAccessToken() {
  if (Debug) std::fputs("DEBUG: Access token expired or not set, fetching new token\n", stderr);
  VEXA_TRY(auto tok, auth()->getAccessToken(*this));
  VEXA_CHECK(config_->SaveAccessTokenForThisSession(tok.first, tok.second));
  return tok;
}

bool Client::SessionFromConfig() const {
  auto a = auth();
  std::string stored = config_->GetRefreshToken();
  return a->matchesConfig(stored);
}

Result<void> Client::ReloadSession() {
  if (!SessionFromConfig()) return kErrSessionNotFromConfig;
  // A reload shares the refresh's key, so the two never overlap; a caller that only joined
  // someone else's flight runs again until its own reload has run.
  std::shared_ptr<Client> self = shared_from_this();
  for (;;) {
    bool joined = false;
    std::optional<Error> own;
    auto r = refreshing_.Do(
        "access-token",
        [self, &own]() -> Result<std::pair<std::string, Time>> {
          auto rr = self->reloadSession();
          if (!rr.ok()) own = rr.error();
          return std::make_pair(std::string(), Time{});
        },
        &joined);
    (void)r;
    if (!joined) {
      if (own) return *own;
      return Ok();
    }
  }
}

Result<void> Client::reloadSession() {
  VEXA_CHECK(config_->ReloadContext());
  std::string token = config_->GetRefreshToken();
  {
    auto a = token.empty() ? NewUnauthenticated(true) : NewRefreshTokenAuth(token);
    std::unique_lock lk(authLock_);
    clientAuth_ = std::move(a);
  }
  if (token.empty()) return kErrAuthTokenMissing;
  VEXA_CHECK(refreshAccessToken());
  return Ok();
}

Result<pelmo::users::v1::SystemInfo> Client::GetSystemInfo() {
  auto cc = newContext();
  return pelmo::users::v1::UsersClient(conn_).GetSystemInfo(cc->ctx, google::protobuf::Empty(), cc->opts);
}

Result<void> Client::Track() { return Track(Context::Background()); }

Result<void> Client::Track(const Context& ctx) {
  api::CallOptions opts;
  if (IsAuthRequired()) {
    VEXA_TRY(auto tok, GetCachedAccessTokenContext(ctx));
    opts.push_back(api::CallOption::Header("authorization", "bearer " + tok.first));
  }
  auto [callCtx, cancel] = WithTimeout(ctx, timeout_);
  auto r = pelmo::users::v1::UsersClient(conn_).Track(callCtx, google::protobuf::Empty(), opts);
  cancel();
  if (!r.ok()) return Errorf("unable to track: %w", r.error());
  return Ok();
}

}  // namespace vexa::client
