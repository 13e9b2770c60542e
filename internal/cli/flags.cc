// Flag definitions, the command-line flag parser and the aligned flag listing of help texts.
#include "internal/cli/flags.h"

#include <algorithm>

#include "internal/cli/texts.h"

namespace vexa::cli {

Flag::Flag(std::string name, std::string usage, std::unique_ptr<Value> value)
    : name_(std::move(name)), usage_(std::move(usage)), value_(std::move(value)) {
  def_value_ = value_->String();
}

Flag& Flag::Short(char shorthand) {
  shorthand_ = shorthand;
  return *this;
}
Flag& Flag::Hidden(bool hidden) {
  hidden_ = hidden;
  return *this;
}
const Flag::Extras& Flag::extras() const {
  static const Extras kNone;
  return extras_ != nullptr ? *extras_ : kNone;
}
Flag::Extras& Flag::mutable_extras() {
  if (extras_ == nullptr) extras_ = std::make_unique<Extras>();
  return *extras_;
}

Flag& Flag::Deprecated(std::string message) {
  mutable_extras().deprecated = std::move(message);
  hidden_ = true;
  return *this;
}
Flag& Flag::ShorthandDeprecated(std::string message) {
  mutable_extras().shorthand_deprecated = std::move(message);
  return *this;
}
Flag& Flag::Required(bool required) {
  required_ = required;
  return *this;
}
Flag& Flag::DefaultText(std::string text) {
  def_value_ = std::move(text);
  return *this;
}
Flag& Flag::NoOptDefVal(std::string value) {
  no_opt_def_val_ = std::move(value);
  return *this;
}
Flag& Flag::Complete(CompletionFunc fn) {
  mutable_extras().completion = std::move(fn);
  return *this;
}
Flag& Flag::FileExtensions(std::vector<std::string> extensions) {
  mutable_extras().file_extensions = std::move(extensions);
  return *this;
}
Flag& Flag::DirectoriesOnly(std::string subdir) {
  mutable_extras().directories_only = true;
  mutable_extras().directories_subdir = std::move(subdir);
  return *this;
}

Flag& Flag::Secret(bool keep_key) {
  secret_ = keep_key ? SecretForm::kKeepKey : SecretForm::kWhole;
  return *this;
}

std::string Flag::Shown(std::string_view text) const {
  constexpr std::string_view kMask = "***";
  switch (secret_) {
    case SecretForm::kNone:
      return std::string(text);
    case SecretForm::kWhole:
      break;
    case SecretForm::kKeepKey:
      // Only the first key stays: the rest of the value, further pairs included, is masked.
      if (size_t eq = text.find('='); eq != std::string_view::npos) {
        return std::string(text.substr(0, eq + 1)) + std::string(kMask);
      }
      break;
  }
  return std::string(kMask);
}

Result<void> Flag::SetFromText(std::string_view text, std::string* notices) {
  auto r = value_->Set(text);
  if (!r.ok()) {
    std::string flag_name = "--" + name_;
    if (shorthand_ != 0 && shorthand_deprecated().empty()) {
      flag_name = std::string("-") + shorthand_ + ", --" + name_;
    }
    return texts::InvalidFlagArgument(text, flag_name, r.error());
  }
  changed_ = true;
  if (!deprecated().empty() && notices != nullptr) {
    *notices += texts::FlagDeprecatedNotice(name_, deprecated());
  }
  return Ok();
}

bool Flag::DefaultIsZero() const {
  std::string_view type = value_->Type();
  if (type == "bool") return def_value_ == "false";
  if (type == "duration") return def_value_ == "0" || def_value_ == "0s";
  if (type == "int" || type == "int64") return def_value_ == "0";
  if (type == "string") return def_value_.empty();
  if (type == "stringSlice" || type == "stringArray" || type == "stringToString") {
    return def_value_ == "[]";
  }
  return def_value_ == "false" || def_value_ == "<nil>" || def_value_.empty() ||
         def_value_ == "0";
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name() == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::ShorthandLookup(char shorthand) const {
  if (shorthand == 0) return nullptr;
  for (const auto& f : flags_) {
    if (f->shorthand() == shorthand) return f.get();
  }
  return nullptr;
}

Result<void> FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (f == nullptr) return texts::NoSuchFlag(name);
  return f->SetFromText(value);
}

void FlagView::Add(Flag* flag) {
  if (Lookup(flag->name()) == nullptr) flags_.push_back(flag);
}

Flag* FlagView::Lookup(std::string_view name) const {
  for (Flag* f : flags_) {
    if (f->name() == name) return f;
  }
  return nullptr;
}

Flag* FlagView::ShorthandLookup(char shorthand) const {
  if (shorthand == 0) return nullptr;
  for (Flag* f : flags_) {
    if (f->shorthand() == shorthand) return f;
  }
  return nullptr;
}

std::vector<Flag*> FlagView::Sorted() const {
  std::vector<Flag*> out = flags_;
  std::stable_sort(out.begin(), out.end(),
                   [](const Flag* a, const Flag* b) { return a->name() < b->name(); });
  return out;
}

bool FlagView::HasAvailable() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const Flag* f) { return !f->hidden(); });
}

namespace {

Result<std::vector<std::string>::const_iterator> ParseLongFlag(
    const FlagView& view, const std::string& s, std::vector<std::string>::const_iterator next,
    std::vector<std::string>::const_iterator end, ParsedFlags& out) {
  std::string_view name = std::string_view(s).substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return texts::BadFlagSyntax(s);
  size_t eq = name.find('=');
  std::string_view bare = name.substr(0, eq);
  Flag* flag = view.Lookup(bare);
  if (flag == nullptr) {
    if (bare == "help") return Error(kErrHelp);
    return texts::UnknownFlag(bare);
  }
  std::string value;
  if (eq != std::string_view::npos) {
    value = std::string(name.substr(eq + 1));
  } else if (!flag->no_opt_def_val().empty()) {
    value = flag->no_opt_def_val();
  } else if (next != end) {
    value = *next++;
  } else {
    return texts::FlagNeedsArgument(s);
  }
  VEXA_CHECK(flag->SetFromText(value, &out.notices));
  return next;
}

// Handles every shorthand in one "-abc" word: switches take no value, the first flag that
// needs one takes the rest of the word ("-ojson") or the next word ("-o json").
Result<std::vector<std::string>::const_iterator> ParseShortFlags(
    const FlagView& view, const std::string& s, std::vector<std::string>::const_iterator next,
    std::vector<std::string>::const_iterator end, ParsedFlags& out) {
  std::string_view shorthands = std::string_view(s).substr(1);
  while (!shorthands.empty()) {
    char c = shorthands[0];
    Flag* flag = view.ShorthandLookup(c);
    if (flag == nullptr) {
      if (c == 'h') return Error(kErrHelp);
      return texts::UnknownShorthandFlag(c, shorthands);
    }
    std::string value;
    std::string_view rest = shorthands.substr(1);
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = std::string(shorthands.substr(2));
      rest = {};
    } else if (!flag->no_opt_def_val().empty()) {
      value = flag->no_opt_def_val();
    } else if (shorthands.size() > 1) {
      value = std::string(shorthands.substr(1));
      rest = {};
    } else if (next != end) {
      value = *next++;
    } else {
      return texts::ShorthandFlagNeedsArgument(c, shorthands);
    }
    if (!flag->shorthand_deprecated().empty()) {
      out.notices += texts::ShorthandDeprecatedNotice(c, flag->shorthand_deprecated());
    }
    VEXA_CHECK(flag->SetFromText(value, &out.notices));
    shorthands = rest;
  }
  return next;
}

}  // namespace

Result<ParsedFlags> ParseFlags(const FlagView& flags, const std::vector<std::string>& args) {
  ParsedFlags out;
  auto it = args.cbegin();
  const auto end = args.cend();
  while (it != end) {
    const std::string& s = *it++;
    if (s.size() < 2 || s[0] != '-') {
      out.args.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        out.args_len_at_dash = static_cast<int>(out.args.size());
        out.args.insert(out.args.end(), it, end);
        break;
      }
      VEXA_TRY(it, ParseLongFlag(flags, s, it, end, out));
    } else {
      VEXA_TRY(it, ParseShortFlags(flags, s, it, end, out));
    }
  }
  return out;
}

std::vector<std::string> MaskSecretFlags(const FlagView& flags, std::vector<std::string> words) {
  // Walks the words as ParseFlags does, so that a value is recognised in the same places.
  for (size_t i = 0; i < words.size(); ++i) {
    std::string& s = words[i];
    if (s.size() < 2 || s[0] != '-') continue;
    if (s == "--") break;
    // The flag whose value, if any, is the next word.
    const Flag* takes_next = nullptr;
    if (s[1] == '-') {
      size_t eq = s.find('=');
      std::string_view name = std::string_view(s).substr(2);
      const Flag* flag = flags.Lookup(name.substr(0, name.find('=')));
      if (flag == nullptr) continue;
      if (eq != std::string::npos) {
        s = s.substr(0, eq + 1) + flag->Shown(std::string_view(s).substr(eq + 1));
      } else if (flag->no_opt_def_val().empty()) {
        takes_next = flag;
      }
    } else {
      for (size_t at = 1; at < s.size(); ++at) {
        const Flag* flag = flags.ShorthandLookup(s[at]);
        if (flag == nullptr) break;
        if (at + 2 < s.size() && s[at + 1] == '=') {
          s = s.substr(0, at + 2) + flag->Shown(std::string_view(s).substr(at + 2));
          break;
        }
        if (!flag->no_opt_def_val().empty()) continue;
        if (at + 1 < s.size()) {
          s = s.substr(0, at + 1) + flag->Shown(std::string_view(s).substr(at + 1));
        } else {
          takes_next = flag;
        }
        break;
      }
    }
    if (takes_next != nullptr && i + 1 < words.size()) {
      ++i;
      words[i] = takes_next->Shown(words[i]);
    }
  }
  return words;
}

namespace {

// The word shown after the flag name: a `name` in back quotes inside the usage text wins,
// otherwise a word for the value's type (none for switches).
std::string FlagVarName(const Flag& f, std::string* usage) {
  *usage = f.usage();
  size_t open = usage->find('`');
  if (open != std::string::npos) {
    size_t close = usage->find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage->substr(open + 1, close - open - 1);
      *usage = usage->substr(0, open) + name + usage->substr(close + 1);
      return name;
    }
  }
  std::string_view type = f.value().Type();
  if (type == "bool") return {};
  if (type == "stringSlice") return "strings";
  if (type == "int64") return "int";
  if (type == "float64") return "float";
  return std::string(type);
}

}  // namespace

std::string FlagUsages(const std::vector<Flag*>& flags) {
  struct Line {
    std::string head;
    std::string tail;
  };
  std::vector<Line> lines;
  size_t max_len = 0;
  for (const Flag* f : flags) {
    if (f->hidden()) continue;
    Line line;
    if (f->shorthand() != 0 && f->shorthand_deprecated().empty()) {
      line.head = std::string("  -") + f->shorthand() + ", --" + f->name();
    } else {
      line.head = "      --" + f->name();
    }
    std::string usage;
    std::string varname = FlagVarName(*f, &usage);
    if (!varname.empty()) line.head += " " + varname;
    const std::string& noopt = f->no_opt_def_val();
    if (!noopt.empty()) {
      std::string_view type = f->value().Type();
      if (type == "string") {
        line.head += "[=\"" + noopt + "\"]";
      } else if (type == "bool") {
        if (noopt != "true") line.head += "[=" + noopt + "]";
      } else {
        line.head += "[=" + noopt + "]";
      }
    }
    max_len = std::max(max_len, line.head.size());
    line.tail = usage;
    if (!f->DefaultIsZero()) {
      if (std::string_view(f->value().Type()) == "string") {
        line.tail += " (default " + texts::Quote(f->def_value()) + ")";
      } else {
        line.tail += " (default " + f->def_value() + ")";
      }
    }
    if (!f->deprecated().empty()) line.tail += " (DEPRECATED: " + f->deprecated() + ")";
    lines.push_back(std::move(line));
  }
  std::string out;
  // Continuation lines of a multi-line usage start under the first line's usage column.
  std::string indent = "\n" + std::string(max_len + 3, ' ');
  for (const Line& line : lines) {
    out += line.head;
    out.append(max_len - line.head.size() + 3, ' ');
    size_t start = 0;
    for (size_t nl; (nl = line.tail.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.append(line.tail, start, nl - start);
      out += indent;
    }
    out.append(line.tail, start);
    out += '\n';
  }
  return out;
}

}  // namespace vexa::cli
