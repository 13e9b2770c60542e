// Typed command-line flags: the values a command accepts, their text forms, the parser for
// every flag form users type (--name value, --name=value, -n value, -nvalue, -abc, --) and the
// aligned flag listing shown in help.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/types.h"

namespace vexa::cli {

// The text side of one flag's value. Set is called once for every occurrence on the command
// line, so list values decide themselves whether a later occurrence appends or replaces.
class Value {
 public:
  virtual ~Value() = default;
  virtual Result<void> Set(std::string_view text) = 0;
  // The current value as help and reference pages show it ("10s", "[a,b]").
  virtual std::string String() const = 0;
  // The type word: "string", "bool", "duration", "int", "float64", "stringSlice",
  // "stringArray", "stringToString", or a custom one.
  virtual const char* Type() const = 0;
};

// A value stored either in a variable of the caller (an options record) or, when the caller
// gives none, inside the value itself; Flag::Get<T>() reads it back either way.
template <typename T>
class TypedValue : public Value {
 public:
  TypedValue(T* target, T initial) : target_(target != nullptr ? target : &own_) {
    *target_ = std::move(initial);
  }
  TypedValue(const TypedValue&) = delete;
  TypedValue& operator=(const TypedValue&) = delete;
  const T& get() const { return *target_; }

 protected:
  T own_{};
  T* target_;
};

class Flag {
 public:
  Flag(std::string name, std::string usage, std::unique_ptr<Value> value);

  // Builders, chained after the definition: f.String(&o.out, "output", "text", "...").Short('o').
  Flag& Short(char shorthand);
  Flag& Hidden(bool hidden = true);
  // Deprecated flags still work, are left out of help and completion, and print
  // "Flag --x has been deprecated, <message>" when used.
  Flag& Deprecated(std::string message);
  Flag& ShorthandDeprecated(std::string message);
  // The command fails with "required flag(s) ... not set" before its run step when absent.
  Flag& Required(bool required = true);
  // Replaces the default's text form that help shows; the value is not changed.
  Flag& DefaultText(std::string text);
  // The value taken when the flag is given without one (switches use "true").
  Flag& NoOptDefVal(std::string value);
  // Completion of this flag's value.
  Flag& Complete(CompletionFunc fn);
  // Completion of this flag's value offers files with these extensions ("yaml", "json").
  Flag& FileExtensions(std::vector<std::string> extensions);
  // Completion of this flag's value offers folders (inside `subdir` when not empty).
  Flag& DirectoriesOnly(std::string subdir = {});
  // The value is a secret (a password, a token, a connection string): wherever the command
  // line is shown or sent it reads "***". With `keep_key`, a "KEY=VALUE" value keeps its key
  // ("DB_PASS=***"), so that the line still says what was set.
  Flag& Secret(bool keep_key = false);

  const std::string& name() const { return name_; }
  char shorthand() const { return shorthand_; }
  const std::string& usage() const { return usage_; }
  // The default's text form, fixed when the flag was defined.
  const std::string& def_value() const { return def_value_; }
  const std::string& no_opt_def_val() const { return no_opt_def_val_; }
  const std::string& deprecated() const { return extras().deprecated; }
  const std::string& shorthand_deprecated() const { return extras().shorthand_deprecated; }
  bool hidden() const { return hidden_; }
  bool required() const { return required_; }
  bool secret() const { return secret_ != SecretForm::kNone; }
  // `text`, a value of this flag, as the command line may show it: masked when the flag is
  // secret, unchanged otherwise.
  std::string Shown(std::string_view text) const;
  // True once the command line set the flag.
  bool changed() const { return changed_; }
  Value& value() const { return *value_; }
  const CompletionFunc& completion() const { return extras().completion; }
  const std::vector<std::string>& file_extensions() const { return extras().file_extensions; }
  bool directories_only() const { return extras().directories_only; }
  const std::string& directories_subdir() const { return extras().directories_subdir; }

  // The value as type T (std::string, bool, int, int64_t, double, std::chrono::nanoseconds,
  // std::vector<std::string>, std::map<std::string, std::string>); null on a type mismatch.
  template <typename T>
  const T* Get() const {
    auto* typed = dynamic_cast<const TypedValue<T>*>(value_.get());
    return typed != nullptr ? &typed->get() : nullptr;
  }

  // Sets the value as if typed on the command line: marks the flag changed and, for a
  // deprecated flag, appends the deprecation notice to `notices` when given.
  Result<void> SetFromText(std::string_view text, std::string* notices = nullptr);
  // The default is not worth showing in help ("false", "0", "", "[]", "0s").
  bool DefaultIsZero() const;

 private:
  // What few flags use lives out of line: programs define thousands of flags and start-up
  // time is mostly the memory they take.
  struct Extras {
    std::string deprecated;
    std::string shorthand_deprecated;
    CompletionFunc completion;
    std::vector<std::string> file_extensions;
    std::string directories_subdir;
    bool directories_only = false;
  };
  const Extras& extras() const;
  Extras& mutable_extras();

  std::string name_;
  std::string usage_;
  std::string def_value_;
  std::string no_opt_def_val_;
  std::unique_ptr<Value> value_;
  std::unique_ptr<Extras> extras_;
  char shorthand_ = 0;
  enum class SecretForm : unsigned char { kNone, kWhole, kKeepKey };
  SecretForm secret_ = SecretForm::kNone;
  bool hidden_ = false;
  bool required_ = false;
  bool changed_ = false;
};

// The flags one command defines, either its local flags or the persistent ones its
// subcommands inherit. Flags keep their address for the life of the set.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  // Each definition binds the flag to `target` (null: the set keeps the value) and sets it to
  // the default now, so an options record needs no initialisers of its own.
  Flag& String(std::string* target, std::string_view name, std::string_view def,
               std::string_view usage);
  Flag& Bool(bool* target, std::string_view name, bool def, std::string_view usage);
  Flag& Int(int* target, std::string_view name, int def, std::string_view usage);
  Flag& Int64(int64_t* target, std::string_view name, int64_t def, std::string_view usage);
  Flag& Uint32(uint32_t* target, std::string_view name, uint32_t def, std::string_view usage);
  // A decimal number ("0.25", "1e-3"); NaN and infinities are refused. Help shows the default
  // in the shortest form that reads back ("0.1", "1e+06").
  Flag& Float64(double* target, std::string_view name, double def, std::string_view usage);
  Flag& Duration(std::chrono::nanoseconds* target, std::string_view name,
                 std::chrono::nanoseconds def, std::string_view usage);
  // Comma-separated, with CSV quoting; a later occurrence appends.
  Flag& StringSlice(std::vector<std::string>* target, std::string_view name,
                    std::vector<std::string> def, std::string_view usage);
  // One item per occurrence, never split.
  Flag& StringArray(std::vector<std::string>* target, std::string_view name,
                    std::vector<std::string> def, std::string_view usage);
  // key=value pairs, comma-separated; a later occurrence merges.
  Flag& StringToString(std::map<std::string, std::string>* target, std::string_view name,
                       std::map<std::string, std::string> def, std::string_view usage);
  // A flag of a caller-defined type.
  Flag& Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage);

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char shorthand) const;
  // Sets a flag by name as if typed; an unknown name is an error.
  Result<void> Set(std::string_view name, std::string_view value);

  // In definition order.
  const std::vector<std::unique_ptr<Flag>>& flags() const { return flags_; }
  bool empty() const { return flags_.empty(); }

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

// The flags, local and inherited, that one command accepts, in lookup order: where two share
// a name or shorthand, the first wins.
class FlagView {
 public:
  void Add(Flag* flag);
  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char shorthand) const;
  // Sorted by name, as help lists them.
  std::vector<Flag*> Sorted() const;
  const std::vector<Flag*>& flags() const { return flags_; }
  // Any flag not hidden.
  bool HasAvailable() const;

 private:
  std::vector<Flag*> flags_;
};

// Raised when --help or -h is given but the command defines no such flag.
inline constexpr ErrorId kErrHelp{"help requested"};

struct ParsedFlags {
  Args args;               // positional arguments in order, those after "--" included
  int args_len_at_dash = -1;  // how many positionals came before "--" (-1: no "--")
  std::string notices;     // deprecation notices, printed when the parse succeeds
};

// Parses `args` against `flags`, flags and positional arguments interspersed.
Result<ParsedFlags> ParseFlags(const FlagView& flags, const std::vector<std::string>& args);

// `words`, a command line as typed, with the value of every secret flag among `flags` masked,
// whichever form carries it: "--name value", "--name=value", "-n value", "-nvalue" or
// "-n=value". Words after "--" are positional arguments and stay as they are.
std::vector<std::string> MaskSecretFlags(const FlagView& flags, std::vector<std::string> words);

// The aligned listing of the flags that are not hidden, sorted by name, one flag per line:
// "  -o, --output string   usage (default \"text\")".
std::string FlagUsages(const std::vector<Flag*>& flags);

// Text helpers shared with the values: the boolean words users type (1, t, true, False...).
Result<bool> ParseBoolText(std::string_view text);
// One CSV record, as list flags read their value.
Result<std::vector<std::string>> ReadCsvRecord(std::string_view text);
std::string WriteCsvRecord(const std::vector<std::string>& fields);

}  // namespace vexa::cli
