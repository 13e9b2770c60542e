// Memory of a running console under trace load: the built program runs `local console` with
// `--trace-storage-mb 64` in a throwaway home, 1,000,000 spans are exported to it over OTLP/gRPC
// on its port, and its resident size is read from /proc (rss_MiB at the end, peak_MiB the
// largest it reached). The console's memory must follow its storage bound, not the number of
// spans it was sent: it stays under 150 MiB.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "bench/otlp_requests.h"
#include "bench/program.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"


namespace {

namespace fs = std::filesystem;
namespace otcol = vexa::bench::otcol;

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A /proc/PID/status field in KiB ("VmRSS", "VmHWM"); 0 when absent.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

// The console in the foreground, its output in files of its home; stopped and its home
// removed when this ends.
class Console {
 public:
  Console(int port, int storageMB) : port_(port) {
    home_ = (fs::temp_directory_path() / ("vexa-console-memory-" + std::to_string(::getpid()))).string();
    fs::create_directories(home_);
    std::vector<std::string> args = {vexa::bench::Binary(), "local", "console", "--port", std::to_string(port),
                                     "--trace-storage-mb", std::to_string(storageMB)};
    pid_ = vexa::bench::Spawn(args, {"HOME=" + home_, "PATH=/usr/bin:/bin", "TZ=UTC"}, home_ + "/console.out",
                              home_ + "/console.err");
  }
  ~Console() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // Waits for the line that says the port serves.
  bool Ready() {
    std::string want = "Local console: http://127.0.0.1:" + std::to_string(port_);
    for (int i = 0; pid_ > 0 && i < 300; ++i) {
      if (ReadFile(home_ + "/console.out").find(want) != std::string::npos) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  pid_t pid() const { return pid_; }
  std::string Output() const { return ReadFile(home_ + "/console.out") + ReadFile(home_ + "/console.err"); }

 private:
  int port_;
  std::string home_;
  pid_t pid_ = -1;
};

void BM_ConsoleMemoryAfter1MSpansAt64MiB(benchmark::State& state) {
  constexpr int kStorageMB = 64;
  constexpr int kSpans = 1'000'000;
  for (auto _ : state) {
    int port = FreePort();
    Console console(port, kStorageMB);
    if (!console.Ready()) {
      state.SkipWithError(("the console did not start: " + console.Output()).c_str());
      break;
    }
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    auto stub = otcol::TraceService::NewStub(channel);
    long peak = 0;
    bool failed = false;
    for (uint64_t b = 0; b * vexa::bench::kSpansPerRequest < kSpans; ++b) {
      otcol::ExportTraceServiceRequest req = vexa::bench::Request(b, 10);
      otcol::ExportTraceServiceResponse resp;
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
      grpc::Status st = stub->Export(&ctx, req, &resp);
      if (!st.ok()) {
        state.SkipWithError(("export failed: " + st.error_message()).c_str());
        failed = true;
        break;
      }
      if (b % 64 == 0) peak = std::max(peak, StatusKiB(console.pid(), "VmRSS"));
    }
    if (failed) break;
    long rss = StatusKiB(console.pid(), "VmRSS");
    peak = std::max({peak, rss, StatusKiB(console.pid(), "VmHWM")});
    state.counters["rss_MiB"] = static_cast<double>(rss) / 1024;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["spans"] = kSpans;
  }
}
BENCHMARK(BM_ConsoleMemoryAfter1MSpansAt64MiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
