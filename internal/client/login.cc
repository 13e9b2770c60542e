// Browser sign-in: a sign-in record named after this machine, a page the user approves or
// refuses, and one streamed verdict that carries a new refresh token.
#include <unistd.h>

#include <climits>

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "pelmo/users/v1/users.pb.h"
#include "pelmo/users/v1/users_client.h"

namespace vexa::client {

namespace login_impl {

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

}  // namespace login_impl

Result<pelmo::users::v1::CliLogin> Client::StartLogin() {
  pelmo::users::v1::CreateCliLoginRequest req;
  req.set_hostname(login_impl::HostName());
  auto cc = newContext();
  return pelmo::users::v1::UsersClient(conn_).CreateCliLogin(cc->ctx, req, cc->opts);
}

Result<std::pair<std::string, std::string>> Client::Login(
    const std::function<Result<void>(const pelmo::users::v1::CliLogin&)>& open) {
  VEXA_TRY(auto login, StartLogin());
  auto opened = open(login);
  if (!opened.ok()) return Errorf("external login failed: %w", opened.error());
  return AwaitLogin(Context::Background(), login);
}

Result<std::pair<std::string, std::string>> Client::AwaitLogin(
    const Context& ctx, const pelmo::users::v1::CliLogin& login) {
  // The login's own expiry bounds the wait; a login without one has already expired.
  auto deadline_sys = std::chrono::system_clock::time_point(
      std::chrono::seconds(login.expire_time().seconds()) +
      std::chrono::nanoseconds(login.expire_time().nanos()));
  auto left = deadline_sys - std::chrono::system_clock::now();
  auto [wctx, release] = WithDeadline(ctx, Context::Clock::now() +
                                               std::chrono::duration_cast<Context::Clock::duration>(left));
  pelmo::users::v1::CliLoginResult verdict;
  {
    pelmo::users::v1::WatchCliLoginResultRequest req;
    req.set_name(login.name());
    auto stream = pelmo::users::v1::UsersClient(conn_).WatchCliLoginResult(wctx, req);
    if (!stream.ok()) {
      release();
      return stream.error();
    }
    auto first = stream->Recv();
    release();  // ends the stream: only the first message is the verdict
    if (!first.ok()) return first.error();
    verdict = std::move(*first);
  }
  switch (verdict.result_case()) {
    case pelmo::users::v1::CliLoginResult::kDeniedReason:
      return Errorf("%w: %v", Error(kErrLoginDenied), verdict.denied_reason());
    case pelmo::users::v1::CliLoginResult::kToken: {
      const std::string& name = verdict.token().token().name();
      size_t slash = name.find('/');
      std::string id;
      if (slash != std::string::npos) {
        size_t end = name.find('/', slash + 1);
        id = name.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
      }
      // Without a user id the sign-in cannot be stored under a user; say so instead of
      // storing a broken name.
      if (id.empty()) return Errorf("unable to determine the user from the login token name %q", name);
      return std::make_pair("users/" + id, verdict.token().value());
    }
    default:
      return Error("no reply to login");
  }
}

}  // namespace vexa::client
