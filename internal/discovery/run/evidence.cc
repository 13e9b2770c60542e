// Request evidence, staged company programs and the test exchange.
#include "internal/discovery/run/evidence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/discovery/model/target.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::run {
namespace evidence_impl {

constexpr size_t kMaxRows = 200;
constexpr size_t kMaxBytes = 2 * 1024 * 1024;

bool MethodToken(std::string_view m) {
  if (m.empty() || m.size() > 16) return false;
  for (char c : m) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

Result<void> WriteExclusive(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return SysError(errno, "open", path);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return SysError(e, "write", path);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return SysError(errno, "close", path);
  return {};
}

}  // namespace evidence_impl

std::function<Result<void>(const std::string& path, std::string_view bytes)> stageWrite =
    evidence_impl::WriteExclusive;

void Evidence::add(const model::Observation& o, std::string_view request_body,
                   std::string_view response_body) {
  const bool failing = !o.error.empty() || o.status < 200 || o.status >= 500 ||
                       (o.status >= 400 && o.status <= 499 && expect_.count(o.status) == 0);
  if (!failing) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (rows_.size() >= evidence_impl::kMaxRows) {
    ++not_stored_;
    return;
  }
  json::Writer w;
  w.BeginObject().Key("method").String(evidence_impl::MethodToken(o.method) ? o.method : "OTHER");
  w.Key("path").String(model::storedURL(o.path));
  if (o.status != 0) w.Key("status").Int(o.status);
  if (!o.error.empty()) w.Key("errorKind").String(o.kind.empty() ? "other" : o.kind);
  std::string media = model::mediaType(o.content_type);
  if (!media.empty()) w.Key("contentType").String(media);
  w.Key("requestBytes").Int(static_cast<int64_t>(request_body.size()));
  w.Key("responseBytes").Int(static_cast<int64_t>(response_body.size()));
  w.EndObject();
  auto row = w.Finish();
  if (!row.ok()) {
    ++not_stored_;
    return;
  }
  std::string line = *row + "\n";
  if (total_ + line.size() > evidence_impl::kMaxBytes) {
    ++not_stored_;
    return;
  }
  total_ += line.size();
  rows_.push_back(std::move(line));
}

int64_t Evidence::notStored() {
  std::lock_guard<std::mutex> lock(mu_);
  return not_stored_;
}

Result<std::string> Evidence::write(const std::string& run_folder, std::string_view probe) {
  std::lock_guard<std::mutex> lock(mu_);
  if (rows_.empty()) return std::string();
  std::string rel = "evidence/" + std::string(probe) + ".jsonl";
  std::string dir = run_folder + "/evidence";
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return SysError(errno, "mkdir", dir);
  std::string content;
  content.reserve(total_);
  for (const auto& r : rows_) content += r;
  VEXA_CHECK(fsutil::WriteAtomic(run_folder + "/" + rel, content, 0644));
  return rel;
}

Error StagedFailure(const std::string& copy, const Error& err) {
  std::string folder = std::filesystem::path(copy).parent_path().string();
  return Errorf(
      "%w (the company program ran as a copy in %s, a folder chosen by TMPDIR, or TMP on "
      "Windows; if that folder is mounted noexec, point TMPDIR at another folder)",
      err, folder);
}

Result<ProgramLine> ProgramArgv(const std::string& root, const model::Probe& probe) {
  if (probe.run.empty()) return Errorf("probe %s names no program", probe.name);
  if (probe.program.empty()) return ProgramLine{probe.run, [] {}};

  // The copy's name comes from the company's policy: it must be one plain file name.
  std::string base = std::filesystem::path(probe.run[0]).filename().string();
  if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos) {
    return Errorf("the company probe %s names no program file", probe.name);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string tmpl = parent + "/vexa-company-probe-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return SysError(errno, "mkdtemp", tmpl);
  const std::string folder = tmpl;
  auto remove = [folder] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  };
  auto real_root = fsutil::ResolveLinks(root);
  auto real_folder = fsutil::ResolveLinks(folder);
  if (!real_root.ok() || !real_folder.ok()) {
    remove();
    return real_root.ok() ? real_folder.error() : real_root.error();
  }
  auto abs_root = std::filesystem::absolute(*real_root).lexically_normal().string();
  auto abs_folder = std::filesystem::absolute(*real_folder).lexically_normal().string();
  if (fsutil::Within(abs_root, abs_folder)) {
    remove();
    return Errorf(
        "the temporary folder %s for company probe %s is inside the project; TMPDIR (TMP on "
        "Windows) must name a folder outside it",
        folder, probe.name);
  }
  std::string copy = folder + "/" + base;
  auto wrote = stageWrite(copy, probe.program);
  if (!wrote.ok()) {
    remove();
    return wrote.error();
  }
  auto back = fsutil::ReadFile(copy);
  if (!back.ok()) {
    remove();
    return back.error();
  }
  if (*back != probe.program) {
    remove();
    return Errorf("the copy of company probe %s does not match the program that was checked",
                  probe.name);
  }
  ProgramLine line;
  line.argv.push_back(copy);
  line.argv.insert(line.argv.end(), probe.run.begin() + 1, probe.run.end());
  line.cleanup = remove;
  return line;
}

ProbeExchange TestExchange(const Context& ctx, const std::string& root, std::string_view study,
                           const ExchangeRunner& runner,
                           const std::function<bool(const model::Probe&)>& approved,
                           const model::Probe& probe, const model::Environment& env) {
  ProbeExchange ex;
  ex.request.kind = std::string(extension::kKindProbe);
  ex.request.project.root = root;
  ex.request.probe = extension::ProbeAsk{probe.name, std::string(study)};
  ex.request.capabilities["source"]["root"] = env.source_root;
  if (probe.effects != model::kEffectPassive) {
    ex.request.capabilities["http"]["base_url"] = env.base_url;
  }
  // Every caller asks a person first; checking here keeps a new caller from skipping it.
  if (!approved || !approved(probe)) {
    ex.err = Error("its command has not been approved to run");
    return ex;
  }
  auto line = ProgramArgv(root, probe);
  if (!line.ok()) {
    ex.err = line.error();
    return ex;
  }
  extension::RunReport rep = runner(ctx, root, line->argv, ex.request, probe.timeout);
  ex.stdout_text = rep.stdout_text;
  ex.stderr_text = rep.stderr_text;
  ex.started = true;
  if (rep.failed) {
    Error err = rep.err ? *rep.err : Error("the program failed");
    ex.err = probe.program.empty() ? err : StagedFailure(line->argv[0], err);
    line->cleanup();
    return ex;
  }
  ex.ran = true;
  auto answer = extension::ReadResult(rep.stdout_text);
  if (answer.ok()) {
    ex.result = *answer;
  } else {
    ex.err = answer.error();
  }
  line->cleanup();
  return ex;
}

}  // namespace vexa::discovery::run
