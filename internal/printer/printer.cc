// The printer: the output format dispatch, the JSON and template renderings, messages, and the
// paging decision.
#include "internal/printer/printer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>

#include "api/json_forms.h"
#include "internal/base/text.h"
#include "internal/printer/text_views.h"
#include "internal/template/template.h"

namespace vexa::printer {

Terminal RealTerminal() {
  Terminal t;
  t.isConsole = [] { return ::isatty(STDOUT_FILENO) == 1; };
  t.rows = []() -> Result<int> {
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return SysError(errno, "ioctl", "TIOCGWINSZ");
    return static_cast<int>(ws.ws_row);
  };
  t.readLine = [] {
    std::string line;
    return static_cast<bool>(std::getline(std::cin, line));
  };
  return t;
}

Printer::Printer(std::string output, std::string currentProject, bool verbose, bool quiet,
                 std::string pageMode, Streams streams)
    : currentProject_(std::move(currentProject)),
      verbose_(verbose),
      quiet_(quiet),
      streams_(std::move(streams)),
      textPrinter_(currentProject_, streams_.out) {
  static constexpr std::string_view kTemplatePrefix = "go-template=";
  if (output.starts_with(kTemplatePrefix)) {
    // Paging follows the automatic rule for templates, whatever the page mode says.
    format_ = "go-template";
    goTemplate_ = output.substr(kTemplatePrefix.size());
  } else {
    format_ = std::move(output);
    pageMode_ = std::move(pageMode);
  }
}

Printer::~Printer() = default;

std::unique_ptr<Printer> New(std::string output, std::string currentProject, bool verbose,
                             bool quiet, std::string pageMode, Streams streams) {
  RegisterViews();
  return std::make_unique<Printer>(std::move(output), std::move(currentProject), verbose, quiet,
                                   std::move(pageMode), std::move(streams));
}

Result<void> Printer::Object(const Output& value) {
  if (format_ == "text") {
    return verbose_ ? printVerboseText(textPrinter_, value) : printText(textPrinter_, value);
  }
  if (format_ == "json" || format_ == "json-compact") {
    if (value.kind() == Output::Kind::kTypeMarker) return Ok();
    return printJSON(value, format_ == "json");
  }
  if (format_ == "go-template") {
    if (value.kind() == Output::Kind::kTypeMarker) return Ok();
    return printGoTemplate(value);
  }
  return Errorf("invalid output format %s", format_);
}

Result<void> Printer::printJSON(const Output& value, bool indent) {
  const Sink& out = streams_.out;
  api::JsonLayout layout = indent ? api::JsonLayout::kIndented : api::JsonLayout::kCompact;
  if (value.is_list() && value.list_size() == 0) {
    out("[]\n");
    return Ok();
  }
  if (value.kind() == Output::Kind::kMessage) {
    VEXA_TRY(std::string text, api::ProtoJson(value.message(), layout));
    out(text + "\n");
    return Ok();
  }
  if (value.kind() == Output::Kind::kMessageList) {
    // Each element on lines of its own, even in the compact form.
    out("[");
    const auto& items = value.messages();
    for (std::size_t i = 0; i < items.size(); ++i) {
      VEXA_TRY(std::string text, api::ProtoJson(*items[i], layout));
      std::string chunk;
      for (const std::string& line : text::Split(text, "\n")) {
        chunk += "\n  ";
        chunk += line;
      }
      if (i + 1 < items.size()) chunk += ",";
      out(chunk);
    }
    out("\n]\n");
    return Ok();
  }
  json::Writer w(indent ? json::Pretty() : json::Compact());
  if (value.kind() == Output::Kind::kNone) {
    w.Null();
  } else {
    value.WriteRecordJson(w);
  }
  VEXA_TRY(std::string text, w.Finish());
  text += '\n';
  out(text);
  return Ok();
}

Result<void> Printer::printGoTemplate(const Output& value) {
  if (!parsed_) {
    VEXA_TRY(tmpl::Template t, tmpl::Template::Parse("print", goTemplate_));
    parsed_ = std::make_shared<const tmpl::Template>(std::move(t));
  }
  tmpl::Value data;
  if (value.is_list()) {
    data = tmpl::Value::MakeRecord("struct { Items []interface {} }",
                                   {{"Items", value.TemplateValue()}});
  } else {
    data = value.TemplateValue();
  }
  std::string out;
  Result<void> r = parsed_->Execute(out, data);
  // What was produced before an execution error is written all the same.
  if (!out.empty()) streams_.out(out);
  return r;
}

void Printer::Message(const std::string& text) const {
  if (!verbose_) {
    streams_.err(text + "\n");
    return;
  }
  auto now = streams_.now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  std::string stamp = Sprintf("%04d-%02d-%02d %02d:%02d:%02d.%09d", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  streams_.err(Sprintf("[%s]:  ", stamp) + text + "\n");
}

Result<Printer::Pager> Printer::newPager() const {
  Pager p;
  const Terminal& term = streams_.terminal;
  if (pageMode_ == "paged") {
    p.prompt = term.isConsole();
    return p;
  }
  if (pageMode_ == "buffered") {
    p.buffer = true;
    return p;
  }
  if (!term.isConsole()) {
    p.buffer = true;
    return p;
  }
  VEXA_TRY(int rows, term.rows());
  if (rows > 10) p.pageSize = rows - 2;
  p.prompt = true;
  return p;
}

void Printer::promptAndWait() const {
  streams_.out(kPagePrompt);
  std::fflush(stdout);
  // Whatever the line holds, and also at the end of input, the listing goes on.
  (void)streams_.terminal.readLine();
}

}  // namespace vexa::printer
