// A test suite base that starts the console's own gRPC server once for all its tests, with its
// storage in a folder of this process, and takes it down with the suite.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "internal/consolecore/grpc_server.h"

namespace vexa::console::testing {

// `Suite` names the folder through its `kFolderPrefix`; each suite keeps its own server.
template <typename Suite>
class ConsoleGrpcSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     (std::string(Suite::kFolderPrefix) + std::to_string(::getpid())));
    std::filesystem::remove_all(*dir_);
    auto s = StartConsoleGrpcServerIn(dir_->string(), 1 << 20);
    ASSERT_TRUE(s.ok()) << s.error().message();
    server_ = new std::shared_ptr<ConsoleGrpcServer>(*s);
  }
  static void TearDownTestSuite() {
    (*server_)->Shutdown();
    CloseTraceStorage();
    delete server_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static inline std::filesystem::path* dir_ = nullptr;
  static inline std::shared_ptr<ConsoleGrpcServer>* server_ = nullptr;
};

}  // namespace vexa::console::testing
