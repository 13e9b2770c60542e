#include "internal/record/plan/grammar.h"

namespace vexa::record::plan {

RE2::Options PlanGrammar::Options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const PlanGrammar& planGrammar() {
  static const PlanGrammar g;
  return g;
}

}  // namespace vexa::record::plan
