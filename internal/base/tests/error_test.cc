// Error values: wrapping keeps the chain testable, statuses and details are found through it.
#include <gtest/gtest.h>

#include <cerrno>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa {
namespace {

inline constexpr ErrorId kErrSample{"sample failure"};
inline constexpr ErrorId kErrOther{"sample failure"};

struct RefusalDetail : ErrorDetail {
  std::string remedy;
  explicit RefusalDetail(std::string r) : remedy(std::move(r)) {}
};

TEST(Error, WrapBuildsContextChainAndKeepsIdentity) {
  Error base = kErrSample;
  Error wrapped = Wrap(Wrap(base, "failed to read settings"), "unable to start");
  EXPECT_EQ(wrapped.message(), "unable to start: failed to read settings: sample failure");
  EXPECT_TRUE(Is(wrapped, kErrSample));
  // Identity is the id object, not its text.
  EXPECT_FALSE(Is(wrapped, kErrOther));
  ASSERT_TRUE(wrapped.cause().has_value());
  EXPECT_EQ(wrapped.cause()->message(), "failed to read settings: sample failure");
}

TEST(Error, StatusAndDetailAreFoundAlongTheChain) {
  Error inner = Error("not there").WithStatus(404, "not_found").WithDetail(
      std::make_shared<RefusalDetail>("vexa projects list"));
  Error outer = Wrap(inner, "lookup");
  EXPECT_EQ(StatusCodeOf(outer), 404);
  EXPECT_EQ(outer.status()->kind, "not_found");
  ASSERT_NE(As<RefusalDetail>(outer), nullptr);
  EXPECT_EQ(As<RefusalDetail>(outer)->remedy, "vexa projects list");
  EXPECT_EQ(StatusCodeOf(Error("plain")), 500);
  EXPECT_EQ(As<RefusalDetail>(Error("plain")), nullptr);
}

TEST(Error, SystemErrorsReadLikeTheirOperation) {
  Error e = SysError(ENOENT, "open", "/x/y");
  EXPECT_EQ(e.message(), "open /x/y: no such file or directory");
  EXPECT_TRUE(IsNotExist(Wrap(e, "unable to read config file /x/y")));
  EXPECT_FALSE(IsPermission(e));
  EXPECT_TRUE(IsPermission(SysError(EACCES, "open", "/root")));
}

Result<int> Half(int v) {
  if (v % 2 != 0) return Error("odd value");
  return v / 2;
}

Result<int> Quarter(int v) {
  VEXA_TRY(int h, Half(v));
  VEXA_TRY(int q, Half(h));
  return q;
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(*Quarter(8), 2);
  auto r = Quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "odd value");
  Result<void> ok = Ok();
  EXPECT_TRUE(ok.ok());
  Result<void> bad = kErrSample;
  EXPECT_TRUE(Is(bad.error(), kErrSample));
}

}  // namespace
}  // namespace vexa
