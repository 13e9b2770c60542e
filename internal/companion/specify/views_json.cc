// One field table per view.
#include "internal/companion/specify/views_json.h"

#include "internal/base/json_writer.h"
#include "internal/companion/specify/json_fields.h"

namespace vexa::companion::specify {
namespace {

using P = Presence;

template <typename V>
void WriteEach(json::Writer& w, const std::vector<V>& list) {
  WriteList(w, list, [](json::Writer& out, const V& v) { WriteJSON(out, v); });
}

void WriteCitation(json::Writer& w, const Citation& c) {
  WriteFields<Citation>(w, c, {{"spec", &Citation::spec}, {"requirement", &Citation::requirement}});
}

void WriteThread(json::Writer& w, const ThreadView& t) {
  WriteFields<ThreadView>(w, t,
                          {{"kind", &ThreadView::kind, P::kOmitEmpty},
                           {"version", &ThreadView::version, P::kOmitEmpty},
                           {"who", &ThreadView::who, P::kOmitEmpty},
                           {"date", &ThreadView::date, P::kOmitEmpty},
                           {"text", &ThreadView::text, P::kOmitEmpty}});
}

void WriteVersion(json::Writer& w, const VersionView& v) {
  WriteFields<VersionView>(
      w, v,
      {{"version", &VersionView::version},
       {"default",
        [](json::Writer& o, const VersionView& x) {
          WriteFields<VersionView>(o, x, {{"mean", &VersionView::mean},
                                          {"why", &VersionView::why},
                                          {"suggestion", &VersionView::suggestion}});
        }},
       {"more", [](json::Writer& o, const VersionView& x) {
          WriteFields<VersionView>(o, x, {{"example", &VersionView::example}, {"wrong", &VersionView::wrong}});
        }}});
}

void WriteReview(json::Writer& w, const MockReview& r) {
  WriteFields<MockReview>(w, r,
                          {{"version", &MockReview::version},
                           {"decision", &MockReview::decision},
                           {"by", &MockReview::by},
                           {"date", &MockReview::date},
                           {"reason", &MockReview::reason}});
}

void WriteOption(json::Writer& w, const LandscapeOpt& o) {
  WriteFields<LandscapeOpt>(w, o,
                            {{"id", &LandscapeOpt::id},
                             {"name", &LandscapeOpt::name},
                             {"kind", &LandscapeOpt::kind},
                             {"who", &LandscapeOpt::who},
                             {"findings", &LandscapeOpt::findings}});
}

void WriteDimension(json::Writer& w, const LandscapeDim& d) {
  WriteFields<LandscapeDim>(w, d, {{"id", &LandscapeDim::id}, {"name", &LandscapeDim::name}, {"why", &LandscapeDim::why}});
}

void WriteCell(json::Writer& w, const LandscapeCell& c) {
  WriteFields<LandscapeCell>(w, c,
                             {{"dimension", &LandscapeCell::dimension},
                              {"value", &LandscapeCell::value},
                              {"findings", &LandscapeCell::findings}});
}

void WriteRow(json::Writer& w, const LandscapeRow& r) {
  WriteFields<LandscapeRow>(w, r,
                            {{"option", &LandscapeRow::option},
                             {"name", &LandscapeRow::name},
                             {"cells", [](json::Writer& o, const LandscapeRow& x) { WriteList(o, x.cells, WriteCell); }}});
}

void WritePhase(json::Writer& w, const PhaseView& p) {
  WriteFields<PhaseView>(w, p,
                         {{"id", &PhaseView::id},
                          {"name", &PhaseView::name},
                          {"goal", &PhaseView::goal},
                          {"steps", &PhaseView::steps},
                          {"parallelWith", &PhaseView::parallelWith},
                          {"acceptance", &PhaseView::acceptance},
                          {"gate", &PhaseView::gate},
                          {"risk", &PhaseView::risk},
                          {"rollback", &PhaseView::rollback},
                          {"size", &PhaseView::size},
                          {"tasks", [](json::Writer& o, const PhaseView& x) {
                             WriteFields<PhaseTaskCount>(o, x.tasks, {{"done", &PhaseTaskCount::done},
                                                                      {"total", &PhaseTaskCount::total}});
                           }}});
}

void WriteModelRow(json::Writer& w, const ModelRow& m) {
  WriteFields<ModelRow>(w, m,
                        {{"phase", &ModelRow::phase},
                         {"purpose", &ModelRow::purpose},
                         {"model", &ModelRow::model},
                         {"effort", &ModelRow::effort},
                         {"cost", &ModelRow::cost},
                         {"speed", &ModelRow::speed},
                         {"accuracy", &ModelRow::accuracy},
                         {"why", &ModelRow::why}});
}

void WriteBaselineRow(json::Writer& w, const BaselineRow& b) {
  WriteFields<BaselineRow>(w, b,
                           {{"metric", &BaselineRow::metric},
                            {"value", &BaselineRow::value},
                            {"method", &BaselineRow::method},
                            {"source", &BaselineRow::source},
                            {"measured", &BaselineRow::measured}});
}

void WriteReviewGate(json::Writer& w, const ReviewGateView& g) {
  WriteFields<ReviewGateView>(w, g,
                              {{"id", &ReviewGateView::id},
                               {"beforePhase", &ReviewGateView::beforePhase},
                               {"reviewed", &ReviewGateView::reviewed},
                               {"artifacts", &ReviewGateView::artifacts},
                               {"approver", &ReviewGateView::approver},
                               {"kind", &ReviewGateView::kind},
                               {"screens", &ReviewGateView::screens}});
}

void WriteTask(json::Writer& w, const TaskView& t) {
  WriteFields<TaskView>(w, t,
                        {{"id", &TaskView::id},
                         {"done", &TaskView::done},
                         {"parallel", &TaskView::parallel},
                         {"phase", &TaskView::phase},
                         {"story", &TaskView::story},
                         {"model", &TaskView::model, P::kOmitEmpty},
                         {"effort", &TaskView::effort, P::kOmitEmpty},
                         {"owner", &TaskView::owner, P::kOmitEmpty},
                         {"text", &TaskView::text}});
}

void WriteTaskGroup(json::Writer& w, const TaskGroup& g) {
  WriteFields<TaskGroup>(w, g,
                         {{"id", &TaskGroup::id},
                          {"name", &TaskGroup::name},
                          {"tasks", [](json::Writer& o, const TaskGroup& x) { WriteList(o, x.tasks, WriteTask); }}});
}

void WriteCounts(json::Writer& w, const Counts& c) {
  WriteFields<Counts>(w, c,
                      {{"findings", &Counts::findings},
                       {"confirmed", &Counts::confirmed},
                       {"inferred", &Counts::inferred},
                       {"observed", &Counts::observed},
                       {"malformed", &Counts::malformed},
                       {"understanding", &Counts::understanding},
                       {"openUnderstanding", &Counts::openUnderstanding},
                       {"mocks", &Counts::mocks},
                       {"mocksPending", &Counts::mocksPending},
                       {"needsYou", &Counts::needsYou},
                       {"materials", &Counts::materials},
                       {"materialsUnread", &Counts::materialsUnread}});
}

}  // namespace

void WriteJSON(json::Writer& w, const FindingView& v) {
  WriteFields<FindingView>(
      w, v,
      {{"id", &FindingView::id},
       {"topic", &FindingView::topic},
       {"claim", &FindingView::claim},
       {"evidence", &FindingView::evidence},
       {"status", &FindingView::status},
       {"rung", &FindingView::rung},
       {"file", &FindingView::file},
       {"section", &FindingView::section},
       {"group", &FindingView::group},
       {"malformed", &FindingView::malformed},
       {"duplicate", &FindingView::duplicate},
       {"citedBy", [](json::Writer& o, const FindingView& x) { WriteList(o, x.citedBy, WriteCitation); }}});
}

void WriteJSON(json::Writer& w, const UnderstandingView& v) {
  WriteFields<UnderstandingView>(
      w, v,
      {{"id", &UnderstandingView::id},
       {"topic", &UnderstandingView::topic},
       {"text", &UnderstandingView::text},
       {"impact", &UnderstandingView::impact},
       {"covers", &UnderstandingView::covers},
       {"conflict", &UnderstandingView::conflict},
       {"response", &UnderstandingView::response},
       {"version", &UnderstandingView::version},
       {"latest", &UnderstandingView::latest},
       {"reason", &UnderstandingView::reason},
       {"by", &UnderstandingView::by},
       {"date", &UnderstandingView::date},
       {"state", &UnderstandingView::state},
       {"needsYou", &UnderstandingView::needsYou},
       {"problem", &UnderstandingView::problem},
       {"versions", [](json::Writer& o, const UnderstandingView& x) { WriteList(o, x.versions, WriteVersion); }},
       {"thread", [](json::Writer& o, const UnderstandingView& x) { WriteList(o, x.thread, WriteThread); }}});
}

void WriteJSON(json::Writer& w, const MockView& v) {
  WriteFields<MockView>(w, v,
                        {{"id", &MockView::id},
                         {"topic", &MockView::topic},
                         {"title", &MockView::title},
                         {"file", &MockView::file},
                         {"kind", &MockView::kind},
                         {"version", &MockView::version},
                         {"shows", &MockView::shows},
                         {"approval", &MockView::approval},
                         {"by", &MockView::by},
                         {"date", &MockView::date},
                         {"needsYou", &MockView::needsYou},
                         {"specs", &MockView::specs},
                         {"history", [](json::Writer& o, const MockView& x) { WriteList(o, x.history, WriteReview); }}});
}

void WriteJSON(json::Writer& w, const DecisionView& v) {
  WriteFields<DecisionView>(w, v,
                            {{"id", &DecisionView::id},
                             {"question", &DecisionView::question},
                             {"recommendation", &DecisionView::recommendation},
                             {"answer", &DecisionView::answer},
                             {"owner", &DecisionView::owner},
                             {"status", &DecisionView::status},
                             {"date", &DecisionView::date},
                             {"findings", &DecisionView::findings},
                             {"source", &DecisionView::source}});
}

void WriteJSON(json::Writer& w, const UnknownView& v) {
  WriteFields<UnknownView>(w, v, {{"text", &UnknownView::text}, {"next", &UnknownView::next}});
}

void WriteJSON(json::Writer& w, const std::optional<LandscapeView>& v) {
  if (!v) {
    w.Null();
    return;
  }
  WriteFields<LandscapeView>(
      w, *v,
      {{"question", &LandscapeView::question},
       {"options", [](json::Writer& o, const LandscapeView& x) { WriteList(o, x.options, WriteOption); }},
       {"dimensions", [](json::Writer& o, const LandscapeView& x) { WriteList(o, x.dimensions, WriteDimension); }},
       {"rows", [](json::Writer& o, const LandscapeView& x) { WriteList(o, x.rows, WriteRow); }},
       {"unknowns", [](json::Writer& o, const LandscapeView& x) { WriteEach(o, x.unknowns); }}});
}

void WriteJSON(json::Writer& w, const NoteView& v) {
  WriteFields<NoteView>(w, v,
                        {{"id", &NoteView::id},
                         {"topic", &NoteView::topic},
                         {"text", &NoteView::text},
                         {"by", &NoteView::by},
                         {"date", &NoteView::date}});
}

void WriteJSON(json::Writer& w, const MaterialView& v) {
  WriteFields<MaterialView>(w, v,
                            {{"id", &MaterialView::id},
                             {"topic", &MaterialView::topic},
                             {"name", &MaterialView::name},
                             {"kind", &MaterialView::kind},
                             {"location", &MaterialView::location},
                             {"feeds", &MaterialView::feeds},
                             {"status", &MaterialView::status},
                             {"state", &MaterialView::state},
                             {"present",
                              [](json::Writer& o, const MaterialView& x) {
                                if (x.present) {
                                  o.Bool(*x.present);
                                } else {
                                  o.Null();
                                }
                              }},
                             {"file", &MaterialView::file},
                             {"by", &MaterialView::by},
                             {"date", &MaterialView::date},
                             {"note", &MaterialView::note},
                             {"citedBy", &MaterialView::citedBy},
                             {"problem", &MaterialView::problem}});
}

void WriteJSON(json::Writer& w, const Inputs& v) {
  WriteFields<Inputs>(w, v,
                      {{"notes", [](json::Writer& o, const Inputs& x) { WriteEach(o, x.notes); }},
                       {"materials", [](json::Writer& o, const Inputs& x) { WriteEach(o, x.materials); }}});
}

void WriteJSON(json::Writer& w, const std::optional<PlanView>& v) {
  if (!v) {
    w.Null();
    return;
  }
  WriteFields<PlanView>(
      w, *v,
      {{"criticalPath", &PlanView::criticalPath},
       {"phases", [](json::Writer& o, const PlanView& x) { WriteList(o, x.phases, WritePhase); }},
       {"modelPlan", [](json::Writer& o, const PlanView& x) { WriteList(o, x.modelPlan, WriteModelRow); }},
       {"baseline", [](json::Writer& o, const PlanView& x) { WriteList(o, x.baseline, WriteBaselineRow); }},
       {"reviewGates", [](json::Writer& o, const PlanView& x) { WriteList(o, x.reviewGates, WriteReviewGate); }},
       {"decisions", [](json::Writer& o, const PlanView& x) { WriteEach(o, x.decisions); }}});
}

void WriteJSON(json::Writer& w, const std::optional<TasksView>& v) {
  if (!v) {
    w.Null();
    return;
  }
  WriteFields<TasksView>(
      w, *v,
      {{"groups", [](json::Writer& o, const TasksView& x) { WriteList(o, x.groups, WriteTaskGroup); }},
       {"done", &TasksView::done},
       {"total", &TasksView::total},
       {"dependencies", [](json::Writer& o, const TasksView& x) {
          json::WriteSortedObject(o, x.dependencies,
                                  [](json::Writer& out, const std::vector<std::string>& ids) { WriteStrings(out, ids); });
        }}});
}

void WriteJSON(json::Writer& w, const Spec& v) {
  WriteFields<Spec>(w, v, {{"id", &Spec::ID}, {"title", &Spec::Title}, {"files", &Spec::Files}});
}

void WriteJSON(json::Writer& w, const TopicSummary& v) {
  WriteFields<TopicSummary>(w, v,
                            {{"id", &TopicSummary::id},
                             {"name", &TopicSummary::name},
                             {"code", &TopicSummary::code},
                             {"goal", &TopicSummary::goal},
                             {"track", &TopicSummary::track},
                             {"scope", &TopicSummary::scope},
                             {"areas", &TopicSummary::areas},
                             {"status", &TopicSummary::status},
                             {"owner", &TopicSummary::owner},
                             {"started", &TopicSummary::started},
                             {"stage", &TopicSummary::stage},
                             {"stageIndex", &TopicSummary::stageIndex},
                             {"counts", [](json::Writer& o, const TopicSummary& x) { WriteCounts(o, x.counts); }}});
}

void WriteJSON(json::Writer& w, const Gate& v) {
  WriteFields<Gate>(w, v,
                    {{"id", &Gate::id},
                     {"name", &Gate::name},
                     {"met", &Gate::met},
                     {"detail", &Gate::detail},
                     {"reopened", &Gate::reopened},
                     {"was", &Gate::was}});
}

void WriteTopicList(json::Writer& w, const std::vector<TopicSummary>& topics) {
  w.BeginObject().Key("topics");
  WriteEach(w, topics);
  w.EndObject();
}

}  // namespace vexa::companion::specify
