// The macros that turn a member list into a record's struct and the declaration of its field
// table. A header of member lists includes this file before its lists and undefines
// VEXA_TRAINER_RECORD and VEXA_TRAINER_PAGE after them, so that records.cc can give the same
// names the definitions of the tables; hence no include guard.
#define VEXA_TRAINER_DECLARE(Member, Type, Key, Rule) Type Member{};
#define VEXA_TRAINER_RECORD(R)              \
  struct R {                                \
    VEXA_TRAINER_##R(VEXA_TRAINER_DECLARE)  \
  };                                        \
  void Describe(json::Fields& f, R& v);
#define VEXA_TRAINER_PAGE(R)                      \
  struct R {                                      \
    VEXA_TRAINER_##R(VEXA_TRAINER_DECLARE)        \
    paging::Page& Paging() { return Page; }       \
  };                                              \
  void Describe(json::Fields& f, R& v);
