// The service proxy's gRPC relay: a gRPC server without a port of its own, fed the HTTP/2
// connections the proxy's listener accepts, that hands every call on to the upstream server
// through one channel. Both sides are driven by gRPC's callback reactors, so a call holds no
// thread while it waits, and each side's next read starts only once the other side has taken
// the last message: a slow reader slows its writer instead of filling memory. Part of the gRPC
// layer.
#include <fcntl.h>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>

#include <mutex>

#include "api/metadata.h"
#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/client/grpchelper/dial.h"
#include "internal/grpclayer/impl.h"

namespace vexa::grpclayer {

namespace call_relay_impl {

std::string Text(grpc::string_ref s) { return std::string(s.data(), s.size()); }

// Metadata that belongs to a hop or to gRPC's own framing and so is never copied: the HTTP
// fields the proxy drops everywhere, gRPC's reserved names and the content type, which each
// side sets for itself.
bool Relayed(const std::string& key) {
  return !(key == "host" || key == "expect" || key == "upgrade" || key == "content-type" || key.starts_with("grpc-") ||
           key.starts_with(":"));
}

struct Shared {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<grpc::GenericStub> stub;
  client::grpchelper::DialOptions upstream;
  std::function<void(const std::string&)> onCall;
};

// One relayed call: the caller's side (this reactor) and the upstream side (`up_`), which live
// and die together. Every step runs under one lock, since the two sides' callbacks come on
// gRPC's threads in any order; it is recursive because gRPC may run a callback inline from the
// operation that started it.
//
// The upstream call is driven from the caller's reactions too (a read once the caller took the
// last message, a write once the caller sent one). gRPC may end a client call, and free it, as
// soon as nothing is outstanding on it, so each of those two directions keeps a hold on the
// upstream call for as long as it may still start an operation there, and gives it up once it
// never will.
class RelayCall : public grpc::ServerGenericBidiReactor {
 public:
  RelayCall(std::shared_ptr<Shared> sh, grpc::GenericCallbackServerContext* ctx) : sh_(std::move(sh)), ctx_(ctx) {
    if (sh_->onCall) sh_->onCall(ctx_->method());
    std::lock_guard lk(mu_);
    for (const auto& [k, v] : ctx_->client_metadata()) {
      std::string key = Text(k);
      if (Relayed(key)) cc_.AddMetadata(api::MetadataKey(key), Text(v));
    }
    for (const auto& cred : sh_->upstream.perRPC) {
      auto md = cred->GetRequestMetadata(Context::Background(), sh_->upstream.target);
      if (!md.ok()) {
        // The call never leaves this machine; the caller hears why as an unavailable upstream.
        upDone_ = true;
        upFinished_ = true;
        Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, md.error().message()));
        return;
      }
      for (auto& [k, v] : *md) cc_.AddMetadata(api::MetadataKey(k), api::MetadataValue(v));
    }
    up_.call = this;
    sh_->stub->PrepareBidiStreamingCall(&cc_, ctx_->method(), grpc::StubOptions(), &up_);
    up_.AddMultipleHolds(2);
    readHold_ = writeHold_ = true;
    up_.StartRead(&down_);
    up_.StartCall();
    StartRead(&upMsg_);
  }

  // ---- the caller's side ----
  void OnReadDone(bool ok) override {
    Step([&] {
      if (!writeHold_) return;  // the upstream takes nothing more
      if (ok) {
        up_.StartWrite(&upMsg_);
      } else {
        // The caller has sent everything (or gave up, which OnCancel handles).
        up_.StartWritesDone();
        ReleaseWrite();
      }
    });
  }
  void OnWriteDone(bool ok) override {
    Step([&] {
      writing_ = false;
      if (finishPending_) {
        finishPending_ = false;
        Finish(final_);
        return;
      }
      if (!readHold_) return;
      if (ok) {
        up_.StartRead(&down_);
      } else {
        // The caller is gone: so is the point of the upstream call.
        cc_.TryCancel();
        ReleaseRead();
      }
    });
  }
  void OnCancel() override {
    Step([&] {
      if (!upDone_) cc_.TryCancel();
    });
  }
  void OnDone() override {
    Step([&] { callerDone_ = true; });
  }

 private:
  // ---- the upstream side ----
  struct Upstream : grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
    RelayCall* call = nullptr;
    void OnReadInitialMetadataDone(bool ok) override { call->UpHeaders(ok); }
    void OnReadDone(bool ok) override { call->UpRead(ok); }
    void OnWriteDone(bool ok) override { call->UpWritten(ok); }
    void OnDone(const grpc::Status& s) override { call->UpDone(s); }
  };

  // Runs one reaction under the lock. Whichever reaction leaves last once both sides have
  // ended deletes the call, so that a reaction gRPC runs inline from another one never finds
  // the call gone beneath it.
  template <class F>
  void Step(F f) {
    bool last = false;
    {
      std::lock_guard lk(mu_);
      ++depth_;
      f();
      --depth_;
      if (depth_ == 0 && callerDone_ && upFinished_ && !ending_) last = ending_ = true;
    }
    if (last) delete this;
  }

  void UpHeaders(bool ok) {
    Step([&] {
      // Added now, before anything goes back to the caller: header metadata leaves with the
      // first message or the status, whichever comes first.
      if (ok) {
        for (const auto& [k, v] : cc_.GetServerInitialMetadata()) {
          std::string key = Text(k);
          if (Relayed(key)) ctx_->AddInitialMetadata(key, Text(v));
        }
      }
      headers_ = true;
      if (held_) {
        held_ = false;
        writing_ = true;
        StartWrite(&down_);
      }
    });
  }
  void ReleaseRead() {
    if (readHold_) {
      readHold_ = false;
      up_.RemoveHold();
    }
  }
  void ReleaseWrite() {
    if (writeHold_) {
      writeHold_ = false;
      up_.RemoveHold();
    }
  }

  void UpRead(bool ok) {
    Step([&] {
      if (!ok) {
        // The upstream has answered in full; its status follows in UpDone, and whatever the
        // caller still sends has nowhere to go.
        ReleaseRead();
        ReleaseWrite();
        return;
      }
      if (!headers_) {
        held_ = true;
        return;
      }
      writing_ = true;
      StartWrite(&down_);
    });
  }
  void UpWritten(bool ok) {
    Step([&] {
      if (ok) {
        StartRead(&upMsg_);
      } else {
        ReleaseWrite();
      }
    });
  }
  void UpDone(const grpc::Status& s) {
    Step([&] {
      upDone_ = true;
      for (const auto& [k, v] : cc_.GetServerTrailingMetadata()) {
        std::string key = Text(k);
        if (Relayed(key)) ctx_->AddTrailingMetadata(key, Text(v));
      }
      if (writing_) {
        final_ = s;
        finishPending_ = true;
      } else {
        Finish(s);
      }
      upFinished_ = true;
    });
  }

  std::shared_ptr<Shared> sh_;
  grpc::GenericCallbackServerContext* ctx_;
  grpc::ClientContext cc_;
  Upstream up_;
  std::recursive_mutex mu_;
  grpc::ByteBuffer upMsg_;  // caller to upstream
  grpc::ByteBuffer down_;   // upstream to caller
  bool headers_ = false;    // the upstream's header metadata is in (or will never come)
  bool held_ = false;       // a message waits for the header metadata
  bool writing_ = false;    // a write to the caller is under way
  bool finishPending_ = false;
  grpc::Status final_;
  bool upDone_ = false;      // nothing more may be asked of the upstream side
  bool upFinished_ = false;  // its OnDone has run (or it was never started)
  bool callerDone_ = false;
  bool readHold_ = false;   // the caller's side may still start a read upstream
  bool writeHold_ = false;  // ... or a write
  int depth_ = 0;
  bool ending_ = false;
};

class Service : public grpc::CallbackGenericService {
 public:
  explicit Service(std::shared_ptr<Shared> sh) : sh_(std::move(sh)) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new RelayCall(sh_, ctx);
  }

 private:
  std::shared_ptr<Shared> sh_;
};

class Relay final : public CallRelay {
 public:
  ~Relay() override { Shutdown(); }
  void AddConnection(int fd) override {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    grpc::AddInsecureChannelFromFd(server.get(), fd);
  }
  void Shutdown() override {
    if (server) {
      server->Shutdown(std::chrono::system_clock::now());
      server->Wait();
      server.reset();
    }
  }

  std::unique_ptr<Service> service;
  std::unique_ptr<grpc::Server> server;
};

}  // namespace call_relay_impl

Result<std::unique_ptr<CallRelay>> StartCallRelay(const client::grpchelper::DialOptions& upstream,
                                                  std::function<void(const std::string& method)> onCall) {
  namespace cri = call_relay_impl;
  auto sh = std::make_shared<cri::Shared>();
  sh->upstream = upstream;
  sh->onCall = std::move(onCall);
  sh->channel = client::grpchelper::MakeChannel(upstream);
  sh->stub = std::make_unique<grpc::GenericStub>(sh->channel);
  auto r = std::make_unique<cri::Relay>();
  r->service = std::make_unique<cri::Service>(sh);
  grpc::ServerBuilder builder;
  builder.RegisterCallbackGenericService(r->service.get());
  r->server = builder.BuildAndStart();
  if (!r->server) return Error("cannot start the gRPC relay");
  return std::unique_ptr<CallRelay>(std::move(r));
}

}  // namespace vexa::grpclayer
