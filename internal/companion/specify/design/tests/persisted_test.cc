// The events a command persists, with the alternatives flag, and the arms of arrow-form switches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/companion/specify/design/members.h"
#include "internal/companion/specify/design/walker.h"

namespace vexa::companion::specify::design {
namespace {

using ::testing::ElementsAre;

persistedEvents of(std::vector<std::string> bodies) {
  for (std::string& b : bodies) b = blankStrings(b);
  return persisted(bodies);
}

TEST(PersistedEvents, Cases) {
  struct Case {
    std::string name;
    std::vector<std::string> bodies;
    std::vector<std::string> events;
    bool alternatives;
  } cases[] = {
      {"one construction", {"return effects().persist(new OrderPlaced(id)).thenReply(x);"}, {"OrderPlaced"}, false},
      {"conditional", {"persist(ok ? new Accepted() : new Rejected());"}, {"Accepted", "Rejected"}, true},
      {"qualified class", {"persist(new Events.Shipped(id));"}, {"Shipped"}, false},
      {"list of several", {"persistAll(List.of(new A(), new B()));"}, {"A", "B"}, false},
      {"two calls that differ",
       {"if (x) { return persistAll(List.of(new A(), new B())); } return persist(new C());"},
       {"A", "B", "C"},
       true},
      {"a call holding another's events", {"if (x) persist(new A(), new B()); else persist(new A());"}, {"A", "B"}, false},
      {"wrappers opened in the arguments", {"persistAll(List.of(a, new B(x)), c); var a = new A();"}, {"A", "B"}, false},
      {"variable of a conditional", {"var event = flag ? new A() : new B();\npersist(event);"}, {"A", "B"}, true},
      {"parameter through an earlier body", {"var e = new A(); emit(e);", "persist(e);"}, {"A"}, false},
      {"assigned variable is not looked up elsewhere", {"var e = new A(); emit(e);", "e = load(); persist(e);"}, {}, false},
      {"chain of four", {"first = second; second = third; third = fourth; fourth = new A(); persist(first);"}, {"A"}, false},
      {"chain of five",
       {"first = second; second = third; third = fourth; fourth = fifth; fifth = new A(); persist(first);"},
       {},
       false},
      {"unclosed call skipped", {"persist(x\n; persist(new B());"}, {"B"}, false},
      {"comparisons are no assignments", {"if (e == null) {} persist(e);"}, {}, false},
      {"literals are blanked", {"persist(new A(\"new B()\"));"}, {"A"}, false},
      {"no persist call", {"return effects().reply(x);"}, {}, false},
  };
  for (const Case& c : cases) {
    const persistedEvents got = of(c.bodies);
    EXPECT_EQ(got.events, c.events) << c.name;
    EXPECT_EQ(got.alternatives, c.alternatives) << c.name;
  }
}

TEST(PersistedEvents, Routines) {
  EXPECT_THAT(persistArgs("List.of(a, new B(x)), c"), ElementsAre("a", "new B(x)", "c"));
  EXPECT_THAT(persistArgs(" Set.of(Arrays.asList(a, b)) "), ElementsAre("a", "b"));
  EXPECT_EQ(topLevel("f(a ? b : c) ? d : e", '?'), 13);
  EXPECT_EQ(topLevel("f(a ? b) '?' \"?\"", '?'), -1);
  EXPECT_TRUE(assigned("e", "var e = x;"));
  EXPECT_FALSE(assigned("e", "if (e == x) { this.e = y; }"));
  EXPECT_THAT(eventRecords("ok ? new A(x ? 1 : 2) : new B()", "", 0), ElementsAre("A", "B"));
  EXPECT_THAT(eventRecords("List.of(new A(), new A(), new B())", "", 0), ElementsAre("A", "B"));
}

TEST(SwitchArms, ArrowForm) {
  const auto arms = switchArms(
      "switch (event) { case Created c -> onCreated(c); case Events.Moved m when m.ok() -> { move(m); } default -> {} }");
  ASSERT_EQ(arms.size(), 3u);
  EXPECT_EQ(arms[0], (arm{{"Created"}, "onCreated(c);", false}));
  EXPECT_EQ(arms[1], (arm{{"Moved"}, "{ move(m); }", false}));
  EXPECT_EQ(arms[2], (arm{{}, "{}", true}));
}

TEST(SwitchArms, Cases) {
  struct Case {
    std::string body;
    std::vector<std::vector<std::string>> types;
  } cases[] = {
      {"switch (e) { case null, Deleted d -> gone(); }", {{"Deleted"}}},
      {"switch (e) { case A a, B b -> both(); }", {{"A", "B"}}},
      {"switch (e) { case final Created c -> x(\"->;\"); }", {{"Created"}}},
      {"switch (e) { case Created c: x(); break; }", {}},
      {"switch (e) { case A a -> a(); case B b -> b(); case C c: c(); }", {{"A"}, {"B"}}},
      {"switch (e) { case A a -> list.forEach(Foo::bar); }", {{"A"}}},
      {"return x;", {}},
      {"switch (e) { case A a -> { never closed; }", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> got;
    for (const arm& a : switchArms(c.body)) got.push_back(a.types);
    EXPECT_EQ(got, c.types) << c.body;
  }
}

}  // namespace
}  // namespace vexa::companion::specify::design
