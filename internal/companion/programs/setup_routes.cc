// The routes that replace a program's setup or its roles, and the reads of roles and terms.
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/programs/internal.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

namespace {

void BindPerson(jsonhttp::Members& m, Person* p) { m.String("login", &p->login).String("name", &p->name); }

// The roles a body lists, each element declared as it is met.
void BindRoles(jsonhttp::Members& m, std::vector<Role>* roles, std::vector<std::unique_ptr<jsonhttp::Members>>* keep,
               std::vector<std::unique_ptr<bool>>* flags) {
  m.Objects("roles", roles, [keep, flags](jsonhttp::Members& e, Role& r) {
    auto holder = std::make_unique<jsonhttp::Members>();
    auto delegate = std::make_unique<jsonhttp::Members>();
    auto hasDelegate = std::make_unique<bool>(false);
    BindPerson(*holder, &r.holder);
    r.delegate = Person{};
    BindPerson(*delegate, &*r.delegate);
    e.String("id", &r.id).String("title", &r.title).Object("holder", holder.get()).Object("delegate", delegate.get(), hasDelegate.get());
    e.String("from", &r.from);
    keep->push_back(std::move(holder));
    keep->push_back(std::move(delegate));
    flags->push_back(std::move(hasDelegate));
  });
}

void WriteTerm(json::Writer& w, const Term& t) {
  w.BeginObject().Key("holder");
  writePerson(w, t.holder);
  w.Key("delegate");
  writePerson(w, t.delegate);
  w.Key("from").String(t.from).Key("start").String(FormatRFC3339(t.start)).Key("until");
  t.until ? w.String(FormatRFC3339(*t.until)) : w.Null();
  w.Key("setupVersion").Int(t.setupVersion).EndObject();
}

Result<Answer> RolesOf(const API::Impl& api, const loaded& l) {
  const Time now = api.now();
  const Setup& s = l.inForce();
  json::Writer w = newWriter();
  w.BeginObject().Key("program").String(l.p.id).Key("setupVersion").Int(s.version).Key("roles").BeginArray();
  for (const Role& r : s.roles) {
    w.BeginObject().Key("id").String(r.id).Key("title").String(r.title).Key("holder");
    writePerson(w, r.holder);
    w.Key("delegate");
    writePerson(w, r.delegate);
    w.Key("from").String(r.from).Key("inForce");
    if (auto t = inForce(history(l.setups, r.id), now)) {
      WriteTerm(w, *t);
    } else {
      w.Null();
    }
    w.EndObject();
  }
  w.EndArray().Key("viewer");
  writePerson(w, api.viewer());
  w.EndObject();
  return answer(w, 200);
}

}  // namespace

Result<Answer> putSetup(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& id) {
  std::string name, purpose;
  std::vector<std::string> jurisdictions, sectors, organizationRoles;
  std::vector<SignerRule> rules;
  CorporateSet cs;
  bool hasRules = false, hasSet = false;
  jsonhttp::Members context, set;
  context.Strings("jurisdictions", &jurisdictions).Strings("sectors", &sectors).Strings("organizationRoles", &organizationRoles);
  set.String("name", &cs.name).String("version", &cs.version);
  jsonhttp::Members m;
  m.String("name", &name).String("purpose", &purpose).Object("context", &context);
  m.Objects("signerRules", &rules, [](jsonhttp::Members& e, SignerRule& rule) {
    e.String("lockPoint", &rule.lockPoint).Int("signers", &rule.signers).Strings("roles", &rule.roles);
    e.String("order", &rule.order).Bool("notAuthor", &rule.notAuthor);
  }, &hasRules);
  m.Object("corporateSet", &set, &hasSet);
  VEXA_CHECK(decode(w, r, m));
  // A null list leaves the flag set without a list: both mean the rules were not sent.
  if (!hasRules) return Refuse(400, "invalid", "signerRules is required: the setup is replaced whole");
  VEXA_TRY(loaded after, change(api, id, [&](const loaded& l, const Stamp& st) -> Result<void> {
    Setup next = l.inForce();
    next.name = std::string(text::TrimSpace(name));
    next.purpose = purpose;
    next.jurisdictions = jurisdictions;
    next.sectors = sectors;
    next.organizationRoles = organizationRoles;
    next.signerRules = rules;
    next.corporateSet.reset();
    if (hasSet) next.corporateSet = cs;
    return commit(l, st, next);
  }));
  VEXA_TRY(std::string text, view(api, Context::Background(), after));
  return Answer{.status = 200, .json = std::move(text)};
}

Result<Answer> roles(const API::Impl& api, const std::string& id) {
  VEXA_TRY(std::string path, lookup(api.opts, id));
  VEXA_TRY(loaded l, load(path, id));
  return RolesOf(api, l);
}

Result<Answer> putRoles(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& id) {
  std::vector<Role> list;
  std::vector<std::unique_ptr<jsonhttp::Members>> keep;
  std::vector<std::unique_ptr<bool>> flags;
  jsonhttp::Members m;
  BindRoles(m, &list, &keep, &flags);
  VEXA_CHECK(decode(w, r, m));
  for (size_t i = 0; i < list.size() && i < flags.size(); ++i) {
    if (!*flags[i]) list[i].delegate.reset();
  }
  VEXA_TRY(loaded after, change(api, id, [&](const loaded& l, const Stamp& st) -> Result<void> {
    Setup next = l.inForce();
    next.roles = list;
    return commit(l, st, next);
  }));
  return RolesOf(api, after);
}

Result<Answer> roleHistory(const API::Impl& api, const std::string& id, const std::string& role) {
  VEXA_TRY(std::string path, lookup(api.opts, id));
  VEXA_TRY(loaded l, load(path, id));
  std::vector<Term> terms = history(l.setups, role);
  if (terms.empty()) return Refuse(404, "no-role", Sprintf("program '%s' has no role '%s'", id, role));
  json::Writer w = newWriter();
  w.BeginObject().Key("program").String(id).Key("role").String(role).Key("terms").BeginArray();
  for (const Term& t : terms) WriteTerm(w, t);
  w.EndArray().EndObject();
  return answer(w, 200);
}

}  // namespace vexa::companion::programs
