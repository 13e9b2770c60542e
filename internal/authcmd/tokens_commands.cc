// `vexa auth tokens ...`: the user's tokens listed, revoked and created.
#include <algorithm>

#include "api/token_scopes.h"
#include "internal/authcmd/auth_commands.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/client.h"
#include "internal/printer/printer.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::authcmd {

const std::vector<std::string>& validTokenScopes() {
  static const std::vector<std::string> scopes = api::ValidTokenScopes();
  return scopes;
}

namespace tokens_commands_detail {

struct createTokenOpts {
  std::string tokenTypeStr;
  std::string description;
  std::vector<std::string> scopesStr;
  std::vector<pelmo::auth::v1::TokenScope> scopes;

  void AddFlags(cli::FlagSet& f) {
    f.StringArray(&scopesStr, "scopes", {"execution"},
                  "The scopes for the token. Valid scopes are: " + text::Join(validTokenScopes(), ", ") +
                      ". Only applies to refresh tokens.");
    f.String(&description, "description", "",
             "A description of the token. If the token is a refresh token, this will be stored with the token for "
             "reference.");
    f.String(&tokenTypeStr, "type", "refresh", "The type of token to create, either access or refresh");
  }

  // Checked before anything is sent: a wrong scope or a missing description costs no call.
  Result<void> Validate() {
    scopes.clear();
    for (const auto& s : scopesStr) {
      pelmo::auth::v1::TokenScope value;
      if (!pelmo::auth::v1::TokenScope_Parse(text::ToUpper(s), &value)) {
        return Errorf("invalid token scope `%s`. Valid token scopes are: %s", s,
                      text::Join(validTokenScopes(), ", "));
      }
      scopes.push_back(value);
    }
    if (description.empty() && tokenTypeStr == "refresh") return Error("a description must be specified");
    return Ok();
  }
};

}  // namespace tokens_commands_detail

cli::Command tokensCommand(std::shared_ptr<const Deps> d) {
  using tokens_commands_detail::createTokenOpts;
  cli::Command group({
      .use = "tokens",
      .aliases = {"token"},
      .short_help = "Manage Vexa authentication tokens for your user.",
      .long_help = "Manages your authentication tokens. Any token can be revoked at any time, and new\n"
                   "tokens can be created for the CI/CD pipelines of machine-user accounts.",
  });
  group.keep_children_order = true;
  group.AddCommand(cli::Command({
      .use = "list",
      .short_help = "List all server managed Vexa tokens.",
      .long_help = "Displays every currently authorized token of your account. Sign in first with\n"
                   "`vexa auth login`.",
      .args = cli::NoArgs(),
      .run = [d](cli::Command&, const cli::Args&) -> Result<void> {
        printer::Printer* print = d->print ? d->print() : nullptr;
        if (print == nullptr) return Error("the configuration is not loaded");
        VEXA_TRY(auto c, d->client());
        std::function<Result<printer::Page<pelmo::users::v1::UserToken>>(const std::string&, int32_t)> fetch =
            [c](const std::string& token, int32_t size) -> Result<printer::Page<pelmo::users::v1::UserToken>> {
          VEXA_TRY(auto page, c->ListTokens(token, size));
          printer::Page<pelmo::users::v1::UserToken> p;
          p.items = std::move(page.first);
          p.nextToken = std::move(page.second);
          return p;
        };
        return print->Paged(fetch);
      },
  }));
  group.AddCommand(cli::Command({
      .use = "revoke ID",
      .short_help = "Revoke an Vexa token.",
      .long_help = "Makes one authorization token invalid, logging out whatever that token allowed. The\n"
                   "token ID is shown by `vexa auth tokens list`.",
      .args = cli::ExactArgs(1),
      .run = [d](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(auto c, d->client());
        VEXA_CHECK(c->DeleteToken(args[0]));
        cmd.OutOrStdout() << "Token revoked\n";
        cmd.OutOrStdout().flush();
        if (!cmd.OutOrStdout()) return Error("unable to write to standard output");
        return Ok();
      },
  }));
  auto opts = std::make_shared<createTokenOpts>();
  cli::Command create({
      .use = "create",
      .short_help = "Create an Vexa token.",
      .long_help = "Creates a refresh token with which another instance of the Vexa CLI, on another\n"
                   "machine, can authenticate.",
      .example = "vexa auth tokens create --type refresh --scopes all --description \"Token for use by CI/CD system\"\n"
                 "Token created: 0123456789abcdef0123456789abcdef0123456789abcdef",
      .args = cli::NoArgs(),
      .pre_run = [opts](cli::Command&, const cli::Args&) { return opts->Validate(); },
      .run = [d, opts](cli::Command&, const cli::Args&) -> Result<void> {
        printer::Printer* print = d->print ? d->print() : nullptr;
        if (print == nullptr) return Error("the configuration is not loaded");
        VEXA_TRY(auto c, d->client());
        if (opts->tokenTypeStr == "access") {
          VEXA_TRY(auto tok, c->GetAccessToken());
          return print->Object(printer::Output::Text(tok.first));
        }
        if (opts->tokenTypeStr == "refresh") {
          VEXA_TRY(auto value, c->CreateToken(opts->scopes, opts->description));
          return print->Object(printer::Output::Message(value));
        }
        return Errorf("unsupported token type: %s", opts->tokenTypeStr);
      },
  });
  opts->AddFlags(create.Flags());
  group.AddCommand(std::move(create));
  return group;
}

}  // namespace vexa::authcmd
