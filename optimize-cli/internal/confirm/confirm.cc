#include "optimize-cli/internal/confirm/confirm.h"

#include <unistd.h>

#include <cstdlib>

#include "internal/base/format.h"

namespace vexa::optimize::confirm {

namespace {

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// One line up to and including its line break; the end of the input before one is an error,
// and the partial line is not judged.
Result<std::string> ReadLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line) || in.eof()) return Error(kErrEndOfInput);
  return line;
}

}  // namespace

bool Affirmative(std::string_view answer) {
  std::string a = Trim(answer);
  for (char& c : a) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return a == "y" || a == "yes";
}

bool PromptsDisabled(bool flag) {
  if (flag) return true;
  const char* v = std::getenv("VEXA_DISABLE_PROMPTS");
  return v != nullptr && std::string_view(v) == "true";
}

bool Prompter::answerable() const {
  if (In.in == nullptr) return false;
  return In.fd < 0 || ::isatty(In.fd) == 1;
}

bool Prompter::WillAsk(Kind) const { return !Force && !Disabled && answerable(); }

Result<bool> Prompter::Ask(Kind kind, std::string_view subject,
                           const std::vector<std::string>& context) const {
  if (Force) return true;
  if (Disabled) {
    if (kind == Kind::kIrreversible) {
      return Errorf(
          "prompts are disabled and this action cannot be undone, so %q was not changed; pass "
          "--force to confirm explicitly",
          subject);
    }
    return true;
  }
  if (!answerable()) {
    if (kind == Kind::kIrreversible) {
      return Errorf(
          "%q requires confirmation but no terminal is available; pass --force to confirm "
          "explicitly",
          subject);
    }
    return Errorf(
        "%q requires confirmation but no terminal is available; pass --force to confirm "
        "explicitly, or --disable-prompt / VEXA_DISABLE_PROMPTS to accept the default",
        subject);
  }
  std::ostream& out = *Out;
  for (const auto& line : context) out << line << "\n";
  Result<bool> outcome = false;
  switch (kind) {
    case Kind::kDefaultNo: {
      out << "Continue? [y/N]: " << std::flush;
      auto line = ReadLine(*In.in);
      outcome = line.ok() ? Result<bool>(Affirmative(line.value())) : Result<bool>(line.error());
      break;
    }
    case Kind::kIrreversible: {
      out << Sprintf("This action cannot be undone. Type %q to confirm: ", subject) << std::flush;
      auto line = ReadLine(*In.in);
      outcome = line.ok() ? Result<bool>(Trim(line.value()) == subject)
                          : Result<bool>(line.error());
      break;
    }
    default: {
      out << "Continue? [Y/n]: " << std::flush;
      auto line = ReadLine(*In.in);
      outcome = line.ok() ? Result<bool>(Trim(line.value()).empty() || Affirmative(line.value()))
                          : Result<bool>(line.error());
      break;
    }
  }
  out << "\n" << std::flush;
  return outcome;
}

}  // namespace vexa::optimize::confirm
