// The text writer every text view writes through, and its small writing primitives.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/base/format.h"
#include "internal/base/tabwriter.h"

namespace vexa::printer {

// Where printed text goes; the process's standard output unless a test says otherwise.
using Sink = std::function<void(std::string_view)>;
Sink StdoutSink();
Sink StderrSink();

class TextPrinter {
 public:
  TextPrinter(std::string currentProject, Sink writer)
      : currentProject_(std::move(currentProject)), writer_(std::move(writer)) {}

  const std::string& currentProject() const { return currentProject_; }

  // A column writer on this text writer: no minimum width, three spaces between columns,
  // cells filled with spaces.
  TabWriter newTabWriter() const;

  void Write(std::string_view text) const { writer_(text); }
  template <typename... A>
  void Printf(std::string_view format, const A&... args) const {
    Write(Sprintf(format, args...));
  }
  // The values' default text forms separated by spaces, then a line break.
  template <typename... A>
  void Println(const A&... args) const {
    Write(JoinValues({FmtArg(args)...}, true) + "\n");
  }
  // n spaces.
  const TextPrinter& Indent(int n) const;
  // The values as one text (a space only between two adjacent values that are both not text),
  // then spaces up to `width` bytes; PadLeft writes the spaces first. Longer text is written
  // unchanged.
  template <typename... A>
  const TextPrinter& PadRight(int width, const A&... args) const {
    return Pad(width, JoinValues({FmtArg(args)...}, false), false);
  }
  template <typename... A>
  const TextPrinter& PadLeft(int width, const A&... args) const {
    return Pad(width, JoinValues({FmtArg(args)...}, false), true);
  }

  // The sink, for views that write straight to standard output.
  const Sink& writer() const { return writer_; }

 private:
  static std::string JoinValues(std::initializer_list<FmtArg> args, bool always_space);
  const TextPrinter& Pad(int width, const std::string& text, bool left) const;

  std::string currentProject_;
  Sink writer_;
};

}  // namespace vexa::printer
