// The one printer of a process: renders every command result in the output format the user
// chose (text views, indented or compact JSON, or a template), writes informational and debug
// messages to the error stream, and pages long listings.
//
//   auto p = printer::New(output, conf->GetProjectID(), verbose, quiet, pageMode);
//   VEXA_CHECK(p->Object(printer::Output::Record(values)));
//   p->Infof("%s set", key);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/result.h"
#include "internal/printer/output.h"
#include "internal/printer/text_printer.h"

namespace vexa::tmpl {
class Template;
}

namespace vexa::printer {

// What the pager needs to know about the terminal; the real one asks standard output and
// reads standard input, tests give their own.
struct Terminal {
  // Standard output is an interactive console.
  std::function<bool()> isConsole;
  // The console window's height in rows.
  std::function<Result<int>()> rows;
  // Reads one line from standard input; false at its end or on an error.
  std::function<bool()> readLine;
};
Terminal RealTerminal();

// Where a printer writes; the process's streams unless a test says otherwise.
struct Streams {
  Sink out = StdoutSink();
  Sink err = StderrSink();
  Terminal terminal = RealTerminal();
  // The clock of the debug messages' time stamps.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

inline constexpr std::string_view kPagePrompt = "Press enter for next page...";
// Buffered listings hold the first page and at most this many more.
inline constexpr int kPagedBufferLimit = 42;

template <class T>
struct Page {
  std::vector<T> items;
  std::string nextToken;
};

class Printer {
 public:
  Printer(std::string output, std::string currentProject, bool verbose, bool quiet,
          std::string pageMode, Streams streams);
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Prints one result in the chosen format.
  Result<void> Object(const Output& value);

  template <typename... A>
  void Infof(std::string_view format, const A&... args) const {
    // Under --verbose this is a debug line, which --quiet silences as well.
    if (quiet_) return;
    Message(Sprintf(format, args...));
  }
  template <typename... A>
  void Debugf(std::string_view format, const A&... args) const {
    if (!verbose_ || quiet_) return;
    Message(Sprintf(format, args...));
  }

  bool IsText() const { return format_ == "text"; }

  // A listing the service returns page by page: `fetch(pageToken, pageSize)` gives a page and
  // the next token (empty at the end).
  template <class T>
  Result<void> Paged(
      const std::function<Result<Page<T>>(const std::string& token, int32_t pageSize)>& fetch);
  // A listing that comes back whole, cut into screen-sized chunks on a console.
  template <class T>
  Result<void> BulkPaged(const std::function<Result<std::vector<T>>()>& fetch);

  const std::string& format() const { return format_; }
  const std::string& goTemplate() const { return goTemplate_; }
  const std::string& pageMode() const { return pageMode_; }
  bool verbose() const { return verbose_; }
  bool quiet() const { return quiet_; }
  const std::string& currentProject() const { return currentProject_; }
  const TextPrinter& textPrinter() const { return textPrinter_; }

  // The paging decisions of one listing.
  struct Pager {
    bool buffer = false;
    bool prompt = false;
    int32_t pageSize = 0;
  };
  Result<Pager> newPager() const;

 private:
  // Writes an informational line: with a time stamp under --verbose.
  void Message(const std::string& text) const;
  Result<void> printJSON(const Output& value, bool indent);
  Result<void> printGoTemplate(const Output& value);
  void promptAndWait() const;

  std::string format_;
  std::string goTemplate_;
  std::string currentProject_;
  std::string pageMode_;
  bool verbose_ = false;
  bool quiet_ = false;
  Streams streams_;
  TextPrinter textPrinter_;
  std::shared_ptr<const tmpl::Template> parsed_;
};

// Makes the printer from the root command's flags. Never fails: an unusable output word is
// reported when something is printed.
std::unique_ptr<Printer> New(std::string output, std::string currentProject, bool verbose,
                             bool quiet, std::string pageMode, Streams streams = {});

// ---------------------------------------------------------------------------------------------

template <class T>
Result<void> Printer::Paged(
    const std::function<Result<Page<T>>(const std::string& token, int32_t pageSize)>& fetch) {
  VEXA_TRY(Pager pager, newPager());
  VEXA_TRY(Page<T> current, fetch("", pager.pageSize));
  std::string token = current.nextToken;
  int held = 1;
  int fetched = 1;
  while (!token.empty() && held <= kPagedBufferLimit) {
    if (!pager.buffer) {
      VEXA_CHECK(Object(Output::List(current.items)));
      if (pager.prompt) promptAndWait();
    }
    VEXA_TRY(Page<T> next, fetch(token, pager.pageSize));
    if (pager.buffer) {
      for (auto& item : next.items) current.items.push_back(std::move(item));
      ++held;
    } else {
      current.items = std::move(next.items);
    }
    ++fetched;
    token = next.nextToken;
  }
  // A trailing empty page after printed ones adds nothing but an empty table.
  if (pager.buffer || fetched == 1 || !current.items.empty()) {
    VEXA_CHECK(Object(Output::List(current.items)));
  }
  if (!token.empty()) {
    return Errorf("paged buffer limit of %d pages exceeded, data truncated", kPagedBufferLimit);
  }
  return Ok();
}

template <class T>
Result<void> Printer::BulkPaged(const std::function<Result<std::vector<T>>()>& fetch) {
  VEXA_TRY(Pager pager, newPager());
  VEXA_TRY(std::vector<T> all, fetch());
  if (!pager.buffer && pager.pageSize > 0 && !all.empty()) {
    std::size_t size = static_cast<std::size_t>(pager.pageSize);
    for (std::size_t start = 0; start < all.size(); start += size) {
      if (start > 0 && pager.prompt) promptAndWait();
      std::size_t end = std::min(all.size(), start + size);
      std::vector<T> chunk(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(start)),
                           std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end)));
      VEXA_CHECK(Object(Output::List(chunk)));
    }
    return Ok();
  }
  return Object(Output::List(all));
}

}  // namespace vexa::printer
