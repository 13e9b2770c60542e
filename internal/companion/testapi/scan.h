// The tests of a Java service project, described without compiling anything: its components,
// its test classes and methods with the capability each exercises and the components each
// references, its evaluation and red-team campaigns, the components nobody tests, and the
// outcome of the last Maven run folded in from the reports, with what went stale since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion::testapi {

struct Method {
  std::string name;
  std::string capability;
  std::vector<std::string> components;
  std::string result = "not-run";
  std::optional<double> duration;
  std::string message, stack, output;
  int from = 0, line = 0;
  std::string source;
};

struct Class {
  std::string name, qualified, file;
  std::string capability;
  std::vector<std::string> capabilities, components, stale;
  std::string kind;
  std::string result = "not-run";
  std::optional<double> duration;
  std::string ranAt;
  std::vector<Method> methods;
};

struct Component {
  std::string id, className, kind, file;
};

struct Campaign {
  std::string name, qualified, kind;
};

struct Project {
  std::string service;
  std::vector<Class> classes;
  std::vector<Component> components;
  std::vector<Component> untested;
  std::vector<Campaign> campaigns;
};

// The project's record, cached per folder behind a signature of the files it rests on
// (pom.xml, everything under src, the report files), so that a repeated request costs one
// walk over file metadata.
Result<Project> Scan(const std::string& dir);
// "integration" for a simple class name that begins with "IT" or ends with "IT", "ITCase" or
// "IntegrationTest", else "unit".
std::string KindByName(std::string_view simple);
// The record as JSON, members in their fixed order.
Result<std::string> EncodeProject(const Project& p);

}  // namespace vexa::companion::testapi
