// OpenBrowser with a fake opener: web addresses are handed over as one argument, anything else
// is only printed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/command/browser.h"

namespace vexa::command {
namespace {

namespace fs = std::filesystem;

TEST(OpenBrowser, HandsWebAddressesToTheOpener_PrintsEverythingElse) {
  char tmpl[] = "/tmp/vexa_browser_test_XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::path fifo = dir / "opened";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path opener = dir / "opener.sh";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << fifo.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  std::string program = opener.string();
  const char* saved = browserOpener;
  browserOpener = program.c_str();

  // An address with blanks and shell characters stays one argument.
  const std::string url = "https://example.com/a b?x=1&y=$(id)";
  ASSERT_TRUE(OpenBrowser(url).ok());
  std::ifstream in(fifo);  // blocks until the opener has written
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "1|" + url);

  for (const std::string other : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm"}) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(OpenBrowser(other).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), other + "\n");
  }
  browserOpener = saved;
  fs::remove_all(dir);
}

TEST(OpenBrowser, MissingOpenerIsAnError) {
  const char* saved = browserOpener;
  browserOpener = "/nonexistent/opener";
  EXPECT_FALSE(OpenBrowser("http://localhost:1/").ok());
  browserOpener = saved;
}

}  // namespace
}  // namespace vexa::command
