// The pod informer's list, watch and resync.
#include "internal/client/region/informer.h"

namespace vexa::client::region {

namespace {

// After a failed list the informer tries again after this long.
constexpr std::chrono::seconds kRelistWait{1};

}  // namespace

PodInformer::PodInformer(std::function<Result<PodList>(const Context&)> list, WatchOpener open,
                         std::chrono::milliseconds resync)
    : list_(std::move(list)), open_(std::move(open)), resync_(resync) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

PodInformer::~PodInformer() { Stop(); }

void PodInformer::AddEventHandler(PodEventHandlers h) { handlers_.push_back(std::move(h)); }

void PodInformer::Run() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
}

void PodInformer::Stop() {
  if (cancel_) cancel_();
  if (thread_.joinable()) thread_.join();
}

void PodInformer::Apply(const WatchEvent& e) {
  if (e.kind != "Pod") return;
  auto pod = kinds::multiregionv1::FromJSON<Pod>(e.object);
  if (!pod.ok()) return;
  const std::string name = pod->metadata.name;
  auto it = pods_.find(name);
  if (e.type == "DELETED") {
    if (it == pods_.end()) return;
    Pod gone = std::move(it->second);
    pods_.erase(it);
    for (auto& h : handlers_) {
      if (h.OnDelete) h.OnDelete(gone);
    }
    return;
  }
  if (it == pods_.end()) {
    pods_[name] = *pod;
    for (auto& h : handlers_) {
      if (h.OnAdd) h.OnAdd(*pod);
    }
    return;
  }
  Pod before = std::move(it->second);
  it->second = *pod;
  for (auto& h : handlers_) {
    if (h.OnUpdate) h.OnUpdate(before, *pod);
  }
}

void PodInformer::Loop() {
  PodList listed;
  for (;;) {
    auto r = list_(ctx_);
    if (r.ok()) {
      listed = std::move(*r);
      break;
    }
    if (ctx_.Sleep(kRelistWait)) return;
  }
  for (Pod& p : listed.items) {
    pods_[p.metadata.name] = p;
    for (auto& h : handlers_) {
      if (h.OnAdd) h.OnAdd(p);
    }
  }
  RetryWatcher watch(listed.metadata.resource_version, open_);
  auto nextResync = Context::Clock::now() + resync_;
  while (!ctx_.Done()) {
    auto e = watch.ResultChan().ReceiveUntil(nextResync, ctx_);
    if (e) {
      if (e->closed) return;
      Apply(*e);
      continue;
    }
    if (ctx_.Done()) return;
    for (auto& [name, pod] : pods_) {
      for (auto& h : handlers_) {
        if (h.OnUpdate) h.OnUpdate(pod, pod);
      }
    }
    nextResync = Context::Clock::now() + resync_;
  }
}

}  // namespace vexa::client::region
