// Error values: construction, wrapping and the walks behind Is/As.
#include "internal/base/error.h"

#include <cerrno>
#include <cstring>

namespace vexa {

Error::Error(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  node_ = std::move(n);
}

Error::Error(const ErrorId& id) {
  auto n = std::make_shared<Node>();
  n->text = id.text;
  n->id = &id;
  node_ = std::move(n);
}

Error Error::Make(std::string text, const Error* cause, const ErrorId* id) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  if (cause != nullptr) n->cause = cause->node_;
  n->id = id;
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

std::optional<Error> Error::cause() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

std::optional<Status> Error::status() const {
  std::optional<Status> found;
  Any([&](const Node& n) {
    if (n.status) found = n.status;
    return found.has_value();
  });
  return found;
}

const ErrorId* Error::id() const {
  const ErrorId* found = nullptr;
  Any([&](const Node& n) {
    found = n.id;
    return found != nullptr;
  });
  return found;
}

Error Error::WithStatus(int code, std::string kind) const {
  auto n = std::make_shared<Node>(*node_);
  n->status = Status{code, std::move(kind)};
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

Error Error::WithDetail(std::shared_ptr<const ErrorDetail> detail) const {
  auto n = std::make_shared<Node>(*node_);
  n->detail = std::move(detail);
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

Error Error::WithId(const ErrorId& id) const {
  auto n = std::make_shared<Node>(*node_);
  n->id = &id;
  return Error(std::shared_ptr<const Node>(std::move(n)));
}

Error Wrap(const Error& cause, std::string_view context) {
  std::string text;
  text.reserve(context.size() + 2 + cause.message().size());
  text.append(context).append(": ").append(cause.message());
  return Error::Make(std::move(text), &cause);
}

bool Is(const Error& err, const ErrorId& id) {
  return err.Any([&](const Error::Node& n) { return n.id == &id; });
}

int StatusCodeOf(const Error& err, int fallback) {
  auto s = err.status();
  if (s && s->code != 0) return s->code;
  return fallback;
}

Error SysError(int errnum, std::string_view op, std::string_view path) {
  std::string text(op);
  if (!path.empty()) text.append(" ").append(path);
  if (!text.empty()) text.append(": ");
  // strerror texts start with a capital letter; errors here are lower-case throughout.
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  text += reason;
  return Error(std::move(text)).WithDetail(std::make_shared<SysErrorDetail>(errnum));
}

int ErrnoOf(const Error& err) {
  const auto* d = As<SysErrorDetail>(err);
  return d != nullptr ? d->errnum : 0;
}

bool IsNotExist(const Error& err) {
  int e = ErrnoOf(err);
  return e == ENOENT || e == ENOTDIR;
}

bool IsExist(const Error& err) {
  int e = ErrnoOf(err);
  return e == EEXIST || e == ENOTEMPTY;
}

bool IsPermission(const Error& err) {
  int e = ErrnoOf(err);
  return e == EACCES || e == EPERM;
}

}  // namespace vexa
