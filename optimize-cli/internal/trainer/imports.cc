// Imports of adapters and merged models: creating the job, sending its files one by one,
// completing it and reading it back; the listing of adapter imports and the removal of an
// imported version. A file goes out streamed from disk with its length declared, never read
// into memory, and is never sent twice.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/format.h"
#include "internal/base/urlx.h"
#include "optimize-cli/internal/trainer/trainer.h"

namespace vexa::optimize::trainer {

namespace imports_detail {

std::string Seg(std::string_view s) { return url::PathEscape(s); }

// A local file read as a request body; closed with the last holder.
class FileBody final : public httpx::Body {
 public:
  FileBody(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileBody() override { ::close(fd_); }
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      const ssize_t k = ::read(fd_, buf, n);
      if (k >= 0) return static_cast<size_t>(k);
      if (errno != EINTR) return SysError(errno, "read", path_);
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

template <typename Out>
Result<Out> Decoded(const Client& c, std::string_view path, std::string_view body) {
  Out out{};
  if (auto r = client::DecodeBody(body, out); !r.ok()) return c.DecodeFailure(path, {}, r.error());
  return out;
}

bool Final(std::string_view phase) { return phase == "REGISTERED" || phase == "FAILED"; }

}  // namespace imports_detail

namespace imd = imports_detail;

bool Finished(const trainer::AdapterImport& i) { return imd::Final(i.Phase); }
bool Finished(const trainer::ModelImport& i) { return imd::Final(i.Phase); }

Result<std::string> Client::UploadFile(std::string_view path, const std::string& local_path) {
  if (Recorder) Recorder->Record("PUT", path);
  const int fd = ::open(local_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errorf("reading %s: %w", local_path, SysError(errno, "open", local_path));
  auto file = std::make_shared<imd::FileBody>(fd, local_path);
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) {
    return Errorf("reading %s: %w", local_path, SysError(errno, "stat", local_path));
  }

  const std::string address = URL(path);
  curlx::Request req = Http.NewRequest("PUT", address);
  req.body_stream = file;
  req.body_size = static_cast<int64_t>(st.st_size);
  // Only this attempt is counted: nothing resends the body.
  const std::shared_ptr<upload::Counted> tally = upload::Count(req, Progress);
  req.header.Set("Content-Type", "application/octet-stream");
  auto token = client::Authorize(Auth, req);
  if (!token.ok()) return token.error();

  // An upload is not bounded by the caller's context: it runs until it ends or is stopped.
  Result<curlx::Response> resp = Error("the upload was not sent");
  if (Uploads) {
    resp = upload::Do(Context::Background(), *Uploads, req);
  } else {
    req.keep_partial = true;  // what was read of the answer stands as its body
    resp = Http.Do(Context::Background(), req);
  }
  if (!resp.ok()) {
    upload::Undo(tally);
    return client::TransportFailure("PUT", address, resp.error());
  }
  if (resp.value().status >= 400) {
    upload::Undo(tally);
    return PlainAPIError(resp.value().status, resp.value().body, address, token.value().Dev,
                         req.header);
  }
  return std::move(resp.value().body);
}

Result<trainer::AdapterImport> Client::CreateAdapterImport(
    const trainer::CreateAdapterImport& body) {
  trainer::AdapterImport out;
  VEXA_CHECK(Request("POST", "/adapters/imports", {}, &body, &out));
  return out;
}

Result<AdapterImportEntries> Client::AdapterImports(const AdapterImportQuery& query) {
  client::Query q = paging::Query(query.Offset, query.Limit);
  if (!query.Project.empty()) q["project"] = {query.Project};
  if (!query.Search.empty()) q["q"] = {query.Search};
  AdapterImportEntries page;
  VEXA_CHECK(List("/adapters/imports", q, page));
  return page;
}

Result<trainer::AdapterImport> Client::UploadAdapterFile(std::string_view id, std::string_view name,
                                                         const std::string& local_path) {
  const std::string path = "/adapters/imports/" + imd::Seg(id) + "/files/" + imd::Seg(name);
  VEXA_TRY(std::string body, UploadFile(path, local_path));
  return imd::Decoded<trainer::AdapterImport>(*this, path, body);
}

Result<trainer::AdapterImport> Client::CompleteAdapterImport(std::string_view id) {
  trainer::AdapterImport out;
  VEXA_CHECK(
      Send("POST", "/adapters/imports/" + imd::Seg(id) + "/complete", {}, "", std::nullopt, &out));
  return out;
}

Result<trainer::AdapterImport> Client::AdapterImport(std::string_view id) {
  trainer::AdapterImport out;
  VEXA_CHECK(Send("GET", "/adapters/imports/" + imd::Seg(id), {}, "", std::nullopt, &out));
  return out;
}

Result<trainer::ModelImport> Client::CreateModelImport(const trainer::CreateModelImport& body) {
  trainer::ModelImport out;
  VEXA_CHECK(Request("POST", "/model-imports", {}, &body, &out));
  return out;
}

Result<trainer::ModelImport> Client::UploadModelFile(std::string_view id, std::string_view name,
                                                     const std::string& local_path) {
  const std::string path = "/model-imports/" + imd::Seg(id) + "/files/" + imd::Seg(name);
  VEXA_TRY(std::string body, UploadFile(path, local_path));
  return imd::Decoded<trainer::ModelImport>(*this, path, body);
}

Result<trainer::ModelImport> Client::CompleteModelImport(std::string_view id) {
  trainer::ModelImport out;
  VEXA_CHECK(
      Send("POST", "/model-imports/" + imd::Seg(id) + "/complete", {}, "", std::nullopt, &out));
  return out;
}

Result<trainer::ModelImport> Client::ModelImport(std::string_view id) {
  trainer::ModelImport out;
  VEXA_CHECK(Send("GET", "/model-imports/" + imd::Seg(id), {}, "", std::nullopt, &out));
  return out;
}

Result<DeletedModel> Client::DeleteModelVersion(std::string_view ns, std::string_view name,
                                                std::string_view version) {
  DeletedModel out;
  VEXA_CHECK(Send(
      "DELETE", "/models/" + imd::Seg(ns) + "/" + imd::Seg(name) + "/versions/" + imd::Seg(version),
      {}, "", std::nullopt, &out));
  return out;
}

}  // namespace vexa::optimize::trainer
