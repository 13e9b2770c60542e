// The text fields a condition and an inline condition of the company policy share, read the
// same way by both. Private to this library.
#pragma once

#include "internal/yaml/decode.h"

namespace vexa::exitconditions::detail {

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
