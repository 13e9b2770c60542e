// The one way this program runs git in a user's project. A project is not trusted: its own
// repository configuration can name programs that git would run (a filesystem monitor, hooks,
// pagers, diff drivers, filters, credential helpers, ssh commands, aliases) or reach the
// network. Git is therefore run only in a repository whose own configuration sets nothing
// outside a short list of plain keys, that holds no submodule and whose tracked paths are what
// the repository records, and always with options and an environment that switch the
// program-running features off.
//
//   VEXA_TRY(std::string out, process::Git(ctx, project, {"log", "-1", "--format=%H"}));
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/process/capture.h"

namespace vexa::process {

// Every refusal for safety carries this identity (its text begins "git is not run in ").
inline constexpr ErrorId kErrGitRefused{"git is not run"};
// The folder lies in no git repository.
inline constexpr ErrorId kErrNoRepository{"no git repository"};

// Runs git with `args` (without the program name) in `folder` and returns its standard
// output. Fails, with no output, when the folder is in no repository, when the repository is
// refused, when git cannot start or exits non-zero, or when `ctx` ends (the whole group of
// processes is killed then). The user's global configuration is still read.
Result<std::string> Git(const Context& ctx, const std::string& folder,
                        const std::vector<std::string>& args);

// The same run, vetting and refusals as Git, but a non-zero exit is not an error: the caller
// reads `status` and both outputs.
Result<Captured> GitCapture(const Context& ctx, const std::string& folder,
                            const std::vector<std::string>& args);

// Runs git outside any user project, for reading a repository this program itself clones
// into a fresh folder of its own (a command bundle named in the settings, say): the same
// program-running features are switched off and the same environment is used, but git may
// reach the network over https and ssh, and read local repositories. `extra_env` entries
// ("NAME=value") are added. A non-zero exit is not an error here: the caller reads `status`.
Result<Captured> GitOutsideProject(const Context& ctx, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env);

// GitOutsideProject with the streams merged or capped as `opts` says.
Result<Captured> GitOutsideProject(const Context& ctx, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env, const CaptureOptions& opts);

// GitCapture with the streams merged or capped as `opts` says.
Result<Captured> GitCapture(const Context& ctx, const std::string& folder,
                            const std::vector<std::string>& args, const CaptureOptions& opts);

// The repository-local configuration keys Git accepts, lower-cased, with "*" standing for a
// subsection name (remote.*.url). Shown in tests and error reports.
const std::vector<std::string>& GitInertKeys();

}  // namespace vexa::process
