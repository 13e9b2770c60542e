// The gRPC layer's boundary and entries.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/grpclayer/layer.h"
#include "test/support/paths.h"

namespace vexa::grpclayer {
namespace {

namespace fs = std::filesystem;

// The optimised program runs gRPC's static initialisers only when the layer is first used, so
// program code outside the layer must never touch gRPC itself: it could run before them.
TEST(GrpcLayer, NoProgramCodeOutsideTheLayerIncludesGrpc) {
  const fs::path root = VEXA_SOURCE_DIR;
  std::vector<std::string> offenders;
  for (const char* top : {"internal", "cmd", "api"}) {
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), root).string();
      const std::string ext = e.path().extension().string();
      if (ext != ".cc" && ext != ".h") continue;
      // The layer itself, tests and the tests' fakes may use gRPC directly.
      if (rel.rfind("internal/grpclayer/", 0) == 0 || rel.find("/tests/") != std::string::npos ||
          rel.rfind("api/testing/", 0) == 0 || rel.rfind("api/tools/", 0) == 0) {
        continue;
      }
      std::ifstream in(e.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("#include", 0) == 0 &&
            (line.find("<grpcpp/") != std::string::npos || line.find("<grpc/") != std::string::npos ||
             line.find(".grpc.pb.h") != std::string::npos)) {
          offenders.push_back(rel + ": " + line);
        }
      }
    }
  }
  EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

TEST(GrpcLayer, EntriesAreSetAndStable) {
  const Entries& a = Layer();
  EXPECT_NE(a.dialNative, nullptr);
  EXPECT_NE(a.startConsoleServer, nullptr);
  EXPECT_NE(a.localChannel, nullptr);
  EXPECT_NE(a.startCallRelay, nullptr);
  EXPECT_EQ(&a, &Layer());
}

// A local channel to a port nobody listens on fails the call with gRPC's status in the
// program's error form.
TEST(GrpcLayer, LocalChannelToClosedPort_FailsWithStatusText) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);  // the port is now free and closed

  auto ch = Layer().localChannel("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  auto r = ch->Call("/pelmo.revididaredoriv.registry.RegistryService/GetServices", "",
                    std::chrono::milliseconds(2000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("rpc error: code = Unavailable desc = ", 0), 0u)
      << r.error().message();
}

}  // namespace
}  // namespace vexa::grpclayer
