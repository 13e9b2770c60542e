// The technique catalogue: the templates experiments are drafted from, built into the program
// as YAML files and read strictly, so a template with a key it does not know fails instead of
// being read in part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion::experiments::catalogue {

// One need: the id of a check function, and the threshold and window a check may use.
struct Check {
  std::string check;
  int64_t calls = 0, days = 0;
};

// One field the owner fills in when drafting.
struct Field {
  std::string field, kind, label, from, filter;
};

struct Limit {
  std::string key, side;
  double value = 0;
  std::string unit;
};

struct Template {
  std::string id, name;
  int64_t version = 0;
  std::string family, changes, summary;
  std::vector<Check> needs, optional;
  std::vector<Field> form;
  std::vector<Limit> limits;
  std::vector<std::string> stages;

  // The first fault against the known check ids, if any.
  Result<void> validate(const std::vector<std::string>& known_checks) const;
};

const std::vector<std::string>& FieldKinds();
const std::vector<std::string>& LimitKeys();

// A catalogue file: its name and bytes.
struct File {
  std::string_view name, bytes;
};

// The files built into the program, sorted by name.
std::vector<File> Builtin();

// Reads and validates every file in name order and answers the templates sorted by id; the
// first failure names its file.
Result<std::vector<Template>> LoadFiles(std::vector<File> files,
                                        const std::vector<std::string>& known_checks);
// The built-in catalogue.
Result<std::vector<Template>> Load(const std::vector<std::string>& known_checks);

}  // namespace vexa::companion::experiments::catalogue
