// The run output buffer and its live tally.
#include "internal/companion/testapi/output.h"

#include <algorithm>
#include <charconv>

#include "internal/companion/testapi/latin1.h"

namespace vexa::companion::testapi {
namespace output_impl {

const RE2& ClassLine() {
  static const RE2 re(
      R"((?m)Tests run: (\d+), Failures: (\d+), Errors: (\d+), Skipped: (\d+), Time elapsed:[^\n]*?\bin ([\w.$]+)[ \t]*$)",
      Latin1Options());
  return re;
}

const RE2& Ansi() {
  static const RE2 re("\x1b\\[[0-9;]*m", Latin1Options());
  return re;
}

int64_t Count(re2::StringPiece s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

}  // namespace output_impl

using namespace output_impl;

Output::Output(std::set<std::string> listed) : listed_(std::move(listed)) {}

void Output::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  tail_.append(data);
  if (tail_.size() > kKeep) {
    size_t drop = tail_.size() - kTrimTo;
    tail_.erase(0, drop);
    start_ += static_cast<int64_t>(drop);
  }
  partial_.append(data);
  size_t from = 0;
  for (size_t nl; (nl = partial_.find('\n', from)) != std::string::npos; from = nl + 1) {
    Add(std::string_view(partial_).substr(from, nl - from));
  }
  partial_.erase(0, from);
  if (partial_.size() > kMaxLine) {
    Add(partial_);
    partial_.clear();
  }
}

Output::Chunk Output::From(int64_t offset) const {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t end = start_ + static_cast<int64_t>(tail_.size());
  offset = std::clamp(offset, start_, end);
  Chunk c;
  c.bytes = tail_.substr(static_cast<size_t>(offset - start_));
  c.end = end;
  c.done = done_;
  return c;
}

Progress Output::progress() const {
  std::lock_guard<std::mutex> lock(mu_);
  return progress_;
}

void Output::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  done_ = true;
}

void Output::Add(std::string_view raw) {
  std::string line(raw);
  RE2::GlobalReplace(&line, Ansi(), "");
  std::erase(line, '\r');
  re2::StringPiece run, failures, errors, skipped, cls;
  if (!RE2::PartialMatch(line, ClassLine(), &run, &failures, &errors, &skipped, &cls)) return;
  std::string name(cls.data(), cls.size());
  name = name.substr(0, name.find('$'));
  if (!listed_.contains(name)) return;
  int64_t failed = Count(failures) + Count(errors);
  int64_t skip = Count(skipped);
  int64_t passed = Count(run) - failed - skip;
  auto [it, fresh] = at_.try_emplace(name, progress_.classes.size());
  if (fresh) progress_.classes.push_back(ClassProgress{.cls = name});
  ClassProgress& cp = progress_.classes[it->second];
  cp.passed += passed;
  cp.failed += failed;
  cp.skipped += skip;
  progress_.passed += passed;
  progress_.failed += failed;
  progress_.skipped += skip;
}

}  // namespace vexa::companion::testapi
