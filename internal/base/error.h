// Error values: what every fallible function of the program returns instead of throwing.
//
// An Error is an immutable, cheaply copied node holding its full text ("context: cause"), the
// error it wraps, an optional status and an optional identity. Callers test identities with
// Is(err, kErrSomething) and typed details with As<T>(err), walking the whole wrap chain, so a
// context added on the way up never hides what happened underneath.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// A fixed error value that callers test for. Declare them as
//   inline constexpr ErrorId kErrContextUnset{"context is unset"};
// Identity is the object's address, so two ids with the same text are still different errors.
struct ErrorId {
  const char* text;
};

// An HTTP-like status carried by an error that will reach an HTTP answer or a gRPC status.
// `code` is the HTTP status (0 when none); `kind` is a short machine word ("not_found",
// "conflict", a gRPC code name...) that callers may switch on.
struct Status {
  int code = 0;
  std::string kind;
};

// Typed details attached to an error (a system error number, a gRPC status, a refusal with a
// remedy). Subclass it and fetch it back with As<T>().
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // A plain error with this text.
  explicit Error(std::string text);
  // The fixed error `id`, with its own text.
  Error(const ErrorId& id);  // NOLINT: implicit so that `return kErrX;` reads naturally.

  // The full text, causes included.
  const std::string& message() const { return node_->text; }
  // The wrapped error, if any.
  std::optional<Error> cause() const;
  // The nearest status along the chain, if any.
  std::optional<Status> status() const;
  // The nearest identity along the chain (null when none).
  const ErrorId* id() const;

  // Builders returning a new error; the receiver is unchanged.
  Error WithStatus(int code, std::string kind = {}) const;
  Error WithDetail(std::shared_ptr<const ErrorDetail> detail) const;
  Error WithId(const ErrorId& id) const;

  // Low-level constructor used by Wrap/Errorf: `text` is the full text and `cause` the error it
  // wraps (may be null).
  static Error Make(std::string text, const Error* cause, const ErrorId* id = nullptr);

  // Walks the chain (this error first).
  template <typename F>
  bool Any(F&& pred) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (pred(*n)) return true;
    }
    return false;
  }

  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    const ErrorId* id = nullptr;
    std::optional<Status> status;
    std::shared_ptr<const ErrorDetail> detail;
  };

  const Node& node() const { return *node_; }

 private:
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// "context: cause", keeping `cause` for Is/As.
Error Wrap(const Error& cause, std::string_view context);

// True when `err` or anything it wraps is the fixed error `id`.
bool Is(const Error& err, const ErrorId& id);

// The first detail of type T along the chain, or null.
template <typename T>
const T* As(const Error& err) {
  const T* found = nullptr;
  err.Any([&](const Error::Node& n) {
    if (n.detail) found = dynamic_cast<const T*>(n.detail.get());
    return found != nullptr;
  });
  return found;
}

// The status of `err` when it carries one, else `fallback`.
int StatusCodeOf(const Error& err, int fallback = 500);

// An error from the operating system: errno plus the operation and path, with the text the
// user would expect ("open /x/y: no such file or directory").
struct SysErrorDetail : ErrorDetail {
  int errnum = 0;
  explicit SysErrorDetail(int e) : errnum(e) {}
};
Error SysError(int errnum, std::string_view op, std::string_view path = {});
// The errno carried by `err` (0 when it is not a system error).
int ErrnoOf(const Error& err);
// Common questions about system errors.
bool IsNotExist(const Error& err);
bool IsExist(const Error& err);
bool IsPermission(const Error& err);

// Cancellation and deadlines (see context.h) report these.
inline constexpr ErrorId kErrCanceled{"context canceled"};
inline constexpr ErrorId kErrDeadlineExceeded{"context deadline exceeded"};

}  // namespace vexa
