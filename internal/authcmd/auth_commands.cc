// `vexa auth ...`: sign-in through the browser, sign-out, the signed-in account, a token given
// by hand, the registration page, and the hidden e-mail and password operations.
#include "internal/authcmd/auth_commands.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <set>

#include "internal/authcmd/records.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/client.h"
#include "internal/config/config.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "pelmo/organizations/v1/organizations.pb.h"

namespace vexa::authcmd {

namespace auth_commands_detail {

using Shared = std::shared_ptr<const Deps>;

struct Handles {
  config::Config* conf;
  printer::Printer* print;
  std::shared_ptr<client::Client> client;
};

Result<Handles> Get(const Deps& d) {
  config::Config* conf = d.conf ? d.conf() : nullptr;
  printer::Printer* print = d.print ? d.print() : nullptr;
  if (conf == nullptr || print == nullptr) return Error("the configuration is not loaded");
  if (!d.client) return Error("the control-plane client is not available");
  VEXA_TRY(auto c, d.client());
  return Handles{conf, print, std::move(c)};
}

// The id part of "organizations/{id}" or "projects/{id}". A name without one cannot be stored
// as the current organisation or project, so it is reported rather than stored half.
Result<std::string> SecondSegment(std::string_view kind, const std::string& name) {
  std::vector<std::string> parts = text::Split(name, "/");
  if (parts.size() < 2 || parts[1].empty()) return Errorf("unable to determine the %s id from %q", kind, name);
  return parts[1];
}

std::ostream& Out(cli::Command& cmd) { return cmd.OutOrStdout(); }

Result<void> WriteLine(cli::Command& cmd, std::string_view line) {
  Out(cmd) << line << "\n";
  Out(cmd).flush();
  if (!Out(cmd)) return Error("unable to write to standard output");
  return Ok();
}

Result<void> StoreConnection(const Deps& d, const Handles& h) {
  if (h.client->Host != d.defaultApiHost) VEXA_CHECK(h.conf->SaveHost(h.client->Host, h.client->Insecure));
  return h.conf->SaveUseGrpcWeb(h.client->GrpcWeb);
}

Result<void> setDefaultProjectAndOrg(const Handles& h,
                                     const std::vector<pelmo::organizations::v1::OrganizationAndRoles>& orgs,
                                     const std::vector<pelmo::projects::v1::Project>& projects) {
  if (orgs.size() == 1) {
    VEXA_TRY(std::string id, SecondSegment("organization", orgs[0].organization().name()));
    VEXA_CHECK(h.conf->SetConfig("organization", id));
    h.print->Infof("The current organization is set to [%s].\n", orgs[0].organization().friendly_name());
  } else {
    std::vector<std::string> names;
    for (const auto& o : orgs) names.push_back(o.organization().friendly_name());
    h.print->Infof("You are a member of the following organization(s): [%s]", text::Join(names, ", "));
    h.print->Infof("You can set the current organization by running:\n\tvexa config set organization <ORGANIZATION>\n");
  }
  if (!projects.empty()) {
    VEXA_TRY(std::string id, SecondSegment("project", projects[0].name()));
    VEXA_CHECK(h.conf->SetConfig("project", id));
    h.print->Infof("You have %d projects.\nThe current project is set to [%s].\n\n",
                   static_cast<int64_t>(projects.size()), projects[0].friendly_name());
  } else {
    h.print->Infof("You have no projects.\nA new project can be created by running:");
    h.print->Infof("\tvexa projects new <NAME> [DESCRIPTION] --region <REGION> --organization <ORGANIZATION>\n\n");
  }
  return Ok();
}

Result<void> login(const Deps& d, bool noLaunchBrowser) {
  VEXA_TRY(Handles h, Get(d));
  if (!h.conf->GetRefreshToken().empty()) {
    auto user = h.client->GetCurrentLogin();
    if (user.ok()) {
      bool go = d.confirm ? d.confirm(Sprintf("\nYou are already logged in as '%s', would you like to log that "
                                              "user out and log in as a different user?\n",
                                              user->user().email()),
                                      "Do you want to continue ?")
                          : true;
      if (!go) {
        h.print->Infof("Login cancelled.");
        return Ok();
      }
      VEXA_CHECK(h.client->DeleteCurrentToken());
    }
  }
  VEXA_CHECK(h.conf->DeleteCurrentContext());

  auto uiLogin = [&](const pelmo::users::v1::CliLogin& cl) -> Result<void> {
    if (noLaunchBrowser) return h.print->Object(printer::Output::Message(cl));
    auto opened = d.openBrowser ? d.openBrowser(cl.ui_redirect_url()) : Result<void>(Error("no browser"));
    if (!opened.ok()) {
      h.print->Infof("Error opening browser, please visit the following url to authorize login:");
    } else {
      h.print->Infof("Opening browser window to authorize login:");
    }
    VEXA_CHECK(h.print->Object(printer::Output::Message(cl)));
    h.print->Infof("\nWaiting for UI login...");
    return Ok();
  };
  VEXA_TRY(auto signedIn, h.client->Login(uiLogin));

  VEXA_CHECK(StoreConnection(d, h));
  VEXA_CHECK(h.conf->SaveRefreshToken(signedIn.first, signedIn.second));
  h.client->UseRefreshToken(signedIn.second);

  VEXA_TRY(auto regions, h.client->ListRegions(""));
  VEXA_TRY(auto projects, h.client->ListProjects(false, "", "", 0));
  VEXA_TRY(auto orgs, h.client->ListOrganizations());

  h.print->Infof("You are now logged in.\n");
  std::vector<std::string> regionNames;
  for (const auto& r : regions) regionNames.push_back(r.name());
  h.print->Infof("The following regions are available: [%s]\n", text::Join(regionNames, ", "));
  return setDefaultProjectAndOrg(h, orgs, projects.first);
}

Result<void> logout(const Deps& d, cli::Command& cmd) {
  config::Config* conf = d.conf ? d.conf() : nullptr;
  if (conf == nullptr) return Error("the configuration is not loaded");
  // Signing out locally never depends on reaching the server.
  if (d.client) {
    if (auto c = d.client(); c.ok()) (void)(*c)->DeleteCurrentToken();
  }
  VEXA_CHECK(conf->DeleteCurrentContext());
  VEXA_CHECK(conf->UseContext("default"));
  return WriteLine(cmd, "Logged out.");
}

Result<void> currentLogin(const Deps& d) {
  VEXA_TRY(Handles h, Get(d));
  VEXA_TRY(auto token, h.client->GetCurrentToken());
  if (token.name().starts_with("users/")) {
    VEXA_TRY(auto user, h.client->GetCurrentLogin());
    CurrentUser out;
    out.User = user.user();
    out.Token = token;
    if (token.groups_size() > 0) {
      std::vector<pelmo::organizations::v1::OrganizationAndRoles> orgs;
      auto listed = h.client->ListOrganizations();
      if (listed.ok()) {
        orgs = std::move(*listed);
      } else {
        h.print->Infof("error looking up organizations to resolve groups: %v", listed.error());
      }
      for (const auto& g : token.groups()) {
        names::GroupName group = names::Group(g);
        std::string shown = g;
        for (const auto& o : orgs) {
          if (!o.organization().name().empty() && group.OrganizationName().String() == o.organization().name()) {
            shown = Sprintf("%s:%s", o.organization().friendly_name(), group.Group());
            break;
          }
        }
        out.Groups.push_back(shown);
      }
    }
    return h.print->Object(printer::Output::Record(out));
  }
  if (token.name().starts_with("projects/")) {
    VEXA_TRY(auto page, h.client->ListProjects(false, "", "", 1));
    if (!page.first.empty()) {
      CurrentProject out;
      out.Project = page.first[0];
      out.Token = token;
      return h.print->Object(printer::Output::Record(out));
    }
  }
  return h.print->Object(printer::Output::Message(token));
}

Result<void> useToken(const Deps& d, const std::string& token) {
  VEXA_TRY(Handles h, Get(d));
  VEXA_CHECK(h.conf->DeleteCurrentContext());
  VEXA_CHECK(StoreConnection(d, h));
  VEXA_CHECK(h.conf->SaveRefreshToken("", token));
  h.client->UseRefreshToken(token);
  return currentLogin(d);
}

Result<std::string> Password(const Deps& d, std::string_view prompt) {
  return d.readPassword ? d.readPassword(prompt) : ReadPasswordNoEcho(prompt);
}

Result<std::string> NewPassword(const Deps& d) {
  VEXA_TRY(std::string pw, Password(d, "New password: "));
  VEXA_TRY(std::string again, Password(d, "Confirm password: "));
  if (pw != again) return Error("passwords don't match");
  return pw;
}

cli::RunFunc Simple(Shared d, std::function<Result<void>(const Deps&, cli::Command&, const cli::Args&)> f) {
  return [d = std::move(d), f = std::move(f)](cli::Command& cmd, const cli::Args& args) { return f(*d, cmd, args); };
}

cli::Command passwordCommand(Shared d) {
  cli::Command group({.use = "password", .short_help = "Vexa password management.", .hidden = true});
  group.keep_children_order = true;
  group.AddCommand(cli::Command({
      .use = "request-reset EMAIL",
      .short_help = "Request to reset the password for the given email address.",
      .args = cli::ExactArgs(1),
      .run = Simple(d, [](const Deps& d, cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(auto c, d.client());
        VEXA_CHECK(c->RequestPasswordReset(args[0]));
        return WriteLine(cmd, "Password reset requested.");
      }),
  }));
  auto token = std::make_shared<std::string>();
  cli::Command reset({
      .use = "reset",
      .short_help = "Reset the password using a password reset token.",
      .args = cli::NoArgs(),
      .run = Simple(d, [token](const Deps& d, cli::Command& cmd, const cli::Args&) -> Result<void> {
        if (token->empty()) return Error("token is required");
        VEXA_TRY(std::string pw, NewPassword(d));
        VEXA_TRY(auto c, d.client());
        VEXA_CHECK(c->ResetPassword(*token, pw));
        return WriteLine(cmd, "Password reset.");
      }),
  });
  reset.Flags().String(token.get(), "token", "", "The password reset token").Secret();
  group.AddCommand(std::move(reset));
  group.AddCommand(cli::Command({
      .use = "change",
      .short_help = "Change your password.",
      .args = cli::NoArgs(),
      .run = Simple(d, [](const Deps& d, cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string old, Password(d, "Current password: "));
        VEXA_TRY(std::string pw, NewPassword(d));
        VEXA_TRY(auto c, d.client());
        VEXA_CHECK(c->ChangePassword(old, pw));
        return WriteLine(cmd, "Password changed.");
      }),
  }));
  return group;
}

}  // namespace auth_commands_detail

Result<std::string> ReadPasswordNoEcho(std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), stdout);
  std::fflush(stdout);
  termios old{};
  bool tty = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  if (!ok) return Error("EOF");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

cli::Command authCommand(Deps deps) {
  namespace detail = auth_commands_detail;
  // The views are registered when a command first asks for the printer, not when the tree is
  // built: naming the message types builds their descriptors, which `vexa --help` should not
  // pay for.
  if (deps.print) {
    deps.print = [print = std::move(deps.print)]() {
      RegisterViews();
      return print();
    };
  }
  auto d = std::make_shared<const Deps>(std::move(deps));
  cli::Command group({
      .use = "auth",
      .short_help = "Manage Vexa authentication.",
      .long_help = "Authorize the Vexa CLI against your Vexa account. Once signed in, the CLI can do\n"
                   "everything the Vexa web interface can do.",
  });

  auto noLaunchBrowser = std::make_shared<bool>(false);
  cli::Command login({
      .use = "login",
      .short_help = "Log in to Vexa.",
      .long_help = "Launches the web browser at the page where you enter your Vexa credentials, prints\n"
                   "\"Waiting for UI login...\" and pauses until the authorization token arrives.\n\n"
                   "Tip: if the CLI cannot launch your browser, use --no-launch-browser to show the URL\n"
                   "instead.",
      .args = cli::NoArgs(),
      .run = [d, noLaunchBrowser](cli::Command&, const cli::Args&) { return detail::login(*d, *noLaunchBrowser); },
  });
  login.Flags().Bool(noLaunchBrowser.get(), "no-launch-browser", false,
                     "If set, the CLI will just print the URL to authorize the login to standard output, rather "
                     "than launching the URL in a browser.");
  group.keep_children_order = true;
  group.AddCommand(std::move(login));

  group.AddCommand(cli::Command({
      .use = "logout",
      .short_help = "Log out the current user.",
      .long_help = "Removes the authorization token, deletes the current context and resets to the\n"
                   "context 'default'.",
      .args = cli::NoArgs(),
      .run = [d](cli::Command& cmd, const cli::Args&) { return detail::logout(*d, cmd); },
  }));
  group.AddCommand(cli::Command({
      .use = "current-login",
      .short_help = "Get details for the current logged in user.",
      .long_help = "Shows the name and e-mail of the signed-in user and whether the user has been verified.",
      .args = cli::NoArgs(),
      .run = [d](cli::Command&, const cli::Args&) { return detail::currentLogin(*d); },
  }));
  group.AddCommand(cli::Command({
      .use = "use-token TOKEN",
      .short_help = "Login using a token.",
      .args = cli::ExactArgs(1),
      .run = [d](cli::Command&, const cli::Args& args) { return detail::useToken(*d, args[0]); },
  }));
  group.AddCommand(tokensCommand(d));
  if (d->containerRegistryCommand) group.AddCommand(d->containerRegistryCommand());
  group.AddCommand(cli::Command({
      .use = "resend-email-verification EMAIL",
      .short_help = "Resend an email verification email to the given email address.",
      .args = cli::ExactArgs(1),
      .run = detail::Simple(d, [](const Deps& d, cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(auto c, d.client());
        VEXA_CHECK(c->ResendEmailVerification(args[0]));
        return detail::WriteLine(cmd, "Email verification resent.");
      }),
      .hidden = true,
  }));
  group.AddCommand(cli::Command({
      .use = "verify-email TOKEN",
      .short_help = "Verify the current user's email address using the given token.",
      .args = cli::ExactArgs(1),
      .run = detail::Simple(d, [](const Deps& d, cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_TRY(auto c, d.client());
        VEXA_CHECK(c->VerifyEmail(args[0]));
        return detail::WriteLine(cmd, "Email verified.");
      }),
      .hidden = true,
  }));
  group.AddCommand(detail::passwordCommand(d));
  group.AddCommand(cli::Command({
      .use = "signup",
      .short_help = "Open the registration page.",
      .args = cli::NoArgs(),
      .run = detail::Simple(d, [](const Deps& d, cli::Command&, const cli::Args&) -> Result<void> {
        VEXA_TRY(auto c, d.client());
        VEXA_TRY(auto info, c->GetSystemInfo());
        if (!d.openBrowser) return Error("unable to open a browser");
        return d.openBrowser(info.ui_base_url() + "/register");
      }),
  }));
  return group;
}

}  // namespace vexa::authcmd
