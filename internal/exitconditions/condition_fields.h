// The text fields a condition and an inline condition of the company policy share, read the
// same way by both. Private to this library.
#pragma once

#include "internal/exitconditions/model.h"
#include "internal/yaml/decode.h"

namespace vexa::exitconditions::detail {

// The members of a condition's JSON object, without the braces, so that a resolved condition
// can follow them with its own in one flat object.
void WriteECMembers(json::Writer& w, const EC& ec);

template <typename T>
void ReadConditionTexts(yaml::RecordReader& r, T* c) {
  r.String("tier", &c->tier);
  r.String("dod_type", &c->dodType);
  r.String("provenance", &c->provenance);
  r.String("kind", &c->kind);
  r.String("invariant", &c->invariant);
  r.String("signal", &c->signal);
  r.String("probe", &c->probe);
  r.String("pass", &c->pass);
  r.String("autonomy", &c->autonomy);
  r.String("check", &c->check);
}

}  // namespace vexa::exitconditions::detail
