// The read views as JSON, one field table per view.
#include "internal/base/json_writer.h"
#include "internal/companion/specify/json_fields.h"
#include "internal/companion/specify/read_views.h"
#include "internal/companion/specify/views_json.h"

namespace vexa::companion::specify {
namespace read_views_json_impl {

using P = Presence;

template <typename V>
void Each(json::Writer& w, const std::vector<V>& list) {
  WriteList(w, list, [](json::Writer& out, const V& v) { WriteJSON(out, v); });
}

void WriteFact(json::Writer& w, const Fact& f) {
  WriteFields<Fact>(w, f, {{"label", &Fact::label}, {"text", &Fact::text}});
}

void WriteFacts(json::Writer& w, const std::vector<Fact>& facts) { WriteList(w, facts, WriteFact); }

void WriteSystem(json::Writer& w, const SystemView& v) {
  WriteFields<SystemView>(
      w, v,
      {{"studied", [](json::Writer& o, const SystemView& x) { WriteFacts(o, x.studied); }},
       {"inventory",
        [](json::Writer& o, const SystemView& x) {
          WriteList(o, x.inventory, [](json::Writer& o2, const InventoryRow& r) {
            WriteFields<InventoryRow>(o2, r,
                                      {{"kind", &InventoryRow::kind},
                                       {"count", &InventoryRow::count},
                                       {"findings", &InventoryRow::findings}});
          });
        }},
       {"probes",
        [](json::Writer& o, const SystemView& x) {
          WriteList(o, x.probes, [](json::Writer& o2, const ProbeRow& r) {
            WriteFields<ProbeRow>(o2, r,
                                  {{"probe", &ProbeRow::probe},
                                   {"result", &ProbeRow::result},
                                   {"reason", &ProbeRow::reason}});
          });
        }},
       {"structure", &SystemView::structure},
       {"reachability", &SystemView::reachability},
       {"coverage", &SystemView::coverage},
       {"behaviour",
        [](json::Writer& o, const SystemView& x) {
          WriteList(o, x.behaviour, [](json::Writer& o2, const BehaviourGroup& g) {
            WriteFields<BehaviourGroup>(o2, g,
                                        {{"capability", &BehaviourGroup::capability},
                                         {"findings", &BehaviourGroup::findings}});
          });
        }},
       {"gaps", [](json::Writer& o, const SystemView& x) {
          WriteFields<SystemGaps>(
              o, x.gaps,
              {{"readNotRun",
                [](json::Writer& o2, const SystemGaps& g) { WriteFacts(o2, g.readNotRun); }},
               {"decisionsToForce", &SystemGaps::decisionsToForce},
               {"unknowns", [](json::Writer& o2, const SystemGaps& g) { Each(o2, g.unknowns); }}});
        }}});
}

void WriteSnapshot(json::Writer& w, const SnapshotView& s) {
  WriteFields<SnapshotView>(w, s,
                            {{"path", &SnapshotView::path, P::kOmitEmpty},
                             {"sha256", &SnapshotView::sha256},
                             {"taken", &SnapshotView::taken},
                             {"withheld", &SnapshotView::withheld, P::kOmitEmpty},
                             {"reason", &SnapshotView::reason, P::kOmitEmpty}});
}

void WriteSource(json::Writer& w, const SourceView& s) {
  w.BeginObject();
  w.Key("id").String(s.id).Key("name").String(s.name).Key("origin").String(s.origin);
  w.Key("kind").String(s.kind).Key("location").String(s.location).Key("by").String(s.by);
  w.Key("date").String(s.date).Key("status").String(s.status);
  if (s.snapshot) {
    w.Key("snapshot");
    WriteSnapshot(w, *s.snapshot);
  }
  if (!s.fulfils.empty()) w.Key("fulfils").String(s.fulfils);
  w.Key("citedBy");
  WriteStrings(w, s.citedBy);
  w.EndObject();
}

void WriteWanted(json::Writer& w, const WantedView& v) {
  WriteFields<WantedView>(w, v,
                          {{"id", &WantedView::id},
                           {"what", &WantedView::what},
                           {"kind", &WantedView::kind},
                           {"why", &WantedView::why},
                           {"settles", &WantedView::settles},
                           {"from", &WantedView::from},
                           {"status", &WantedView::status},
                           {"date", &WantedView::date},
                           {"reason", &WantedView::reason, P::kOmitEmpty},
                           {"declinedBy", &WantedView::declinedBy, P::kOmitEmpty},
                           {"declinedOn", &WantedView::declinedOn, P::kOmitEmpty},
                           {"fulfilledBy", &WantedView::fulfilledBy, P::kOmitEmpty}});
}

void WriteExample(json::Writer& w, const ScanExample& x) {
  WriteFields<ScanExample>(w, x,
                           {{"id", &ScanExample::id},
                            {"name", &ScanExample::name},
                            {"kind", &ScanExample::kind},
                            {"location", &ScanExample::location},
                            {"built", &ScanExample::built},
                            {"receivedWell", &ScanExample::receivedWell},
                            {"complaints", &ScanExample::complaints},
                            {"means", &ScanExample::means},
                            {"evidence", &ScanExample::evidence}});
}

void WriteVisual(json::Writer& w, const std::optional<records::Visual>& v) {
  if (!v) {
    w.Null();
    return;
  }
  w.BeginObject()
      .Key("kind")
      .String(v->Kind)
      .Key("title")
      .String(v->Title)
      .Key("lines")
      .BeginArray();
  for (const records::VisualLine& l : v->Lines) {
    w.BeginObject()
        .Key("key")
        .String(l.Key)
        .Key("value")
        .String(l.Value)
        .Key("field")
        .String(l.Field)
        .EndObject();
  }
  w.EndArray().EndObject();
}

void WriteConcept(json::Writer& w, const ConceptView& v) {
  WriteFields<ConceptView>(
      w, v,
      {{"id", &ConceptView::id},
       {"name", &ConceptView::name},
       {"topic", &ConceptView::topic},
       {"topicName", &ConceptView::topicName},
       {"code", &ConceptView::code},
       {"origin", &ConceptView::origin},
       {"shared", &ConceptView::shared},
       {"meaning", &ConceptView::meaning},
       {"facts", [](json::Writer& o, const ConceptView& x) { WriteFacts(o, x.facts); }},
       {"visual", [](json::Writer& o, const ConceptView& x) { WriteVisual(o, x.visual); }},
       {"findings", &ConceptView::findings},
       {"confirmed", &ConceptView::confirmed},
       {"problems", &ConceptView::problems},
       {"conflicts", &ConceptView::conflicts}});
}

void WriteConflict(json::Writer& w, const ConceptConflict& c) {
  WriteFields<ConceptConflict>(
      w, c,
      {{"id", &ConceptConflict::id},
       {"name", &ConceptConflict::name},
       {"concepts",
        [](json::Writer& o, const ConceptConflict& x) {
          WriteList(o, x.concepts, [](json::Writer& o2, const ConflictSide& s) {
            WriteFields<ConflictSide>(o2, s,
                                      {{"topic", &ConflictSide::topic},
                                       {"id", &ConflictSide::id},
                                       {"meaning", &ConflictSide::meaning}});
          });
        }},
       {"items",
        [](json::Writer& o, const ConceptConflict& x) {
          WriteList(o, x.items, [](json::Writer& o2, const ConflictItem& i) {
            WriteFields<ConflictItem>(o2, i,
                                      {{"topic", &ConflictItem::topic},
                                       {"item", &ConflictItem::item},
                                       {"response", &ConflictItem::response},
                                       {"state", &ConflictItem::state}});
          });
        }},
       {"settled", &ConceptConflict::settled}});
}

void WriteCite(json::Writer& w, const CiteView& c) {
  WriteFields<CiteView>(w, c,
                        {{"id", &CiteView::id},
                         {"known", &CiteView::known},
                         {"status", &CiteView::status},
                         {"topic", &CiteView::topic},
                         {"claim", &CiteView::claim}});
}

void WriteRequirement(json::Writer& w, const RequirementView& r) {
  WriteFields<RequirementView>(w, r,
                               {{"id", &RequirementView::id},
                                {"text", &RequirementView::text},
                                {"cites", [](json::Writer& o, const RequirementView& x) {
                                   WriteList(o, x.cites, WriteCite);
                                 }}});
}

void WriteInRef(json::Writer& w, const InRef& r) {
  WriteFields<InRef>(w, r, {{"kind", &InRef::kind}, {"id", &InRef::id}, {"name", &InRef::name}});
}

void WriteCard(json::Writer& w, const MapCard& c) {
  WriteFields<MapCard>(w, c,
                       {{"kind", &MapCard::kind},
                        {"id", &MapCard::id},
                        {"name", &MapCard::name},
                        {"track", &MapCard::track},
                        {"status", &MapCard::status},
                        {"lane", &MapCard::lane},
                        {"areas", &MapCard::areas},
                        {"wide", &MapCard::wide},
                        {"stage", &MapCard::stage},
                        {"stageIndex", &MapCard::stageIndex},
                        {"needsYou", &MapCard::needsYou},
                        {"gatesMet", &MapCard::gatesMet},
                        {"gatesSet", &MapCard::gatesSet},
                        {"reopened", &MapCard::reopened}});
}

void WriteItem(json::Writer& w, const NeedsYouItem& i) {
  WriteFields<NeedsYouItem>(
      w, i,
      {{"kind", &NeedsYouItem::kind},
       {"id", &NeedsYouItem::id},
       {"in", [](json::Writer& o, const NeedsYouItem& x) { WriteInRef(o, x.in); }},
       {"title", &NeedsYouItem::title},
       {"state", &NeedsYouItem::state},
       {"impact", &NeedsYouItem::impact, P::kOmitEmpty},
       {"date", &NeedsYouItem::date, P::kOmitEmpty},
       {"refs", [](json::Writer& o, const NeedsYouItem& x) {
          WriteList(o, x.refs, [](json::Writer& o2, const ItemRef& r) {
            WriteFields<ItemRef>(o2, r, {{"topic", &ItemRef::topic}, {"item", &ItemRef::item}});
          });
        }}});
}

void WritePage(json::Writer& w, const std::optional<StoryPage>& p) {
  if (!p) {
    w.Null();
    return;
  }
  WriteFields<StoryPage>(w, *p,
                         {{"path", &StoryPage::path},
                          {"title", &StoryPage::title},
                          {"cites", &StoryPage::cites},
                          {"concepts", &StoryPage::concepts}});
}

void WriteChapter(json::Writer& w, const StoryChapter& c) {
  WriteFields<StoryChapter>(
      w, c,
      {{"topic", &StoryChapter::topic},
       {"name", &StoryChapter::name},
       {"scope", &StoryChapter::scope},
       {"status", &StoryChapter::status},
       {"written", &StoryChapter::written},
       {"page", [](json::Writer& o, const StoryChapter& x) { WritePage(o, x.page); }},
       {"findings", &StoryChapter::findings},
       {"concepts", &StoryChapter::concepts}});
}

}  // namespace read_views_json_impl

void WriteJSON(json::Writer& w, const WantedView& v) { read_views_json_impl::WriteWanted(w, v); }

void WriteJSON(json::Writer& w, const std::optional<SystemView>& v) {
  if (!v) {
    w.Null();
    return;
  }
  read_views_json_impl::WriteSystem(w, *v);
}

void WriteJSON(json::Writer& w, const StepView& v) {
  WriteFields<StepView>(
      w, v, {{"name", &StepView::name}, {"state", &StepView::state}, {"count", &StepView::count}});
}

void WriteJSON(json::Writer& w, const ScanView& v) {
  WriteFields<ScanView>(w, v,
                        {{"examples",
                          [](json::Writer& o, const ScanView& x) {
                            WriteList(o, x.examples, read_views_json_impl::WriteExample);
                          }},
                         {"skippedBy", &ScanView::skippedBy, Presence::kOmitEmpty},
                         {"skippedOn", &ScanView::skippedOn, Presence::kOmitEmpty}});
}

void WriteJSON(json::Writer& w, const SourcesView& v) {
  WriteFields<SourcesView>(w, v,
                           {{"sources",
                             [](json::Writer& o, const SourcesView& x) {
                               WriteList(o, x.sources, read_views_json_impl::WriteSource);
                             }},
                            {"wanted",
                             [](json::Writer& o, const SourcesView& x) {
                               WriteList(o, x.wanted, read_views_json_impl::WriteWanted);
                             }},
                            {"active", &SourcesView::active}});
}

void WriteJSON(json::Writer& w, const ConceptView& v) { read_views_json_impl::WriteConcept(w, v); }

void WriteJSON(json::Writer& w, const ConceptsAnswer& v) {
  w.BeginObject().Key("concepts");
  WriteList(w, v.concepts, read_views_json_impl::WriteConcept);
  w.Key("conflicts");
  WriteList(w, v.conflicts, read_views_json_impl::WriteConflict);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const SpecSummary& v) {
  WriteFields<SpecSummary>(
      w, v,
      {{"id", [](json::Writer& o, const SpecSummary& x) { o.String(x.spec.ID); }},
       {"title", [](json::Writer& o, const SpecSummary& x) { o.String(x.spec.Title); }},
       {"files", [](json::Writer& o, const SpecSummary& x) { WriteStrings(o, x.spec.Files); }},
       {"name", &SpecSummary::name},
       {"summary", &SpecSummary::summary},
       {"status", &SpecSummary::status},
       {"owner", &SpecSummary::owner},
       {"started", &SpecSummary::started},
       {"areas", &SpecSummary::areas},
       {"stage", &SpecSummary::stage},
       {"stageIndex", &SpecSummary::stageIndex},
       {"topics", &SpecSummary::topics},
       {"userInterface", &SpecSummary::userInterface},
       {"modernization", &SpecSummary::modernization},
       {"requirements", &SpecSummary::requirements},
       {"gates",
        [](json::Writer& o, const SpecSummary& x) { read_views_json_impl::Each(o, x.gates); }},
       {"needsYou", &SpecSummary::needsYou}});
}

void WriteJSON(json::Writer& w, const SpecDetail& v) {
  w.BeginObject().Key("spec");
  WriteJSON(w, v.spec);
  w.Key("requirements");
  WriteList(w, v.requirements, read_views_json_impl::WriteRequirement);
  w.Key("plan");
  WriteJSON(w, v.plan);
  w.Key("tasks");
  WriteJSON(w, v.tasks);
  w.Key("mocks");
  read_views_json_impl::Each(w, v.mocks);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const AreasResult& v) {
  w.BeginObject()
      .Key("file")
      .String("discovery/areas.md")
      .Key("present")
      .Bool(v.present)
      .Key("areas");
  WriteList(w, v.areas, [](json::Writer& o, const Area& a) {
    o.BeginObject().Key("name").String(a.name).Key("description").String(a.description).EndObject();
  });
  w.EndObject();
}

void WriteJSON(json::Writer& w, const ProjectMap& v) {
  w.BeginObject().Key("areas");
  WriteList(w, v.areas, [](json::Writer& o, const MapArea& a) {
    o.BeginObject().Key("name").String(a.name).Key("listed").Bool(a.listed).EndObject();
  });
  w.Key("lanes").BeginArray();
  static constexpr std::pair<const char*, const char*> mapLanes[] = {
      {"discover", "Discover"},
      {"specify", "Specify"},
      {"build", "Build"},
      {"test-and-ship", "Test and ship"}};
  for (const auto& [id, name] : mapLanes) {
    w.BeginObject().Key("id").String(id).Key("name").String(name).EndObject();
  }
  w.EndArray().Key("cards");
  WriteList(w, v.cards, read_views_json_impl::WriteCard);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const NeedsYou& v) {
  w.BeginObject().Key("items");
  WriteList(w, v.items, read_views_json_impl::WriteItem);
  w.Key("counts").BeginObject();
  w.Key("approval").Int(v.counts.approval).Key("clarification").Int(v.counts.clarification);
  w.Key("conflict")
      .Int(v.counts.conflict)
      .Key("gate")
      .Int(v.counts.gate)
      .Key("total")
      .Int(v.counts.total);
  w.EndObject().EndObject();
}

void WriteJSON(json::Writer& w, const Story& v) {
  w.BeginObject().Key("present").Bool(v.present).Key("overview");
  read_views_json_impl::WritePage(w, v.overview);
  w.Key("essence");
  WriteStrings(w, v.essence);
  w.Key("chapters");
  WriteList(w, v.chapters, read_views_json_impl::WriteChapter);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const TopicDetail& v) {
  w.BeginObject().Key("topic");
  WriteJSON(w, v.topic);
  w.Key("where").String(v.where).Key("files");
  WriteList(w, v.files, [](json::Writer& o, const FileState& f) {
    o.BeginObject().Key("name").String(f.name).Key("present").Bool(f.present).EndObject();
  });
  w.Key("findings");
  read_views_json_impl::Each(w, v.findings);
  w.Key("understanding");
  read_views_json_impl::Each(w, v.understanding);
  w.Key("landscape");
  WriteJSON(w, v.landscape);
  w.Key("system");
  WriteJSON(w, v.system);
  w.Key("mocks");
  read_views_json_impl::Each(w, v.mocks);
  w.Key("decisions");
  read_views_json_impl::Each(w, v.decisions);
  w.Key("gates");
  read_views_json_impl::Each(w, v.gates);
  w.Key("concepts");
  WriteStrings(w, v.concepts);
  w.Key("inputs");
  WriteJSON(w, v.inputs);
  w.Key("steps");
  read_views_json_impl::Each(w, v.steps);
  w.Key("scan");
  WriteJSON(w, v.scan);
  w.EndObject();
}

}  // namespace vexa::companion::specify
