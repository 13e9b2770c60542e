// Template functions for log lines.
#include "internal/command/funcmap.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "internal/template/value.h"

namespace vexa::command {
namespace funcmap_impl {

// Removes every "ESC [ ... m" sequence.
std::string StripColourCodes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The operands joined as a log template expects: no separator, except a blank between two
// operands of which neither is text.
std::string JoinOperands(std::span<const tmpl::Value> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_text = args[i].kind() == tmpl::Value::Kind::kString;
    bool prev_text = i > 0 && args[i - 1].kind() == tmpl::Value::Kind::kString;
    if (i > 0 && !is_text && !prev_text) out += ' ';
    out += tmpl::ValueText(args[i]);
  }
  return out;
}

tmpl::Func StyleFunc(int attribute) {
  return tmpl::Func{
      {tmpl::ArgType::kAny}, true, [attribute](std::span<const tmpl::Value> args) -> Result<tmpl::Value> {
        return tmpl::Value::String(Styled(attribute, JoinOperands(args), ColourOutput()));
      }};
}

tmpl::FuncMap Build() {
  tmpl::FuncMap m;
  static constexpr const char* kForeground[] = {"black", "red",     "green", "yellow",
                                                "blue",  "magenta", "cyan",  "white"};
  static constexpr const char* kBackground[] = {"bgBlack", "bgRed",     "bgGreen", "bgYellow",
                                                "bgBlue",  "bgMagenta", "bgCyan",  "bgWhite"};
  for (int i = 0; i < 8; ++i) m.Add(kForeground[i], StyleFunc(30 + i));
  for (int i = 0; i < 8; ++i) m.Add(kBackground[i], StyleFunc(40 + i));
  m.Add("bold", StyleFunc(1));
  m.Add("italic", StyleFunc(3));
  m.Add("underline", StyleFunc(4));
  m.Add("abbr", {tmpl::ArgType::kInt, tmpl::ArgType::kString},
        [](std::span<const tmpl::Value> args) -> Result<tmpl::Value> {
          return tmpl::Value::String(
              abbreviateLogger(args[0].as_int(), args[1].as_string()));
        });
  return m;
}

}  // namespace funcmap_impl

namespace funcmap_impl {

std::atomic<bool>& ColourSwitchedOff() {
  static std::atomic<bool> off{false};
  return off;
}

}  // namespace funcmap_impl

void DisableColourOutput() { funcmap_impl::ColourSwitchedOff().store(true); }

bool ColourOutput() {
  if (funcmap_impl::ColourSwitchedOff().load()) return false;
  static const bool on = [] {
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color != nullptr) return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    return isatty(STDOUT_FILENO) == 1;
  }();
  return on;
}

std::string Styled(int attribute, std::string_view text, bool colour) {
  if (!colour) return funcmap_impl::StripColourCodes(text);
  return "\033[" + std::to_string(attribute) + "m" + std::string(text) + "\033[0m";
}

const tmpl::FuncMap& FuncMap() {
  static const tmpl::FuncMap funcs = funcmap_impl::Build();
  return funcs;
}

std::string abbreviateLogger(long long length, std::string_view name) {
  if (length < 0) return "";
  if (static_cast<long long>(name.size()) <= length) return std::string(name);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == std::string_view::npos ? name.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string result;
  std::string separator;
  for (long long i = static_cast<long long>(parts.size()) - 1; i >= 0; --i) {
    long long have = static_cast<long long>(result.size());
    if (have == length) return result;
    if (have == length - 1 && separator == ".") return "." + result;
    long long room = length - have - 2 * i - static_cast<long long>(separator.size());
    if (room < 1) room = 1;
    std::string_view part = parts[static_cast<size_t>(i)];
    if (static_cast<long long>(part.size()) > room) part = part.substr(0, static_cast<size_t>(room));
    result = std::string(part) + separator + result;
    separator = ".";
  }
  return result;
}

}  // namespace vexa::command
