// vexa: program entry. Kept thin: everything that can fail or grow lives in the libraries.
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kHelp =
    "Vexa CLI\n"
    "\n"
    "Usage:\n"
    "  vexa [command]\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for vexa\n"
    "  -v, --version   version for vexa\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
      std::printf("%s\n", VEXA_VERSION);
      return 0;
    }
  }
  std::fputs(kHelp, stdout);
  return 0;
}
