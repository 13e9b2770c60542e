// The replayer: feeding recorded requests to a fixed set of workers through a one-slot
// hand-over (so feeding stops exactly when the budget is reached), sending each to both models
// through the gateway, grading and pricing the answers, and writing the evaluate document.
#include "internal/companion/experiments/replay.h"

#include <condition_variable>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/companion/experiments/store.h"
#include "internal/companion/tokenomics/kit/kit.h"

namespace vexa::companion::experiments {

namespace {

constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;
constexpr auto kExchangeLimit = std::chrono::seconds(120);
constexpr int64_t kWorstRows = 5;
constexpr std::string_view kLostReason = "The baseline's answer passed and the candidate's did not";

// The one-slot hand-over between the feeder and the workers: a request changes hands only
// when a worker is waiting for it.
class Handover {
 public:
  // Waits for an idle worker; false when the context ended first.
  bool WaitIdle(const Context& ctx) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return (idle_ > 0 && !slot_) || ctx.Done(); });
    return !ctx.Done();
  }
  void Give(const Recorded* r) {
    std::lock_guard lk(mu_);
    slot_ = r;
    cv_.notify_all();
  }
  // The next request, or null once closed.
  const Recorded* Take() {
    std::unique_lock lk(mu_);
    ++idle_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return slot_ || closed_; });
    --idle_;
    const Recorded* r = slot_;
    slot_ = nullptr;
    cv_.notify_all();
    return r;
  }
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  void Wake() {
    { std::lock_guard lk(mu_); }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int idle_ = 0;
  const Recorded* slot_ = nullptr;
  bool closed_ = false;
};

double round6(double v) { return tokenomics::kit::Round(v, 6); }

}  // namespace

Result<std::string> EvaluateJSON(const EvaluateData& d) {
  json::Writer w(json::Pretty());
  w.BeginObject().Key("kind").String("evaluate");
  w.Key("progress").BeginObject().Key("done").Int(d.done).Key("of").Int(d.of).EndObject();
  w.Key("frontier").BeginArray();
  for (const auto& p : d.frontier)
    w.BeginObject().Key("model").String(p.model).Key("costPerCall").Double(p.costPerCall)
        .Key("quality").Double(p.quality).Key("role").String(p.role).EndObject();
  w.EndArray();
  w.Key("box").BeginObject().Key("maxCostPerCall").Double(d.maxCostPerCall).Key("minQuality")
      .Double(d.minQuality).EndObject();
  w.Key("diff").BeginObject().Key("better").Int(d.better).Key("same").Int(d.same).Key("worse")
      .Int(d.worse).EndObject();
  w.Key("worst").BeginArray();
  for (const auto& [exchange, reason] : d.worst)
    w.BeginObject().Key("exchange").String(exchange).Key("reason").String(reason).EndObject();
  w.EndArray().EndObject();
  return w.Finish();
}

EvaluateData evaluation(const std::vector<ReplayPair>& pairs, int64_t done, int64_t of,
                        const Experiment& x) {
  EvaluateData d;
  d.done = done;
  d.of = of;
  if (pairs.empty()) return d;
  double base = 0, cand = 0, baseCost = 0, candCost = 0;
  for (const ReplayPair& p : pairs) {
    if (p.cand > p.base) {
      ++d.better;
    } else if (p.base > p.cand) {
      ++d.worse;
      if (static_cast<int64_t>(d.worst.size()) < kWorstRows)
        d.worst.emplace_back(p.req.ID, std::string(kLostReason));
    } else {
      ++d.same;
    }
    base += p.base;
    cand += p.cand;
    baseCost += p.baseCost;
    candCost += p.candCost;
  }
  double q = base > 0 ? tokenomics::kit::Round((cand / base - 1) * 100, 2) : 0;
  double n = static_cast<double>(pairs.size());
  double baseCPC = baseCost / n;
  d.frontier.push_back({x.baseline.model, round6(baseCPC), 0, "baseline"});
  d.frontier.push_back({x.candidate.model, round6(candCost / n), q, "candidate"});
  d.maxCostPerCall = round6(baseCPC);
  d.minQuality = -3;
  for (const Limit& l : x.limits) {
    if (l.key == "cost") d.maxCostPerCall = round6(baseCPC * (1 + l.value / 100));
    else if (l.key == "quality") d.minQuality = l.value;
  }
  return d;
}

Replayer::Replayer(store& st, std::function<void(const std::string&)> logf, Context base,
                   ReplayOptions opts)
    : store_(st), logf_(std::move(logf)), base_(std::move(base)), opts_(std::move(opts)) {
  if (opts_.N == 0) opts_.N = 200;
  if (opts_.Workers == 0) opts_.Workers = 4;
}

Replayer::~Replayer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void Replayer::Start(const Context&, const Experiment& x) {
  std::lock_guard lk(mu_);
  if (!running_.insert(x.id).second) return;
  threads_.emplace_back([this, x] {
    auto r = Run(base_, x);
    if (!r.ok() && !base_.Done() && logf_)
      logf_(Sprintf("experiments replay: %s: %v", x.id, r.error()));
    std::lock_guard done(mu_);
    running_.erase(x.id);
  });
}

Result<void> Replayer::Run(const Context& ctx, const Experiment& x) {
  VEXA_TRY(std::vector<Recorded> reqs, opts_.Requests(ctx, x.scope.useCase, opts_.N));
  auto rates = opts_.Rates(ctx);
  if (!rates.ok()) return Errorf("the price catalogue: %w", rates.error());

  std::mutex runMu;
  int64_t of = static_cast<int64_t>(reqs.size()), done = 0, failed = 0;
  double spent = 0;
  std::vector<ReplayPair> pairs;
  // Under the run lock, so the writes of one replay never overlap.
  auto writeProgress = [&]() -> Result<void> {
    std::lock_guard lk(runMu);
    VEXA_TRY(std::string doc, EvaluateJSON(evaluation(pairs, done, of, x)));
    return store_.PutStageData(x.id, "evaluate", doc);
  };
  VEXA_CHECK(writeProgress());

  Handover hand;
  auto wake = ctx.OnDone([&hand] { hand.Wake(); });
  std::vector<std::thread> workers;
  int64_t count = std::max<int64_t>(1, opts_.Workers);
  for (int64_t i = 0; i < count; ++i) {
    workers.emplace_back([&] {
      while (const Recorded* r = hand.Take()) {
        ReplayPair p = replayOne(ctx, *rates, x, *r);
        bool tenth;
        {
          std::lock_guard lk(runMu);
          ++done;
          if (p.ok) {
            spent += p.baseCost + p.candCost;
            pairs.push_back(std::move(p));
          } else {
            ++failed;
          }
          tenth = done % 10 == 0;
        }
        if (tenth) (void)writeProgress();
      }
    });
  }
  for (const Recorded& r : reqs) {
    // Waiting for a free worker before looking at the spend lets the requests in flight add
    // theirs first.
    if (!hand.WaitIdle(ctx)) break;
    {
      std::lock_guard lk(runMu);
      if (spent >= x.budget) break;
    }
    hand.Give(&r);
  }
  hand.Close();
  for (auto& t : workers) t.join();
  {
    std::lock_guard lk(runMu);
    if (done < of && spent >= x.budget) of = done;
  }
  VEXA_CHECK(writeProgress());
  if (failed > 0 && logf_)
    logf_(Sprintf("experiments replay: %s: %d of %d requests could not be replayed", x.id, failed,
                  done));
  if (auto err = ctx.Err()) return *err;
  return Ok();
}

ReplayPair Replayer::replayOne(const Context& ctx, const Rates& rates, const Experiment& x,
                               const Recorded& r) {
  ReplayPair p;
  p.req = r;
  auto base = send(ctx, x.baseline.model, x, r);
  auto cand = send(ctx, x.candidate.model, x, r);
  if (!base.ok() || !cand.ok()) return p;
  auto grade = [&](const std::string& answer, const std::string& model) -> Result<GradeResult> {
    if (!opts_.Grader) return Error("no grader is configured");
    return opts_.Grader->Grade(ctx, {r.Input, answer, "", model, r.Region, x.scope.useCase});
  };
  auto gb = grade(base->first, x.baseline.model);
  auto gc = grade(cand->first, x.candidate.model);
  if (!gb.ok() || !gc.ok()) return p;
  p.ok = true;
  p.base = gb->score;
  p.cand = gc->score;
  if (auto pr = rates.Of(x.baseline.model)) p.baseCost = tokenCost(base->second, *pr);
  if (auto pr = rates.Of(x.candidate.model)) p.candCost = tokenCost(cand->second, *pr);
  return p;
}

Result<std::pair<std::string, Tokens>> Replayer::send(const Context& ctx,
                                                       const std::string& model,
                                                       const Experiment& x, const Recorded& r) {
  nlohmann::json messages = nlohmann::json::array();
  if (!r.System.empty()) messages.push_back({{"role", "system"}, {"content", r.System}});
  messages.push_back({{"role", "user"}, {"content", r.Input}});
  nlohmann::json body = {{"model", "auto"}, {"messages", std::move(messages)}};
  VEXA_TRY(std::string text, json::Dump(body));
  std::vector<std::pair<std::string, std::string>> headers;
  auto header = [&](const char* name, const std::string& value) {
    if (!value.empty()) headers.emplace_back(name, value);
  };
  header("Content-Type", "application/json");
  header("x-optimize-arm", "replay");
  header("x-optimize-model", model);
  header("x-optimize-experiment", x.id);
  header("x-optimize-use-case", x.scope.useCase);
  header("x-region", r.Region);

  auto [limited, cancel] = WithTimeout(ctx, kExchangeLimit);
  auto answer = opts_.Gateway(limited, headers, text, kMaxAnswerBytes);
  cancel();
  if (!answer.ok()) return answer.error();
  std::string& got = answer->body;
  if (got.size() > kMaxAnswerBytes) got.resize(kMaxAnswerBytes);
  if (answer->code < 200 || answer->code > 299) {
    std::string status =
        answer->status.empty() ? std::to_string(answer->code) : answer->status;
    return Errorf("the gateway answered %s for %s", status, model);
  }
  auto notCompletion = [] { return Error("the gateway answered what is not a completion"); };
  nlohmann::json doc = nlohmann::json::parse(got, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return notCompletion();
  try {
    std::string served = doc.value("model", std::string());
    const auto& choices = doc.at("choices");
    if (!choices.is_array() || choices.empty()) return notCompletion();
    std::string content;
    const auto& message = choices.at(0).at("message");
    if (auto c = message.find("content"); c != message.end() && !c->is_null())
      content = c->get<std::string>();
    if (!served.empty() && served != model)
      return Errorf("the gateway served %s where %s was asked for", served, model);
    Tokens t;
    if (auto u = doc.find("usage"); u != doc.end() && u->is_object()) {
      double prompt = u->value("prompt_tokens", 0.0);
      double completion = u->value("completion_tokens", 0.0);
      double cached = 0;
      if (auto d = u->find("prompt_tokens_details"); d != u->end() && d->is_object())
        cached = d->value("cached_tokens", 0.0);
      t.Input = prompt - cached;
      t.CacheRead = cached;
      t.Output = completion;
    }
    return std::pair<std::string, Tokens>{std::move(content), t};
  } catch (const nlohmann::json::exception&) {
    return notCompletion();
  }
}

}  // namespace vexa::companion::experiments
