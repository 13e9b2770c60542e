#include "internal/mcp/bridge.h"

#include <strings.h>

#include <cstring>

#include <chrono>

#include "internal/base/format.h"
#include "internal/process/capture.h"
#include "internal/process/group.h"

extern char** environ;

namespace vexa::mcp {
namespace bridge_impl {

std::vector<std::string> Without(const std::vector<std::string>& env, const char* name) {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const std::string& e : env) {
    std::string_view n = std::string_view(e).substr(0, e.find('='));
    if (n.size() == std::strlen(name) && ::strncasecmp(n.data(), name, n.size()) == 0) continue;
    out.push_back(e);
  }
  return out;
}

std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(kSpace);
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(kSpace);
  return std::string(s.substr(a, b - a + 1));
}

std::string StatusText(const process::ExitStatus& st) {
  if (st.signal != 0) return Sprintf("signal: %d", st.signal);
  return Sprintf("exit status %d", st.code);
}

}  // namespace bridge_impl

std::vector<std::string> ChildEnv(const std::vector<std::string>& env) {
  return bridge_impl::Without(env, "VEXA_CONSOLE_STARTED");
}

std::vector<std::string> ServerEnv(const std::vector<std::string>& env) {
  return bridge_impl::Without(ChildEnv(env), "VEXA_RUN_ID");
}

std::vector<std::string> ProcessEnv() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

Result<ToolResult> ExecVexa(const CallContext& call, std::vector<std::string> args,
                            const std::optional<std::string>& input) {
  args.emplace_back("--disable-prompt");
  auto program = process::LookPath("vexa");
  if (!program.ok()) return ErrorResult(program.error().message());
  process::Command cmd{.program = *program, .args = std::move(args)};
  cmd.env = ServerEnv(ProcessEnv());
  process::CaptureOptions opts;
  std::string in = input.value_or("");
  opts.input = in;
  opts.merge_stderr = true;
  opts.max_out = kMaxChildOutput;
  opts.stop_grace = std::chrono::seconds(5);
  auto got = process::Capture(call.ctx, std::move(cmd), opts);
  if (!got.ok()) {
    if (call.ctx.Done()) return ErrorResult("the command was stopped");
    return ErrorResult(got.error().message());
  }
  std::string text = bridge_impl::Trim(got->out);
  if (got->out_cut) text += "\n[output cut at 16 MiB]";
  if (!got->status.Success()) return ErrorResult(text.empty() ? bridge_impl::StatusText(got->status) : text);
  return TextResult(text.empty() ? "{}" : text);
}

}  // namespace vexa::mcp
