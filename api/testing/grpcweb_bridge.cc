// A gRPC-Web front for a loopback gRPC fake (tests only).
#include "api/testing/grpcweb_bridge.h"

#include <httplib.h>
#include <zlib.h>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

#include <cctype>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vexa::api::testing {

namespace {

bool bridge_Gunzip(const std::string& in, std::string* out) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out->append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// The data frames of a request body, decompressed.
bool bridge_Messages(const std::string& body, std::vector<std::string>* msgs) {
  size_t pos = 0;
  while (pos < body.size()) {
    if (body.size() - pos < 5) return false;
    auto flag = static_cast<unsigned char>(body[pos]);
    uint32_t len = 0;
    for (int i = 1; i <= 4; ++i) len = (len << 8) | static_cast<unsigned char>(body[pos + i]);
    if (body.size() - pos - 5 < len) return false;
    std::string payload = body.substr(pos + 5, len);
    pos += 5 + len;
    if (flag & 0x80) continue;
    if (flag & 0x01) {
      std::string plain;
      if (!bridge_Gunzip(payload, &plain)) return false;
      payload = std::move(plain);
    }
    msgs->push_back(std::move(payload));
  }
  return true;
}

std::string bridge_Frame(unsigned char flag, const std::string& payload) {
  std::string out(1, static_cast<char>(flag));
  auto n = static_cast<uint32_t>(payload.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((n >> shift) & 0xff));
  return out + payload;
}

bool bridge_PrintableAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

struct GrpcWebBridge::State {
  std::shared_ptr<grpc::Channel> channel;
  httplib::Server server;
  std::thread thread;
  std::string address;
  mutable std::mutex mu;
  std::vector<std::multimap<std::string, std::string>> requests;

  void Handle(const httplib::Request& req, httplib::Response& res) {
    // Headers of HTTP itself and of the gRPC-Web framing stay here; the rest is the caller's
    // metadata and goes on.
    static const std::set<std::string> kHop = {
        "accept",           "accept-encoding", "connection",           "content-length",
        "content-type",     "expect",          "grpc-accept-encoding", "grpc-encoding",
        "grpc-timeout",     "host",            "te",                   "user-agent",
        "x-grpc-web",       "x-user-agent",    "remote_addr",          "remote_port",
        "local_addr",       "local_port"};
    std::multimap<std::string, std::string> headers;
    for (const auto& [k, v] : req.headers) {
      std::string key;
      for (char c : k) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      headers.emplace(std::move(key), v);
    }
    {
      std::lock_guard lk(mu);
      requests.push_back(headers);
    }
    grpc::ClientContext cc;
    for (const auto& [key, v] : headers) {
      if (kHop.count(key) || !bridge_PrintableAscii(v)) continue;
      cc.AddMetadata(key, v);
    }
    std::vector<std::string> msgs;
    std::string body;
    grpc::Status status;
    if (!bridge_Messages(req.body, &msgs) || msgs.size() != 1) {
      status = grpc::Status(grpc::StatusCode::INTERNAL, "bridge: expected one request frame");
    } else {
      // A unary method answers a one-message stream like a unary call, so one path serves both.
      grpc::internal::RpcMethod rpc(req.path.c_str(), grpc::internal::RpcMethod::SERVER_STREAMING);
      grpc::Slice slice(msgs[0].data(), msgs[0].size());
      std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader(
          grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(
              channel.get(), rpc, &cc, grpc::ByteBuffer(&slice, 1)));
      grpc::ByteBuffer buf;
      while (reader->Read(&buf)) {
        std::vector<grpc::Slice> slices;
        (void)buf.Dump(&slices);
        std::string msg;
        for (const auto& s : slices) msg.append(reinterpret_cast<const char*>(s.begin()), s.size());
        body += bridge_Frame(0, msg);
      }
      status = reader->Finish();
    }
    std::string trailer = "grpc-status:" + std::to_string(static_cast<int>(status.error_code())) + "\r\n";
    if (!status.error_message().empty()) trailer += "grpc-message:" + status.error_message() + "\r\n";
    body += bridge_Frame(0x80, trailer);
    res.status = 200;
    res.set_content(body, "application/grpc-web+proto");
  }
};

GrpcWebBridge::GrpcWebBridge(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<GrpcWebBridge>> GrpcWebBridge::Start(const std::string& grpc_address) {
  auto state = std::make_unique<State>();
  state->channel = grpc::CreateChannel(grpc_address, grpc::InsecureChannelCredentials());
  State* s = state.get();
  s->server.Post(R"(/.*)", [s](const httplib::Request& req, httplib::Response& res) { s->Handle(req, res); });
  int port = s->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return Error("gRPC-Web bridge: unable to listen on loopback");
  s->address = "127.0.0.1:" + std::to_string(port);
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  while (!s->server.is_running()) std::this_thread::yield();
  return std::unique_ptr<GrpcWebBridge>(new GrpcWebBridge(std::move(state)));
}

GrpcWebBridge::~GrpcWebBridge() {
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

const std::string& GrpcWebBridge::address() const { return state_->address; }

std::vector<std::multimap<std::string, std::string>> GrpcWebBridge::Requests() const {
  std::lock_guard lk(state_->mu);
  return state_->requests;
}

}  // namespace vexa::api::testing
