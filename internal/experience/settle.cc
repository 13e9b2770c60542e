// Settling an idea's experience questions: the answer is written into the question's own
// entry of the parsed record and the whole document written back, so that comments, key
// order and every other entry stay as the person wrote them.
#include <filesystem>
#include <string>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/experience/experience.h"
#include "internal/experience/kit.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/emit.h"

namespace vexa::experience {

namespace {

constexpr int kMaxHistory = 20;

std::string mappingKey(const yaml::Node& key) {
  auto k = key.Resolve();
  return k ? k.value() : std::string();
}

// The text to record for a question; trims the settlement in place.
Result<std::string> answerText(Settlement& s, const Question& q) {
  s.answer = std::string(text::TrimSpace(s.answer));
  s.by = std::string(text::TrimSpace(s.by));
  s.proposed = std::string(text::TrimSpace(s.proposed));
  std::string out;
  if (s.use_recommendation) {
    if (!s.answer.empty()) return Refusal(Reason::kInvalid, "give an answer or useRecommendation, not both");
    if (q.recommended.empty()) return Refusal(Reason::kInvalid, Sprintf("%s has no recommendation to use", q.id));
    out = q.recommended;
  } else {
    if (s.answer.empty()) return Refusal(Reason::kInvalid, "give an answer or useRecommendation");
    out = s.answer;
  }
  if (auto ok = settlement(out, s.by, s.date, s.proposed); !ok.ok()) {
    return Refusal(Reason::kInvalid, ok.error().message());
  }
  return out;
}

yaml::Node strScalar(const std::string& s) { return yaml::Node::Scalar(s, std::string(yaml::kStrTag)); }

// Adds the former settlement at the end of the question's history, keeping the newest 20.
yaml::Node appendHistory(yaml::Node& question, const std::string& answer, const std::string& by,
                         const std::string& date, const std::string& proposed) {
  yaml::Node entry = yaml::Map();
  entry.Set("answer", strScalar(answer));
  entry.Set("by", strScalar(by));
  entry.Set("date", strScalar(date));
  if (!proposed.empty()) entry.Set("proposed", strScalar(proposed));
  yaml::Node seq;
  auto& content = question.mutable_content();
  for (size_t i = 0; i + 1 < content.size(); i += 2) {
    if (mappingKey(content[i]) != "history") continue;
    yaml::Node value = content[i + 1].Resolve();
    if (!value || (value.IsScalar() && value.IsNull())) {
      // The new list takes the place, and the comments, of the empty value.
      yaml::Node fresh = yaml::Seq();
      fresh.SetHeadComment(content[i + 1].HeadComment());
      fresh.SetLineComment(content[i + 1].LineComment());
      fresh.SetFootComment(content[i + 1].FootComment());
      content[i + 1] = fresh;
      value = fresh;
    }
    seq = value;
    break;
  }
  if (!seq) {
    seq = yaml::Seq();
    content.push_back(strScalar("history"));
    content.push_back(seq);
  }
  seq.SetFlow(false);
  seq.Append(entry);
  auto& items = seq.mutable_content();
  if (items.size() > static_cast<size_t>(kMaxHistory)) {
    items.erase(items.begin(), items.end() - kMaxHistory);
  }
  return seq;
}

}  // namespace

void setText(yaml::Node& mapping, std::string_view key, const std::string& value) {
  for (size_t i = 0; i < mapping.size(); ++i) {
    if (mappingKey(mapping.KeyAt(i)) != key) continue;
    yaml::Node v = mapping.ValueAt(i);
    v.BecomeScalar(value);
    return;
  }
  auto& content = mapping.mutable_content();
  content.push_back(strScalar(std::string(key)));
  content.push_back(strScalar(value));
}

Result<std::string> resolvedPath(const std::string& folder, std::string_view rel) {
  VEXA_TRY(std::string root, fsutil::ResolveLinks(folder));
  return (std::filesystem::path(root) / std::filesystem::path(rel)).string();
}

Result<QuestionView> Settle(const std::string& project, const Policy& policy, std::string_view topic,
                            std::string_view id, Settlement s) {
  if (!ValidTopic(topic)) return Refusal(Reason::kNoQuestion, Sprintf("no topic %q", topic));
  VEXA_TRY(IdeaRead read, readIdea(project, topic));
  const std::string rel = IdeaFile(topic);
  Question* q = nullptr;
  for (auto& candidate : read.record.questions) {
    if (candidate.id == id) {
      q = &candidate;
      break;
    }
  }
  if (q == nullptr) return Refusal(Reason::kNoQuestion, Sprintf("no question %s in %s", id, rel));
  VEXA_TRY(std::string answer, answerText(s, *q));
  if (!s.proposed.empty()) {
    VEXA_TRY(Standard standard, Load(project, policy));
    auto rule = standard.Find(s.proposed);
    if (!rule || rule->set_by != kProject) {
      return Refusal(Reason::kInvalid, Sprintf("proposed %s is not a rule of the project's standard", s.proposed));
    }
  }
  std::vector<Settled> history = q->history;
  if (!q->answer.empty()) {
    yaml::Node seq = appendHistory(q->node, q->answer, q->by, q->date, q->proposed);
    Source fresh;
    fresh.origin = std::string(kIdea);
    auto reread = parseHistory(fresh, "", seq);
    history = reread.ok() ? std::move(*reread) : std::vector<Settled>{};
  }
  setText(q->node, "answer", answer);
  setText(q->node, "by", s.by);
  setText(q->node, "date", s.date);
  if (!s.proposed.empty()) {
    setText(q->node, "proposed", s.proposed);
  } else {
    q->node.Remove("proposed");
  }
  VEXA_TRY(std::string out, yaml::EmitDocument(*read.document, {.indent = 2, .indent_sequences = true}));
  if (out.size() > kIdeaBound) {
    return Refusal(Reason::kLimit, Sprintf("%s would be larger than %d bytes", rel, kIdeaBound));
  }
  auto path = resolvedPath(project, rel);
  if (!path.ok()) return SourceError(kIdea, path.error());
  if (auto w = fsutil::WriteAtomic(*path, out, 0644); !w.ok()) return SourceError(kIdea, w.error());

  QuestionView v = viewOf(*q);
  v.settled = Settled{answer, s.by, s.date, s.proposed.empty() ? std::nullopt : std::optional(s.proposed)};
  v.history = std::move(history);
  return v;
}

Result<std::string> OpenQuestion(const std::string& project, std::string_view topic, std::string_view id) {
  if (!ValidTopic(topic)) return Refusal(Reason::kNoQuestion, Sprintf("no topic %q", topic));
  VEXA_TRY(IdeaRead read, readIdea(project, topic));
  const std::string rel = IdeaFile(topic);
  for (const auto& q : read.record.questions) {
    if (q.id != id) continue;
    if (q.answer.empty()) return q.question;
    return Refusal(Reason::kInvalid, Sprintf("%s in %s is settled", id, rel));
  }
  return Refusal(Reason::kNoQuestion, Sprintf("no question %s in %s", id, rel));
}

}  // namespace vexa::experience
