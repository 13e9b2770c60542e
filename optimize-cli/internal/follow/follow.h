// The live progress follower: how a wait on long work shows it moving. On a terminal one live
// line is redrawn in place with a spinner and a clock while earlier states stay settled above
// it; elsewhere one line is printed per milestone. Every text from a service is cleaned first,
// so only colours reach the terminal.
//
//   follow::Follower f({.fd = 2, .interactive = live, .width = term::Width(std::cerr)});
//   f.Header({{"Run", id}});
//   f.Entered(entered_at);
//   f.Show("TRAINING", "TRAINING/3", line);
//   f.Done();
#pragma once

#include <condition_variable>
#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/timefmt.h"

namespace vexa::optimize::follow {

// Ten one-column braille frames, drawn in this order.
inline constexpr std::string_view spinnerFrames[] = {"\u280B", "\u2819", "\u2839", "\u2838",
                                                     "\u283C", "\u2834", "\u2826", "\u2827",
                                                     "\u2807", "\u280F"};

// Where one control sequence read from `start` (the character after ESC [) ends, and whether
// it is a colour sequence (digits and semicolons, then m).
struct SequenceEnd {
  size_t end = 0;
  bool colour = false;
};
SequenceEnd controlSequence(const std::u32string& chars, size_t start);

// The text with every terminal control taken out but colour sequences: cursor movers become
// one space each, other sequences, control strings and control characters are dropped.
std::string clean(std::string_view text);

struct Options {
  // The descriptor every line is written to with one write(2) each; below 0: `stream` is used.
  int fd = -1;
  std::ostream* stream = nullptr;
  // The live line is redrawn in place.
  bool interactive = false;
  // Nothing at all is printed.
  bool quiet = false;
  // Columns of the output; 0 when it is not a terminal (no cutting, no wrapping).
  int width = 0;
};

class Follower {
 public:
  explicit Follower(Options options);
  // Ends the follower when Done was not called.
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Prints the label and value pairs once per follower; pairs with an empty or "—" value are
  // left out.
  void Header(const std::vector<std::pair<std::string, std::string>>& pairs);
  // Shows the resource's current line: a new state key starts a new line, a new milestone key
  // makes a follower that is not interactive print one.
  void Show(std::string_view state, std::string_view milestone, std::string_view line);
  // When the resource entered its current phase, for the clock of the next Show; the zero
  // instant counts as not given.
  void Entered(UnixTime at);
  // One line above the live line.
  void Note(std::string_view text);
  // Stops the spinner (waiting for it) and settles the last line; later calls do nothing.
  void Done();

 private:
  void draw();
  std::string clock() const;
  std::string settled(std::string_view line) const;
  std::string bounded(std::string_view text) const;
  std::string wrapped(std::string_view prefix, std::string_view text) const;
  void spin();
  void emit(const std::string& bytes);

  const Options opts_;
  std::mutex mu_;
  bool headed_ = false;
  std::string last_;
  std::string current_;
  std::string last_state_;
  std::string last_milestone_;
  UnixTime since_{};
  std::optional<UnixTime> entered_at_;
  bool clocked_ = false;
  size_t frame_ = 0;
  bool ticking_ = false;
  bool done_ = false;
  std::condition_variable tick_;
  std::jthread spinner_;
};

}  // namespace vexa::optimize::follow
