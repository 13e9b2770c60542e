// The follower's lines and its spinner thread. One mutex guards every field and every write,
// so a redraw never interleaves with a note or a settled line; each redraw is a single write,
// so a reader never sees half a line.
#include "optimize-cli/internal/follow/follow.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ostream>

#include "internal/base/text.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/printer/styles.h"

namespace vexa::optimize::follow {

namespace {

constexpr char32_t kEsc = 0x1B;
constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr auto kTick = std::chrono::milliseconds(120);

bool CursorMover(char32_t c) {
  return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\t';
}
bool StringIntroducer(char32_t c) {
  return c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_';
}
bool C1StringIntroducer(char32_t c) {
  return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

// The position after the terminator of a control string whose body starts at `i` (BEL, ST or
// ESC \); the end of the text when there is none.
size_t AfterTerminator(const std::u32string& s, size_t i) {
  for (; i < s.size(); ++i) {
    if (s[i] == 0x07 || s[i] == 0x9C) return i + 1;
    if (s[i] == kEsc && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
  }
  return s.size();
}

std::u32string Decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto d = text::DecodeRune(text.substr(i));
    out.push_back(d.rune);
    i += d.size == 0 ? 1 : d.size;
  }
  return out;
}

// The text without its colour sequences.
std::string Uncoloured(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (size_t a = printer::ansiAt(text, i)) {
      i += a;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// Each line cleaned on its own, so that line feeds still break the text.
std::string CleanLines(std::string_view text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    out += clean(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

}  // namespace

SequenceEnd controlSequence(const std::u32string& chars, size_t start) {
  size_t i = start;
  bool colour = true;
  while (i < chars.size() && chars[i] >= 0x30 && chars[i] <= 0x3F) {
    if (!(chars[i] >= '0' && chars[i] <= '9') && chars[i] != ';') colour = false;
    ++i;
  }
  while (i < chars.size() && chars[i] >= 0x20 && chars[i] <= 0x2F) {
    colour = false;
    ++i;
  }
  if (i < chars.size() && chars[i] >= 0x40 && chars[i] <= 0x7E) {
    return {i + 1, colour && chars[i] == 'm'};
  }
  return {i, false};
}

std::string clean(std::string_view text) {
  std::u32string s = Decode(text);
  for (char32_t& c : s) {
    if (CursorMover(c)) c = ' ';
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < s.size();) {
    const char32_t c = s[i];
    if (c == kEsc) {
      if (i + 1 >= s.size()) break;  // a trailing ESC alone
      const char32_t next = s[i + 1];
      if (next == '[') {
        SequenceEnd e = controlSequence(s, i + 2);
        if (e.colour) {
          for (size_t k = i; k < e.end; ++k) text::AppendRune(out, s[k]);
        }
        i = e.end;
      } else if (StringIntroducer(next)) {
        i = AfterTerminator(s, i + 2);
      } else {
        i += 2;
      }
      continue;
    }
    if (c == 0x9B) {
      i = controlSequence(s, i + 1).end;
      continue;
    }
    if (C1StringIntroducer(c)) {
      i = AfterTerminator(s, i + 1);
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      ++i;
      continue;
    }
    text::AppendRune(out, c);
    ++i;
  }
  return out;
}

Follower::Follower(Options options) : opts_(options) {}

Follower::~Follower() { Done(); }

void Follower::emit(const std::string& bytes) {
  if (bytes.empty()) return;
  if (opts_.fd < 0) {
    if (opts_.stream != nullptr) {
      opts_.stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      opts_.stream->flush();
    }
    return;
  }
  // Failed writes are ignored: showing progress never fails the wait.
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(opts_.fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void Follower::Header(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (opts_.quiet) return;
  std::lock_guard lock(mu_);
  if (headed_) return;
  headed_ = true;
  std::vector<std::pair<std::string, std::string>> kept;
  int column = 0;
  for (const auto& [label, value] : pairs) {
    if (value.empty() || value == cells::kDash) continue;
    kept.emplace_back(label, CleanLines(value));
    column = std::max(column, printer::VisibleWidth(label));
  }
  if (kept.empty()) return;
  std::string out;
  for (const auto& [label, value] : kept) {
    const int pad = column - printer::VisibleWidth(label) + 2;
    out += wrapped(label + std::string(static_cast<size_t>(pad), ' '), value);
  }
  out += '\n';
  emit(out);
}

void Follower::Entered(UnixTime at) {
  std::lock_guard lock(mu_);
  if (cells::Unset(at)) return;
  entered_at_ = at;
}

void Follower::Show(std::string_view state, std::string_view milestone, std::string_view line) {
  if (opts_.quiet) return;
  std::unique_lock lock(mu_);
  std::string out;
  if (state == last_state_) {
    // A later event may correct the clock of the running state.
    if (entered_at_) {
      since_ = *entered_at_;
      clocked_ = true;
    }
  } else {
    // The line being left is settled with the clock of its own state.
    if (opts_.interactive && !last_state_.empty() && !current_.empty()) {
      out += settled(Uncoloured(current_));
    }
    last_state_ = std::string(state);
    clocked_ = entered_at_.has_value();
    if (clocked_) since_ = *entered_at_;
  }
  entered_at_.reset();
  current_ = std::string(line);
  if (opts_.interactive) {
    last_ = current_;
    emit(out + std::string(kEraseLine) +
         bounded(std::string(spinnerFrames[frame_ % 10]) + " " + clock() + "  " + last_));
    spin();
    return;
  }
  if (milestone == last_milestone_) return;
  last_milestone_ = std::string(milestone);
  last_ = current_;
  emit(wrapped(" " + clock() + "  ", clean(line)));
}

void Follower::Note(std::string_view text) {
  if (opts_.quiet) return;
  std::lock_guard lock(mu_);
  std::string out;
  if (opts_.interactive && !last_.empty()) out += kEraseLine;
  out += wrapped("", CleanLines(text));
  emit(out);
  last_.clear();
  last_milestone_.clear();
}

void Follower::Done() {
  std::jthread spinner;
  {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
    ticking_ = false;
    spinner = std::move(spinner_);
  }
  // Joined outside the mutex: the spinner takes it on every tick.
  tick_.notify_all();
  if (spinner.joinable()) spinner.join();
  std::lock_guard lock(mu_);
  if (opts_.quiet || last_.empty()) return;
  emit((opts_.interactive ? settled(last_) : std::string()) + "\n");
  last_.clear();
}

void Follower::draw() {
  emit(std::string(kEraseLine) +
       bounded(std::string(spinnerFrames[frame_ % 10]) + " " + clock() + "  " + last_));
}

std::string Follower::clock() const {
  if (!clocked_) return std::string(6, ' ');
  std::string e = cells::Elapsed(cells::Span(since_, cells::Now()));
  const int w = printer::VisibleWidth(e);
  return w >= 6 ? e : std::string(static_cast<size_t>(6 - w), ' ') + e;
}

std::string Follower::settled(std::string_view line) const {
  return std::string(kEraseLine) + bounded("  " + clock() + "  " + std::string(line)) + "\n";
}

std::string Follower::bounded(std::string_view text) const {
  std::string cleaned = clean(text);
  if (opts_.width <= 0) return cleaned;
  return printer::Truncate(cleaned, opts_.width - 1);
}

std::string Follower::wrapped(std::string_view prefix, std::string_view text) const {
  const int v = printer::VisibleWidth(prefix);
  const int limit = opts_.width <= 0 ? 0 : std::max(opts_.width - v - 1, 24);
  std::vector<std::string> pieces = printer::wrap(text, limit);
  if (pieces.empty()) pieces.emplace_back();
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    out += i == 0 ? std::string(prefix) : std::string(static_cast<size_t>(v), ' ');
    out += pieces[i];
    out += '\n';
  }
  return out;
}

void Follower::spin() {
  if (ticking_ || done_) return;
  ticking_ = true;
  spinner_ = std::jthread([this] {
    std::unique_lock lock(mu_);
    for (;;) {
      tick_.wait_for(lock, kTick, [this] { return !ticking_; });
      if (!ticking_) return;
      if (!last_.empty()) {
        ++frame_;
        draw();
      }
    }
  });
}

}  // namespace vexa::optimize::follow
