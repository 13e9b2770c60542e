// A program's setup: its record file and the checks every setup passes before it is kept.
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/base/unicode.h"
#include "internal/companion/programs/internal.h"
#include "internal/yaml/decode.h"

namespace vexa::companion::programs {

const std::vector<std::string> kLockPoints = {
    "program-setup", "answer-set", "candidate-list", "custom-controls", "bundle-draft",
    "destinations",  "exception",  "bundle",         "implementation",  "retire"};

namespace {

Error Invalid(std::string msg) { return Refuse(400, "invalid", std::move(msg)); }

Result<Person> ReadPerson(const yaml::Node& n) {
  yaml::RecordReader r(n, "Person", true);
  Person p;
  r.String("login", &p.login);
  r.String("name", &p.name);
  VEXA_CHECK(r.Finish());
  return p;
}

yaml::Node EncodePerson(const Person& p) {
  yaml::Node m = yaml::Map();
  m.Set("login", p.login);
  m.Set("name", p.name);
  return m;
}

yaml::Node Strings(const std::vector<std::string>& v) {
  yaml::Node s = yaml::Seq();
  for (const std::string& x : v) s.Append(x);
  return s;
}

}  // namespace

Result<void> decodeSetup(const yaml::Node& root, Setup* out) {
  yaml::RecordReader r(root, "Setup", true);
  r.Int("version", &out->version);
  if (yaml::Node n = r.Field("locked"); n && !n.IsNull()) {
    yaml::RecordReader lr(n, "Stamp", true);
    Stamp st;
    lr.String("by", &st.by);
    if (yaml::Node at = lr.Field("at"); at) {
      auto s = yaml::ReadString(at);
      if (!s.ok()) return s.error();
      VEXA_TRY(st.at, ParseRFC3339(*s));
    }
    VEXA_CHECK(lr.Finish());
    out->locked = st;
  }
  r.String("name", &out->name);
  r.String("purpose", &out->purpose);
  if (yaml::Node c = r.Field("context"); c && !c.IsNull()) {
    yaml::RecordReader cr(c, "Context", true);
    cr.StringList("jurisdictions", &out->jurisdictions);
    cr.StringList("sectors", &out->sectors);
    cr.StringList("organizationRoles", &out->organizationRoles);
    VEXA_CHECK(cr.Finish());
  }
  r.List("signerRules", "[]SignerRule", &out->signerRules,
         [](const yaml::Node& n, SignerRule* rule) -> Result<void> {
           yaml::RecordReader sr(n, "SignerRule", true);
           sr.String("lockPoint", &rule->lockPoint);
           sr.Int("signers", &rule->signers);
           sr.StringList("roles", &rule->roles);
           sr.String("order", &rule->order);
           sr.Bool("notAuthor", &rule->notAuthor);
           return sr.Finish();
         });
  if (yaml::Node c = r.Field("corporateSet"); c && !c.IsNull()) {
    yaml::RecordReader cr(c, "CorporateSet", true);
    CorporateSet cs;
    cr.String("name", &cs.name);
    cr.String("version", &cs.version);
    VEXA_CHECK(cr.Finish());
    out->corporateSet = cs;
  }
  r.List("roles", "[]Role", &out->roles, [](const yaml::Node& n, Role* role) -> Result<void> {
    yaml::RecordReader rr(n, "Role", true);
    rr.String("id", &role->id);
    rr.String("title", &role->title);
    if (yaml::Node h = rr.Field("holder"); h && !h.IsNull()) {
      VEXA_TRY(role->holder, ReadPerson(h));
    }
    if (yaml::Node d = rr.Field("delegate"); d && !d.IsNull()) {
      VEXA_TRY(role->delegate, ReadPerson(d));
    }
    rr.String("from", &role->from);
    return rr.Finish();
  });
  return r.Finish();
}

yaml::Node encodeSetup(const Setup& s) {
  yaml::Node m = yaml::Map();
  m.Set("version", s.version);
  if (s.locked) encodeStamp(m.Set("locked", yaml::Map()), *s.locked);
  m.Set("name", s.name);
  m.Set("purpose", s.purpose);
  yaml::Node c = m.Set("context", yaml::Map());
  c.Set("jurisdictions", Strings(s.jurisdictions));
  c.Set("sectors", Strings(s.sectors));
  c.Set("organizationRoles", Strings(s.organizationRoles));
  yaml::Node rules = m.Set("signerRules", yaml::Seq());
  for (const SignerRule& r : s.signerRules) {
    yaml::Node x = yaml::Map();
    x.Set("lockPoint", r.lockPoint);
    x.Set("signers", r.signers);
    x.Set("roles", Strings(r.roles));
    x.Set("order", r.order);
    x.Set("notAuthor", r.notAuthor);
    rules.Append(x);
  }
  if (s.corporateSet) {
    yaml::Node cs = m.Set("corporateSet", yaml::Map());
    cs.Set("name", s.corporateSet->name);
    cs.Set("version", s.corporateSet->version);
  }
  yaml::Node roles = m.Set("roles", yaml::Seq());
  for (const Role& r : s.roles) {
    yaml::Node x = yaml::Map();
    x.Set("id", r.id);
    x.Set("title", r.title);
    x.Set("holder", EncodePerson(r.holder));
    if (r.delegate) x.Set("delegate", EncodePerson(*r.delegate));
    x.Set("from", r.from);
    roles.Append(x);
  }
  return m;
}

Result<void> validText(const std::string& field, std::string_view t, size_t most, bool lines) {
  if (text::RuneCount(t) > most) {
    return Invalid(Sprintf("%s is longer than %d characters", field, static_cast<int64_t>(most)));
  }
  for (std::string_view rest = t; !rest.empty();) {
    text::DecodedRune d = text::DecodeRune(rest);
    rest.remove_prefix(d.size == 0 ? 1 : d.size);
    if (lines && (d.rune == '\n' || d.rune == '\r' || d.rune == '\t')) continue;
    if (text::IsControl(d.rune)) return Invalid(Sprintf("%s holds a control character", field));
  }
  return Ok();
}

Result<void> validTokens(const std::string& field, const std::vector<std::string>& values) {
  if (values.size() > 64) return Invalid(Sprintf("%s holds more than %d values", field, 64));
  for (size_t i = 0; i < values.size(); ++i) {
    if (!IsToken(values[i])) {
      return Invalid(Sprintf("%s holds %q, which is not a stored value", field, values[i]));
    }
    for (size_t j = 0; j < i; ++j) {
      if (values[j] == values[i]) return Invalid(Sprintf("%s holds %q twice", field, values[i]));
    }
  }
  return Ok();
}

Result<void> validSignerRules(const std::vector<SignerRule>& rules) {
  const std::string all = text::Join(kLockPoints, ", ");
  for (size_t i = 0; i < rules.size(); ++i) {
    const SignerRule& r = rules[i];
    std::string label = Sprintf("signerRules[%d]", static_cast<int64_t>(i));
    if (std::find(kLockPoints.begin(), kLockPoints.end(), r.lockPoint) == kLockPoints.end()) {
      return Invalid(Sprintf("%s names lock point %q; the lock points are %s", label, r.lockPoint, all));
    }
    for (size_t j = 0; j < i; ++j) {
      if (rules[j].lockPoint == r.lockPoint) {
        return Invalid(Sprintf("%s names lock point %s a second time", label, r.lockPoint));
      }
    }
    if (r.signers < 1 || r.signers > 9) return Invalid(Sprintf("%s needs from 1 to %d signers", label, 9));
    if (r.roles.empty() || r.roles.size() > 9) return Invalid(Sprintf("%s names from 1 to %d roles", label, 9));
    if (r.order != "any" && r.order != "in-order") return Invalid(Sprintf("%s order is any or in-order", label));
    if (r.order == "in-order" && r.signers != static_cast<int64_t>(r.roles.size())) {
      return Invalid(Sprintf("%s signs in order, so it names one role per signer", label));
    }
    for (const std::string& role : r.roles) {
      if (!IsLowerID(role)) return Invalid(Sprintf("%s names %q, which is not a role id", label, role));
    }
  }
  return Ok();
}

Result<void> validLogin(const std::string& field, std::string_view login) {
  if (login.empty()) return Invalid(Sprintf("%s needs a login", field));
  bool bad = login.size() > 254;
  for (std::string_view rest = login; !bad && !rest.empty();) {
    text::DecodedRune d = text::DecodeRune(rest);
    rest.remove_prefix(d.size == 0 ? 1 : d.size);
    bad = text::IsSpaceRune(d.rune) || text::IsControl(d.rune);
  }
  if (bad) return Invalid(Sprintf("%s is not an Vexa CLI login", field));
  return Ok();
}

Result<void> validPerson(const std::string& field, const Person& p) {
  VEXA_CHECK(validLogin(field + ".login", p.login));
  return validText(field + ".name", p.name, 120, false);
}

Result<void> validRoles(const std::vector<Role>& roles) {
  if (roles.size() > 64) return Invalid(Sprintf("roles holds more than %d roles", 64));
  bool owner = false;
  for (size_t i = 0; i < roles.size(); ++i) {
    const Role& r = roles[i];
    std::string label = Sprintf("roles[%d]", static_cast<int64_t>(i));
    if (!IsLowerID(r.id)) {
      return Invalid(Sprintf("%s id %q is not lower-case letters, digits and hyphens", label, r.id));
    }
    for (size_t j = 0; j < i; ++j) {
      if (roles[j].id == r.id) return Invalid(Sprintf("%s names role %s a second time", label, r.id));
    }
    VEXA_CHECK(validText(label + ".title", r.title, 200, false));
    VEXA_CHECK(validPerson(label + ".holder", r.holder));
    if (r.delegate) {
      VEXA_CHECK(validPerson(label + ".delegate", *r.delegate));
      if (text::EqualFold(r.delegate->login, r.holder.login)) {
        return Invalid(Sprintf("%s names the holder as their own delegate", label));
      }
    }
    if (!ParseDate(r.from)) return Invalid(Sprintf("%s.from is a date, YYYY-MM-DD", label));
    owner = owner || r.id == "owner";
  }
  if (!owner) {
    return Invalid(Sprintf("roles has no %s role; the program's owner changes its setup and roles", "owner"));
  }
  return Ok();
}

Result<void> validate(const Setup& s) {
  if (text::TrimSpace(s.name).empty()) return Invalid("name is empty");
  VEXA_CHECK(validText("name", s.name, 120, false));
  VEXA_CHECK(validText("purpose", s.purpose, 2000, true));
  VEXA_CHECK(validTokens("context.jurisdictions", s.jurisdictions));
  VEXA_CHECK(validTokens("context.sectors", s.sectors));
  VEXA_CHECK(validTokens("context.organizationRoles", s.organizationRoles));
  VEXA_CHECK(validSignerRules(s.signerRules));
  if (s.corporateSet && (!IsToken(s.corporateSet->name) || !IsToken(s.corporateSet->version))) {
    return Invalid("corporateSet names a registry version by name and version, each a stored value");
  }
  return validRoles(s.roles);
}

Setup normal(Setup s) {
  // Empty lists and absent lists mean the same; the comparison treats them alike.
  s.version = 0;
  s.locked.reset();
  return s;
}

bool sameContent(Setup a, Setup b) { return normal(std::move(a)) == normal(std::move(b)); }

}  // namespace vexa::companion::programs
