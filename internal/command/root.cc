// The root command, its global flags and the shared pre-run.
#include "internal/command/root.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "internal/base/format.h"
#include "internal/command/browser.h"
#include "internal/command/getenv.h"
#include "internal/command/validation.h"
#include "internal/config/config.h"
#include "internal/config/env_token.h"

namespace vexa::command {
namespace root_impl {

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string TrimSpace(std::string s) {
  const char* ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The global flags, in the order users see them in reference pages.
void AddGlobalFlags(cli::Command& root, Env& env) {
  cli::FlagSet& f = root.PersistentFlags();
  RootFlags& v = env.flags;
  f.String(&v.host, "host", "", "hostname[:port] of the Vexa management server").Short('H').Hidden();
  f.Bool(&v.insecure, "insecure", false, "enable to connect using plain text").Hidden();
  f.Bool(&v.unauthenticated, "unauthenticated", false, "don't use authentication").Hidden();
  f.Bool(&v.useGrpcWeb, "use-grpc-web", false,
         "use grpc-web when talking to Vexa APIs. This is useful when behind corporate firewalls "
         "that decrypt traffic but don't support HTTP/2.");
  f.Duration(&v.timeout, "timeout", std::chrono::seconds(10), "client command timeout");
  f.String(nullptr, "config", "~/.vexa/config.yaml", "location of config file");
  f.String(nullptr, "cache-file", "~/.vexa/cache.yaml", "location of cache file");
  f.String(nullptr, "output", "text", "set output format to one of [text,json,json-compact,go-template=]")
      .Short('o');
  f.String(nullptr, "context", "", "configuration context to use");
  f.Bool(&v.verbose, "verbose", false, "set verbose output");
  f.Bool(&v.debug, "debug", false, "enable debug logging").Hidden();
  f.Bool(&v.quiet, "quiet", false, "set quiet output (helpful when used as part of a script)").Short('q');
  f.Bool(&DisablePrompt, "disable-prompt", false,
         "Disable all interactive prompts when running vexa commands. If input is required, "
         "defaults will be used, or an error will be raised.\n"
         "This is equivalent to setting the environment variable VEXA_DISABLE_PROMPTS to true.");
  f.String(&v.pageMode, "page-mode", "auto", "the mode for paging, either paged, buffered or auto.");
}

}  // namespace root_impl

Result<std::shared_ptr<config::Config>> LoadConfig(cli::Command& cmd, Env& env) {
  std::string home = root_impl::Getenv("HOME");
  std::string configPath = config::ExpandHome(cmd.GetString("config"), home);
  std::string cachePath = config::ExpandHome(cmd.GetString("cache-file"), home);

  std::string token = config::EnvironmentToken();
  std::string tokenFile = root_impl::Getenv("VEXA_OAUTH_TOKEN_FILE");
  std::string context = !token.empty() || !tokenFile.empty()
                            ? std::string(config::kFromEnvContext)
                            : cmd.GetString("context");

  VEXA_TRY(std::shared_ptr<config::Config> conf,
           config::Config::New(configPath, cachePath, context));

  if (token.empty() && !tokenFile.empty()) {
    // An unreadable file is reported by the token source when a call needs the token.
    std::ifstream in(tokenFile, std::ios::binary);
    if (in) {
      std::ostringstream content;
      content << in.rdbuf();
      if (!in.bad()) token = root_impl::TrimSpace(content.str());
    }
  }
  if (!token.empty()) VEXA_CHECK(config::BindEnvironmentToken(*conf, token));

  RootFlags& flags = env.flags;
  if (flags.host.empty()) {
    std::string envHost = root_impl::Getenv("VEXA_API_HOST");
    if (!envHost.empty()) {
      flags.host = envHost;
    } else {
      config::GrpcConnectionParams params = conf->GetGrpcConnectionParams();
      flags.host = params.host.empty() ? std::string(kDefaultApiHost) : params.host;
      // The stored switches only ever turn the flags on, and only for the stored host.
      if (params.insecure) flags.insecure = true;
      if (params.useGrpcWeb) flags.useGrpcWeb = true;
    }
  }
  return conf;
}

Result<TokenSource> ChooseTokenSource(const std::shared_ptr<config::Config>& conf, Env& env) {
  using Kind = TokenSource::Kind;
  if (env.flags.unauthenticated) return TokenSource{Kind::kUnauthenticated, false, {}, {}, {}};
  std::string vexaToken = root_impl::Getenv("VEXA_TOKEN");
  if (!vexaToken.empty()) return TokenSource{Kind::kRefreshToken, true, vexaToken, {}, {}};
  std::string audience = root_impl::Getenv("VEXA_OAUTH_TOKEN_AUDIENCE");
  std::string oauthToken = root_impl::Getenv("VEXA_OAUTH_TOKEN");
  if (!oauthToken.empty()) {
    if (audience.empty()) {
      return Errorf("%s requires %s to also be set", "VEXA_OAUTH_TOKEN", "VEXA_OAUTH_TOKEN_AUDIENCE");
    }
    return TokenSource{Kind::kOAuth, true, oauthToken, {}, audience};
  }
  std::string oauthFile = root_impl::Getenv("VEXA_OAUTH_TOKEN_FILE");
  if (!oauthFile.empty()) {
    if (audience.empty()) {
      return Errorf("%s requires %s to also be set", "VEXA_OAUTH_TOKEN_FILE",
                    "VEXA_OAUTH_TOKEN_AUDIENCE");
    }
    return TokenSource{Kind::kOAuth, true, {}, oauthFile, audience};
  }
  std::string pelmoToken = root_impl::Getenv("PELMO_TOKEN");
  if (!pelmoToken.empty()) {
    std::fprintf(stderr, "%s\n",
                 Sprintf("%s is deprecated, use %s instead", "PELMO_TOKEN", "VEXA_TOKEN").c_str());
    return TokenSource{Kind::kRefreshToken, true, pelmoToken, {}, {}};
  }
  std::string stored = conf->GetRefreshToken();
  if (!stored.empty()) return TokenSource{Kind::kRefreshToken, true, stored, {}, {}};
  return TokenSource{Kind::kUnauthenticated, true, {}, {}, {}};
}

std::vector<std::string> CalledWords(cli::Command& cmd) {
  std::vector<std::string> words;
  for (cli::Command* c = &cmd; c != nullptr; c = c->Parent()) {
    words.insert(words.begin(), c == &cmd ? c->CalledAs() : std::string());
  }
  return words;
}

std::string CommandLineAsCalled(cli::Command& cmd, const cli::Args& args) {
  std::vector<std::string> words = CalledWords(cmd);
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += words[i];
  }
  line += ' ';
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += args[i];
  }
  return line;
}

Result<ClientParams> initClient(cli::Command& cmd, const cli::Args& args,
                                std::string_view programName, std::string_view version,
                                const std::shared_ptr<config::Config>& conf, Env& env) {
  VEXA_TRY(TokenSource source, ChooseTokenSource(conf, env));
  ClientParams p;
  p.host = env.flags.host;
  p.insecure = env.flags.insecure;
  p.useGrpcWeb = env.flags.useGrpcWeb;
  p.timeout = env.flags.timeout;
  p.config = conf;
  p.programName = std::string(programName);
  p.debug = env.flags.debug;
  p.version = std::string(version);
  p.commandArgs = cmd.CommandPath();
  // The line leaves the machine: a secret flag's value never goes with it, even where it
  // stands among the positional arguments (a command that reads its own flags, words after
  // "--" that look like one).
  cli::Args shown = cli::MaskSecretFlags(cmd.AllFlags(), args);
  p.actualCommandArgs = CommandLineAsCalled(cmd, shown);
  p.calledWords = CalledWords(cmd);
  p.positional = std::move(shown);
  p.tokenSource = std::move(source);
  return p;
}

PrinterParams initPrinter(cli::Command& cmd, const std::shared_ptr<config::Config>& conf,
                          const Env& env) {
  return PrinterParams{cmd.GetString("output"), conf->GetProjectID(), env.flags.verbose,
                       env.flags.quiet, env.flags.pageMode};
}

cli::Command InitRootCommand(std::string use, std::string short_help, std::string long_help,
                             Env& env) {
  std::string program = use;
  std::string version(config::CommandVersion);
  cli::Command root({
      .use = std::move(use),
      .short_help = std::move(short_help),
      .long_help = std::move(long_help),
      .run = [](cli::Command& cmd, const cli::Args&) -> Result<void> {
        cmd.PrintHelp();
        return Ok();
      },
      .silence_usage = true,
  });
  root_impl::AddGlobalFlags(root, env);
  root.Flags().Bool(&env.flags.version, "version", false, Sprintf("Print the %s CLI version", program))
      .Short('v');

  root.persistent_pre_run = [&env, program, version](cli::Command& cmd,
                                                     const cli::Args& args) -> Result<void> {
    VEXA_TRY(env.conf, LoadConfig(cmd, env));
    if (env.makers.releaseCheck) env.makers.releaseCheck(env, cmd, version);
    VEXA_CHECK(ValidateHostFlag(env.flags.host));
    VEXA_TRY(ClientParams params, initClient(cmd, args, program, version, env.conf, env));
    env.SetClientParams(std::move(params));
    cli::Flag* versionFlag = cmd.Flags().Lookup("version");
    if (versionFlag != nullptr && versionFlag->changed() && env.flags.version) {
      // The version is out before the usage report, which may wait for a slow host.
      cmd.OutOrStdout() << version << "\n";
      cmd.OutOrStdout().flush();
      std::fflush(stdout);
      env.Track();
      std::exit(0);
    }
    env.SetPrinterParams(initPrinter(cmd, env.conf, env));
    return Ok();
  };

  root.keep_children_order = true;
  root.AddCommand(completionCommand(program));
  root.AddCommand(cli::Command({
      .use = "version",
      .short_help = Sprintf("Print the %s CLI version", program),
      .run = [&env, version](cli::Command& cmd, const cli::Args&) -> Result<void> {
        // The version is out before the usage report, which may wait for a slow host.
        cmd.OutOrStdout() << version << "\n";
        cmd.OutOrStdout().flush();
        env.Track();
        return Ok();
      },
  }));
  root.AddCommand(cli::Command({
      .use = "generate-markdown-docs DIRECTORY",
      .short_help = "Write the docs to the given directory",
      .args = cli::ExactArgs(1),
      .run = [program, version](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        return generateMarkdownDocs(cmd, program, version, args[0]);
      },
      .hidden = true,
  }));
  root.AddCommand(cli::Command({
      .use = "docs",
      .short_help = "Open the Vexa documentation page",
      .args = cli::NoArgs(),
      .run = [&env](cli::Command&, const cli::Args&) -> Result<void> {
        env.Track();
        return OpenBrowser(std::string(kDocsSite) + "/index.html");
      },
  }));
  return root;
}

}  // namespace vexa::command
