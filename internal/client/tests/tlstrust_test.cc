// The guidance added to TLS failures whose certificate authority is unknown, whichever client
// marked them.
#include <gtest/gtest.h>

#include "internal/client/tlstrust/tlstrust.h"
#include "internal/curlx/curlx.h"

namespace vexa::client::tlstrust {
namespace {

TEST(TLSTrust, Explain_AddsTheGuidanceOnceToUnknownAuthorities) {
  Error tls = Error("Get \"https://h\": SSL certificate problem").WithId(curlx::kErrTLS);
  Error unknown = Error::Make(tls.message(), &tls, &curlx::kErrUnknownAuthority);
  struct Case {
    const char* name;
    Error err;
    bool explained;
  } cases[] = {
      {"the HTTP client's mark", unknown, true},
      {"this package's mark", Error::Make("x509: unknown", nullptr, &kErrUnknownAuthority), true},
      {"wrapped", Wrap(unknown, "failed to fetch"), true},
      {"another TLS failure", tls, false},
      {"not TLS at all", Error("connection refused"), false},
  };
  for (const auto& c : cases) {
    Error got = Explain(c.err);
    if (!c.explained) {
      EXPECT_EQ(got.message(), c.err.message()) << c.name;
      continue;
    }
    EXPECT_EQ(got.message(), c.err.message() + "\n" + Guidance) << c.name;
    EXPECT_TRUE(Is(got, curlx::kErrTLS) || Is(got, kErrUnknownAuthority)) << c.name;
    EXPECT_EQ(Explain(got).message(), got.message()) << c.name;
  }
}

}  // namespace
}  // namespace vexa::client::tlstrust
