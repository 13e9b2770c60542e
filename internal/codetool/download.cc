// The assistant instruction files and the one-file download every such step uses.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <istream>
#include <ostream>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/tlstrust/tlstrust.h"
#include "internal/codetool/codetool.h"
#include "internal/codetool/http.h"
#include "internal/curlx/curlx.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/shown.h"

namespace vexa::codetool {
namespace download_impl {

constexpr std::chrono::seconds kFileTimeout{30};

}  // namespace download_impl

const std::vector<AssistantOption>& assistantOptions() {
  static const std::vector<AssistantOption> options = {
      {assistantTool::None, "None / Not listed"},
      {assistantTool::Cursor, "Cursor"},
      {assistantTool::Qodo, "Qodo"},
      {assistantTool::Copilot, "Copilot"},
      {assistantTool::ClaudeCode, "Claude Code"},
      {assistantTool::Generic, "Generic (for other tools)"},
  };
  return options;
}

std::string& ClaudeMDURL() {
  static std::string address(sdd::kClaudeMDURL);
  return address;
}

std::string& AgentsMDURL() {
  static std::string address(sdd::kAgentsMDURL);
  return address;
}

std::vector<fileDownload> assistantFiles(assistantTool tool, std::string_view claude_md_name,
                                         std::string_view agents_md_name) {
  fileDownload agents{AgentsMDURL(), std::string(agents_md_name), true, std::string(sdd::kResourceAgentsMD)};
  switch (tool) {
    case assistantTool::ClaudeCode:
      return {{ClaudeMDURL(), std::string(claude_md_name), true, std::string(sdd::kResourceClaudeMD)}, agents};
    case assistantTool::Generic:
      return {agents};
    default:
      return {};
  }
}

Result<httpx::Header> downloadFile(const std::string& address, const std::string& destination) {
  curlx::Request req = http_impl::DocumentRequest(address);
  req.timeout = download_impl::kFileTimeout;
  bool started = false;     // the temporary file exists
  bool head = false;        // the answer's head was in
  bool write_failed = false;
  std::optional<Error> bad_status;
  std::optional<Result<curlx::Response>> got;
  // The body goes straight into a temporary file beside the destination, renamed over it only
  // once the whole body is in.
  auto wrote = fsutil::WriteAtomicStream(destination, 0644, [&](const fsutil::AppendFunc& append) -> Result<void> {
    started = true;
    req.on_head = [&](const curlx::Response& resp) -> Result<void> {
      head = true;
      if (resp.status != 200) {
        bad_status = Errorf("bad status: %s", http_impl::StatusLine(resp));
        return *bad_status;
      }
      return Ok();
    };
    req.on_body = [&](std::string_view chunk) -> Result<void> {
      auto r = append(chunk);
      if (!r.ok()) write_failed = true;
      return r;
    };
    got = curlx::Do(Context::Background(), req);
    if (!got->ok()) return got->error();
    return Ok();
  });
  if (wrote.ok()) return std::move((*got)->header);
  const Error& err = wrote.error();
  if (!started) return Errorf("failed to create file %s: %w", destination, err);
  if (bad_status) return *bad_status;
  if (!head && !write_failed && got && !got->ok()) {
    const Error& cause = got->error();
    return Error::Make(Sprintf("failed to download from %s: %s", sdd::ShownOrNoAddress(address),
                               sdd::FailureReason(address, client::tlstrust::Explain(cause))),
                       &cause);
  }
  return Error::Make(Sprintf("failed to write file %s: %s", destination, sdd::FailureReason(address, err)), &err);
}

Result<void> downloadAssistantFiles(const std::string& project, assistantTool tool) {
  for (const fileDownload& file : assistantFiles(tool)) {
    auto header = downloadFile(file.URL, project + "/" + file.Destination);
    if (!header.ok()) {
      if (file.Required) return Errorf("failed to download %s: %w", file.Destination, header.error());
      continue;
    }
    if (!file.ResourceName.empty()) sdd::SaveResourceMeta(project, file.ResourceName, *header, file.URL);
  }
  return Ok();
}

bool readYes(std::istream& in) {
  std::string line;
  if (!std::getline(in, line) && line.empty()) return false;
  std::string_view word = text::TrimSpace(line);
  if (size_t sp = word.find_first_of(" \t"); sp != std::string_view::npos) word = word.substr(0, sp);
  return word == "y" || word == "Y";
}

Result<bool> promptOverwrite(const std::string& path, bool force, std::istream& in, std::ostream& out) {
  if (force) return true;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return Errorf("failed to check file status: %w", SysError(errno, "lstat", path));
  }
  out << Sprintf("File '%s' already exists. Overwrite? [y/N]: ", path);
  out.flush();
  return readYes(in);
}

bool promptDownloadAssistantFiles(std::istream& in, std::ostream& out) {
  out << "Would you like to download AI assistant files (CLAUDE.md, AGENTS.md)? [y/N]: ";
  out.flush();
  return readYes(in);
}

Result<void> updateAssistantFiles(const std::string& project, assistantTool tool, const std::string& claude_md_name,
                                  const std::string& agents_md_name, bool force, std::istream& in, std::ostream& out) {
  for (const fileDownload& file : assistantFiles(tool, claude_md_name, agents_md_name)) {
    std::string path = project + "/" + file.Destination;
    auto write = promptOverwrite(path, force, in, out);
    if (!write.ok()) return Errorf("failed to check file %s: %w", file.Destination, write.error());
    if (!*write) {
      out << Sprintf("Skipping %s (user declined overwrite)\n", file.Destination);
      continue;
    }
    auto header = downloadFile(file.URL, path);
    if (!header.ok()) {
      if (file.Required) return Errorf("failed to download %s: %w", file.Destination, header.error());
      out << Sprintf("Warning: failed to download optional file %s: %v\n", file.Destination, header.error());
      continue;
    }
    if (!file.ResourceName.empty()) sdd::SaveResourceMeta(project, file.ResourceName, *header, file.URL);
    out << Sprintf("Downloaded %s\n", file.Destination);
  }
  return Ok();
}

}  // namespace vexa::codetool
