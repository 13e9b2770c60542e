// Whether a corpus control applies to a system: three-valued, over the survey's answers, with
// answers known to be partial kept from deciding a test they fail.
#include "internal/companion/policies/internal.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

const result kResultTrue{outcome::kTrue, {}};
const result kResultFalse{outcome::kFalse, {}};

result undecided(std::set<std::string> needed) { return result{outcome::kUndecided, std::move(needed)}; }

// A member that is a non-null Map, or none.
std::optional<Map> mapMember(const Map& m, std::string_view key) {
  Value v = m.Get(key);
  if (!v.isMap()) return std::nullopt;
  return v.asMap();
}

List itemsOf(const Value& v) {
  if (v.isList()) return v.asList();
  if (v.isNull()) return {};
  return List{v};
}

bool someSame(const List& a, const Value& item) {
  for (const Value& x : a) {
    if (same(x, item)) return true;
  }
  return false;
}

// Three-valued "all" (stopAt false) and "any" (stopAt true) over children.
result combine(const std::vector<result>& rs, outcome stopAt) {
  std::set<std::string> needed;
  bool someUndecided = false;
  for (const result& r : rs) {
    if (r.outcome == stopAt) return stopAt == outcome::kTrue ? kResultTrue : kResultFalse;
    if (r.outcome == outcome::kUndecided) {
      someUndecided = true;
      needed.insert(r.needed.begin(), r.needed.end());
    }
  }
  if (someUndecided) return undecided(std::move(needed));
  return stopAt == outcome::kTrue ? kResultFalse : kResultTrue;
}

result invert(const result& r) {
  if (r.outcome == outcome::kTrue) return kResultFalse;
  if (r.outcome == outcome::kFalse) return kResultTrue;
  return r;
}

}  // namespace

bool same(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) return a.number() == b.number();
  return govdoc::jstr(a) == govdoc::jstr(b);
}

bool isEmptyAnswer(const Value& v) {
  if (v.isNull()) return true;
  if (v.isMap()) return false;
  if (v.isList()) return v.asList().empty();
  return govdoc::jstr(v).empty();
}

std::optional<Map> applicabilityOf(const Map& control) {
  if (auto runtime = mapMember(control, "vexa_runtime")) {
    if (auto block = mapMember(*runtime, "applicability")) return block;
  }
  return mapMember(control, "applicability");
}

std::vector<result> children(const List& list, const Map& answers, const std::set<std::string>& partial) {
  std::vector<result> out;
  for (const Value& v : list) {
    if (v.isMap()) out.push_back(evaluateNode(v.asMap(), answers, partial));
  }
  return out;
}

result evaluateNode(const Map& node, const Map& answers, const std::set<std::string>& partial) {
  if (node.Has("fact")) return predicate(node, answers, partial);
  if (Value all = node.Get("all"); all.isList()) return combine(children(all.asList(), answers, partial), outcome::kFalse);
  if (Value any = node.Get("any"); any.isList()) return combine(children(any.asList(), answers, partial), outcome::kTrue);
  if (auto child = mapMember(node, "not")) return invert(evaluateNode(*child, answers, partial));
  return kResultTrue;
}

result predicate(const Map& node, const Map& answers, const std::set<std::string>& partial) {
  const std::string fact = govdoc::jstr(node.Get("fact"));
  if (!answers.Has(fact)) return undecided({fact});
  const Value answer = answers.Get(fact);
  const Value value = node.Get("value");
  const std::string op = govdoc::jstr(node.Get("operator"));
  bool holds = false;
  if (op == "equals") {
    holds = same(answer, value);
  } else if (op == "not_equals") {
    holds = !same(answer, value);
  } else if (op == "present") {
    holds = !isEmptyAnswer(answer);
  } else if (op == "absent") {
    holds = isEmptyAnswer(answer);
  } else if (op == "in" || op == "includes_any") {
    const List want = itemsOf(value);
    for (const Value& item : itemsOf(answer)) {
      if (someSame(want, item)) {
        holds = true;
        break;
      }
    }
  } else if (op == "includes_all") {
    const List have = itemsOf(answer);
    holds = true;
    for (const Value& item : itemsOf(value)) {
      if (!someSame(have, item)) {
        holds = false;
        break;
      }
    }
  } else if (op == "greater_than") {
    holds = answer.isNumber() && value.isNumber() && answer.number() > value.number();
  }
  if (partial.count(fact) == 0) return holds ? kResultTrue : kResultFalse;
  // A partial answer may still lack values: a test it fails is not decided by it.
  if (op == "equals" || op == "not_equals") return undecided({fact});
  if (op == "absent") return isEmptyAnswer(answer) ? undecided({fact}) : kResultFalse;
  if (holds) return kResultTrue;
  if (op == "in" || op == "includes_any" || op == "includes_all" || op == "present") return undecided({fact});
  return kResultFalse;
}

result evaluateWith(const Map& control, const Map& answers, const std::set<std::string>& partial) {
  auto block = applicabilityOf(control);
  if (!block) return kResultFalse;
  auto applies = mapMember(*block, "applies_when");
  auto excluded = mapMember(*block, "does_not_apply_when");
  const result first = applies ? evaluateNode(*applies, answers, partial) : kResultTrue;
  const result second = invert(excluded ? evaluateNode(*excluded, answers, partial) : kResultFalse);
  if (first.outcome == outcome::kFalse || second.outcome == outcome::kFalse) return kResultFalse;
  if (first.outcome == outcome::kUndecided || second.outcome == outcome::kUndecided) {
    std::set<std::string> needed = first.needed;
    needed.insert(second.needed.begin(), second.needed.end());
    return undecided(std::move(needed));
  }
  return kResultTrue;
}

}  // namespace vexa::companion::policies
