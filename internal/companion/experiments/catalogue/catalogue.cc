// Strict reading and validation of technique templates.
#include "internal/companion/experiments/catalogue/catalogue.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/companion/experiments/catalogue/embed.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"

namespace vexa::companion::experiments::catalogue {

const std::vector<std::string>& FieldKinds() {
  static const std::vector<std::string> kinds = {"model", "header-condition"};
  return kinds;
}

const std::vector<std::string>& LimitKeys() {
  static const std::vector<std::string> keys = {"quality", "cost", "p95", "errors"};
  return keys;
}

namespace {

bool Contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

Result<void> ReadCheck(const yaml::Node& n, Check* c) {
  yaml::RecordReader r(n, "catalogue.Check", /*known_fields=*/true);
  r.String("check", &c->check);
  r.Int("calls", &c->calls);
  r.Int("days", &c->days);
  return r.Finish();
}

Result<void> ReadField(const yaml::Node& n, Field* f) {
  yaml::RecordReader r(n, "catalogue.Field", /*known_fields=*/true);
  r.String("field", &f->field);
  r.String("kind", &f->kind);
  r.String("label", &f->label);
  r.String("from", &f->from);
  r.String("filter", &f->filter);
  return r.Finish();
}

Result<void> ReadLimit(const yaml::Node& n, Limit* l) {
  yaml::RecordReader r(n, "catalogue.Limit", /*known_fields=*/true);
  r.String("key", &l->key);
  r.String("side", &l->side);
  r.Float("value", &l->value);
  r.String("unit", &l->unit);
  return r.Finish();
}

Result<Template> Decode(std::string_view text) {
  VEXA_TRY(yaml::Node root, yaml::Parse(text));
  Template t;
  if (!root) return t;
  yaml::RecordReader r(root.Resolve(), "catalogue.Template", /*known_fields=*/true);
  r.String("id", &t.id);
  r.String("name", &t.name);
  r.Int("version", &t.version);
  r.String("family", &t.family);
  r.String("changes", &t.changes);
  r.String("summary", &t.summary);
  r.List("needs", "[]catalogue.Check", &t.needs, ReadCheck);
  r.List("optional", "[]catalogue.Check", &t.optional, ReadCheck);
  r.List("form", "[]catalogue.Field", &t.form, ReadField);
  r.List("limits", "[]catalogue.Limit", &t.limits, ReadLimit);
  r.StringList("stages", &t.stages);
  VEXA_CHECK(r.Finish());
  return t;
}

}  // namespace

Result<void> Template::validate(const std::vector<std::string>& known_checks) const {
  if (id.empty() || name.empty() || version <= 0) {
    return Error("a template needs an id, a name and a version");
  }
  for (const auto* list : {&needs, &optional}) {
    for (const auto& c : *list) {
      if (!Contains(known_checks, c.check)) {
        return Errorf("%s names the unknown check %q", id, c.check);
      }
    }
  }
  for (const auto& f : form) {
    if (!Contains(FieldKinds(), f.kind)) {
      return Errorf("%s has a field of the unknown kind %q", id, f.kind);
    }
  }
  const auto& keys = LimitKeys();
  if (limits.size() != keys.size()) {
    return Errorf("%s has %d limits, not %d", id, limits.size(), keys.size());
  }
  for (size_t i = 0; i < limits.size(); ++i) {
    const Limit& l = limits[i];
    if (l.key != keys[i] || (l.side != "min" && l.side != "max")) {
      return Errorf("%s limit %d is %q %q", id, i, l.key, l.side);
    }
  }
  return Ok();
}

Result<std::vector<Template>> LoadFiles(std::vector<File> files,
                                        const std::vector<std::string>& known_checks) {
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.name < b.name; });
  std::vector<Template> out;
  for (const File& f : files) {
    auto t = Decode(f.bytes);
    if (!t.ok()) return Errorf("%s: %w", f.name, t.error());
    if (auto v = t->validate(known_checks); !v.ok()) return Errorf("%s: %w", f.name, v.error());
    out.push_back(std::move(t).value());
  }
  std::sort(out.begin(), out.end(),
            [](const Template& a, const Template& b) { return a.id < b.id; });
  return out;
}

std::vector<File> Builtin() {
  std::vector<File> files;
  for (const auto& f : embed::Files()) {
    files.push_back(File{f.name, std::string_view(f.start, static_cast<size_t>(f.end - f.start))});
  }
  return files;
}

Result<std::vector<Template>> Load(const std::vector<std::string>& known_checks) {
  return LoadFiles(Builtin(), known_checks);
}

}  // namespace vexa::companion::experiments::catalogue
