// The image tools: a Maven build of the image, its architecture made linux/amd64, and the push
// through `vexa container-registry push`.
#include "internal/mcp/tools/image.h"

#include <glob.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/maven/maven.h"
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/local_common.h"
#include "internal/mcp/tools/tools.h"
#include "internal/process/capture.h"
#include "internal/process/group.h"
#include "internal/vexaproject/vexaproject.h"

namespace vexa::mcp::tools {
namespace image_impl {
namespace {

using local_impl::Str;

constexpr size_t kTailLimit = 2000;
constexpr size_t kErrorLines = 30;

struct DockerRun {
  std::string out;
  std::optional<Error> error;
};

// Runs `docker` from PATH with `args`; the child ends with `ctx`. `merge` keeps both streams in
// `out`, otherwise only the standard output.
DockerRun runDocker(const Context& ctx, const std::vector<std::string>& args, bool merge) {
  auto path = process::LookPath("docker");
  if (!path.ok()) return {"", path.error()};
  process::Command cmd;
  cmd.program = *path;
  cmd.args = args;
  cmd.env = ChildEnv(ProcessEnv());
  process::CaptureOptions opts;
  opts.merge_stderr = merge;
  opts.discard_stderr = !merge;
  opts.max_out = kMaxChildOutput;
  auto got = process::Capture(ctx, std::move(cmd), opts);
  if (!got.ok()) return {"", got.error()};
  if (!got->status.Success()) {
    std::string why = got->status.code >= 0 ? Sprintf("exit status %d", got->status.code)
                                            : Sprintf("signal: %d", got->status.signal);
    return {got->out, Error(why)};
  }
  return {got->out, std::nullopt};
}

std::string afterFirst(std::string_view s, std::string_view what) {
  size_t at = s.find(what);
  return at == std::string_view::npos ? "" : std::string(s.substr(at + what.size()));
}

// `s` with the characters glob(3) reads as a pattern escaped.
std::string globEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string ExtractBuiltImage(std::string_view output) {
  std::string image;
  for (const std::string& raw : text::Split(output, "\n")) {
    std::string_view line = text::TrimSpace(raw);
    // "[INFO] DOCKER> [shop:1.0]: Built image ...": the bracket that closes at the marker, not
    // the log level's.
    if (size_t mark = line.find("]: Built image "); mark != std::string_view::npos) {
      size_t open = line.rfind('[', mark);
      if (open != std::string_view::npos) image = std::string(line.substr(open + 1, mark - open - 1));
    }
    if (line.find("Successfully tagged ") != std::string_view::npos) {
      image = std::string(text::TrimSpace(afterFirst(line, "Successfully tagged ")));
    }
    constexpr std::string_view kTagging = "Tagging image ";
    constexpr std::string_view kDone = "successful!";
    if (line.find(kTagging) != std::string_view::npos && line.ends_with(kDone)) {
      std::string rest = afterFirst(line, kTagging);
      if (rest.ends_with(kDone)) rest.resize(rest.size() - kDone.size());
      std::string got(text::TrimSpace(rest));
      if (!got.empty()) image = got;
    }
    if (line.find(kTagging) != std::string_view::npos && line.find(" as ") != std::string_view::npos) {
      image = std::string(text::TrimSpace(line.substr(line.rfind(" as ") + 4)));
    }
  }
  return image;
}

std::string ExtractImageHint(const std::string& dir) {
  auto [pom, ok] = vexaproject::ReadPom(dir);
  if (!ok) return "";
  std::string name = pom.Properties.DockerImage.empty() ? pom.ArtifactID : pom.Properties.DockerImage;
  return name.empty() ? "" : name + ":latest";
}

Result<void> CheckImageName(std::string_view image) {
  if (image.starts_with("-")) return Error(Sprintf("image name %q may not start with -", image));
  // The name without its tag: a tag follows the last ":" that no "/" follows.
  std::string_view name = image;
  size_t colon = name.rfind(':');
  if (colon != std::string_view::npos && name.find('/', colon) == std::string_view::npos) name = name.substr(0, colon);
  for (const std::string& part : text::Split(name, "/")) {
    if (part == ".." || text::Split(part, ":").front() == "..") {
      return Error(Sprintf("image name %q may not hold a \"..\" element", image));
    }
  }
  return Ok();
}

ArchCheck EnsureAmd64Image(const Context& ctx, const std::string& dir, const std::string& image) {
  DockerRun inspect = runDocker(ctx, {"inspect", "--format", "{{.Architecture}}", image}, false);
  if (inspect.error) return {false, Sprintf("cannot inspect image %q: %v", image, *inspect.error)};
  std::string arch(text::TrimSpace(inspect.out));
  if (arch == "amd64") return {false, ""};
  std::string repo = image.substr(0, std::min(image.find(':'), image.size()));
  std::string pattern = dir + "/target/docker/" + repo + "/*/build/Dockerfile";
  std::string escaped = globEscape(dir) + "/target/docker/" + globEscape(repo) + "/*/build/Dockerfile";
  glob_t found{};
  std::vector<std::string> matches;
  if (glob(escaped.c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) matches.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  if (matches.empty()) {
    return {false, Sprintf("image is %s but no Dockerfile found matching %s for buildx rebuild", arch, pattern)};
  }
  std::sort(matches.begin(), matches.end());
  std::string folder = matches.front().substr(0, matches.front().rfind('/'));
  DockerRun built =
      runDocker(ctx, {"buildx", "build", "--platform", "linux/amd64", "--load", "-t", image, folder}, true);
  if (built.error) return {false, Sprintf("buildx rebuild failed: %s\n%s", built.error->message(), built.out)};
  return {true, Sprintf("Rebuilt %s for linux/amd64 using docker buildx", image)};
}

Result<void> CheckDockerAvailable(const Context& ctx) {
  if (!runDocker(ctx, {"info"}, false).error) return Ok();
  return Error(
      "Docker daemon is not accessible. Ensure Docker, Colima, or Podman is running.\n"
      "Start with: 'colima start', 'open -a Docker', or 'podman machine start'");
}

namespace {

// The Maven build both tools start with; an answer when it was refused or failed.
struct Built {
  std::string dir;
  std::vector<std::string> args;
  std::string output;
  std::string image;   // the built image, else the hint
  std::string target;  // the hint, else the built image
};

std::optional<ToolResult> build(const CallContext& call, const CallToolRequest& req, bool push, Built* out) {
  auto folder = local_impl::AbsDir(GetString(req, "directory", "."));
  if (!folder.ok()) return ErrorResult(Sprintf("invalid directory: %v", folder.error()));
  if (auto checked = maven::CheckMavenProject(*folder); !checked.ok()) return ErrorResult(checked.error().message());
  if (auto up = CheckDockerAvailable(call.ctx); !up.ok()) return ErrorResult(up.error().message());
  if (push) {
    if (auto auth = CheckDockerRegistryAuth(call); !auth.ok()) return ErrorResult(auth.error().message());
  }
  std::string value = GetString(req, push ? "registry" : "image_name", "");
  std::vector<std::string> args = {"clean", "install", "-DskipTests"};
  if (!value.empty()) {
    if (!maven::ValidTestFilter(value)) {
      return ErrorResult(Sprintf("%q has a character cmd.exe or a shell would interpret", value));
    }
    if (!push) {
      if (auto named = CheckImageName(value); !named.ok()) return ErrorResult(named.error().message());
    }
    args.push_back((push ? "-Dimage.registry=" : "-Dimage.name=") + value);
  }
  maven::MavenRun run = maven::RunMaven(call.ctx, *folder, args);
  if (run.error) {
    return ErrorResult(Sprintf("build failed:\n%s\n\nFull output (tail):\n%s",
                               maven::ExtractMavenErrors(run.output, kErrorLines),
                               text::ToValidUTF8(maven::CutTail(run.output, kTailLimit))));
  }
  std::string built = ExtractBuiltImage(run.output);
  std::string hint = ExtractImageHint(*folder);
  *out = Built{*folder, args, std::move(run.output), built.empty() ? hint : built, hint.empty() ? built : hint};
  // Both names reach `docker` and the rebuild's search below the project folder.
  for (const std::string* name : {&out->image, &out->target}) {
    if (name->empty()) continue;
    if (auto named = CheckImageName(*name); !named.ok()) return ErrorResult(named.error().message());
  }
  return std::nullopt;
}

// Gives the image `from` the name `to` as well; true when docker did.
bool tag(const Context& ctx, const std::string& from, const std::string& to) {
  return !runDocker(ctx, {"tag", from, to}, true).error;
}

Result<ToolResult> buildImage(const CallContext& call, const CallToolRequest& req) {
  Built b;
  if (auto refused = build(call, req, false, &b)) return *refused;
  if (!b.target.empty()) {
    ArchCheck arch = EnsureAmd64Image(call.ctx, b.dir, b.target);
    if (arch.rebuilt) {
      b.output += "\n" + arch.message;
      if (!b.image.empty() && b.image != b.target) {
        if (tag(call.ctx, b.target, b.image)) b.output += Sprintf("\nRe-tagged %s as %s", b.target, b.image);
      }
    }
  }
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("success");
  obj.members["directory"] = Str(b.dir);
  obj.members["command"] = Str("mvn " + text::Join(b.args, " "));
  if (!b.image.empty()) obj.members["image"] = Str(b.image);
  obj.members["output"] = Str(text::ToValidUTF8(maven::CutTail(b.output, kTailLimit)));
  return TextResult(local_impl::Dump(obj));
}

std::string firstText(const ToolResult& r) {
  if (r.content.empty() || r.content.front().type != "text") return "";
  return r.content.front().text;
}

Result<ToolResult> pushImage(const CallContext& call, const CallToolRequest& req) {
  Built b;
  if (auto refused = build(call, req, true, &b)) return *refused;
  if (b.image.empty()) {
    return ErrorResult(
        "build succeeded but could not determine the Docker image name from Maven output or pom.xml. Push manually "
        "with: vexa container-registry push <image>");
  }
  ArchCheck arch = EnsureAmd64Image(call.ctx, b.dir, b.target);
  if (arch.rebuilt && b.image != b.target) {
    tag(call.ctx, b.target, b.image);  // its outcome is not reported
  } else if (!arch.rebuilt && !arch.message.empty()) {
    return ErrorResult(Sprintf("image built but architecture mismatch: %s", arch.message));
  }
  VEXA_TRY(ToolResult pushed, ExecVexa(call, {"container-registry", "push", b.image}));
  if (pushed.is_error) return ErrorResult(ClassifyPushError(b.image, firstText(pushed)));
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("pushed");
  obj.members["directory"] = Str(b.dir);
  obj.members["image"] = Str(b.image);
  if (std::string said = firstText(pushed); !said.empty()) obj.members["push_output"] = Str(said);
  return TextResult(local_impl::Dump(obj));
}

}  // namespace
}  // namespace image_impl

std::vector<Tool> ImageTools() {
  const Declarations& d = Declared();
  return {{d.buildImageTool, image_impl::buildImage}, {d.pushImageTool, image_impl::pushImage}};
}

}  // namespace vexa::mcp::tools
