// The connectivity summary of a project's services: each service with its status and its
// components, what each component consumes and what it offers and publishes, with the sources
// traced back to the services that own or publish them.
#include <map>

#include "api/json_forms.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/printer/backoffice.h"
#include "internal/printer/ledger.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"

namespace vexa::printer {

namespace cb = pelmo::backoffice::component;

struct ProjectServiceComponentSummary::State {
  struct Service {
    std::string name;
    std::string status;
    bool components_known = false;
    std::vector<cb::Component> components;
  };
  std::vector<Service> services;             // in the order added
  std::map<std::string, size_t> by_name;     // service name -> index
  std::map<std::string, size_t> component_owner;  // component name -> service index

  Service* Add(const kinds::v1alpha1::PelmoService& s) {
    if (by_name.count(s.metadata.name) != 0) return nullptr;
    by_name[s.metadata.name] = services.size();
    services.push_back({s.metadata.name, s.status.summary, false, {}});
    return &services.back();
  }
};

namespace component_summary_detail {

std::string StatusText(const std::string& status) { return status.empty() ? "Unknown Status" : status; }

}  // namespace component_summary_detail

ProjectServiceComponentSummary::ProjectServiceComponentSummary() : state_(std::make_unique<State>()) {}
ProjectServiceComponentSummary::~ProjectServiceComponentSummary() = default;

void ProjectServiceComponentSummary::AddService(const kinds::v1alpha1::PelmoService& service) {
  state_->Add(service);
}

void ProjectServiceComponentSummary::AddServiceComponents(const kinds::v1alpha1::PelmoService& service,
                                                          const std::vector<cb::Component>& components) {
  State::Service* s = state_->Add(service);
  if (s == nullptr) return;
  s->components_known = true;
  s->components = components;
  size_t index = state_->services.size() - 1;
  for (const auto& c : components) state_->component_owner.emplace(c.name(), index);
}

std::string ProjectServiceComponentSummary::Render() const {
  using component_summary_detail::StatusText;
  std::vector<std::string> lines;
  for (const auto& s : state_->services) {
    lines.push_back(Sprintf("Service %s [%s]", s.name, StatusText(s.status)));
    if (!s.components_known) {
      lines.push_back("  (components not known)");
      continue;
    }
    if (s.components.empty()) lines.push_back("  (no components)");
    for (const auto& c : s.components) {
      lines.push_back(Sprintf("  %s %s", componentTypeText(c.type()), c.name()));
      std::vector<std::string> inputs, outputs;
      for (const auto& src : c.message_sources()) {
        switch (src.source_case()) {
          case cb::MessageSource::kComponent: {
            auto owner = state_->component_owner.find(src.component().name());
            if (owner == state_->component_owner.end()) {
              inputs.push_back(Sprintf("component %s of Unknown Service [Unknown Status]", src.component().name()));
            } else {
              const auto& o = state_->services[owner->second];
              inputs.push_back(Sprintf("component %s of %s [%s]", src.component().name(), o.name, StatusText(o.status)));
            }
            break;
          }
          case cb::MessageSource::kTopic: inputs.push_back(Sprintf("topic %s", src.topic().name())); break;
          case cb::MessageSource::kStream: {
            const auto& st = src.stream();
            bool found = false;
            if (auto p = state_->by_name.find(st.service_name()); p != state_->by_name.end()) {
              for (const auto& pc : state_->services[p->second].components) {
                for (const auto& d : pc.message_destinations()) {
                  found = found || (d.has_stream() && d.stream().stream_id() == st.stream_id());
                }
              }
            }
            inputs.push_back(Sprintf("stream %s of %s%s", st.stream_id(), st.service_name(),
                                     found ? "" : " (StreamId Not Found)"));
            break;
          }
          default: break;
        }
      }
      for (const auto& e : c.endpoint_definitions()) {
        if (e.has_http()) outputs.push_back(Sprintf("HTTP (%s): %s", e.http().method(), e.http().path()));
        if (e.has_grpc()) {
          outputs.push_back(Sprintf("gRPC: %s (%s) returns %s", e.grpc().method(), e.grpc().request_type(),
                                    e.grpc().response_type()));
        }
      }
      for (const auto& d : c.message_destinations()) {
        if (d.has_topic()) outputs.push_back(Sprintf("topic %s", d.topic().name()));
        if (d.has_stream()) outputs.push_back(Sprintf("stream %s", d.stream().stream_id()));
      }
      if (!inputs.empty()) {
        lines.push_back("    inputs:");
        for (const auto& i : inputs) lines.push_back("      <- " + i);
      }
      if (!outputs.empty()) {
        lines.push_back("    outputs:");
        for (const auto& o : outputs) lines.push_back("      -> " + o);
      }
    }
  }
  return text::Join(lines, "\n");
}

void ProjectServiceComponentSummary::WriteJson(json::Writer& w) const {
  w.BeginObject().Key("services").BeginArray();
  for (const auto& s : state_->services) {
    w.BeginObject().Key("name").String(s.name).Key("status").String(s.status);
    if (s.components_known) {
      w.Key("components").BeginArray();
      for (const auto& c : s.components) {
        auto text = api::ProtoJson(c, api::JsonLayout::kCompact);
        if (!text.ok()) {
          w.SetError(text.error());
          break;
        }
        w.Raw(*text);
      }
      w.EndArray();
    }
    w.EndObject();
  }
  w.EndArray().EndObject();
}

tmpl::Value ProjectServiceComponentSummary::TemplateValue() const {
  std::vector<tmpl::Value> services;
  for (const auto& s : state_->services) {
    std::vector<tmpl::Value> names;
    for (const auto& c : s.components) names.push_back(tmpl::Value::String(c.name()));
    services.push_back(tmpl::Value::MakeRecord("printer.ServiceSummary",
                                               {{"Name", tmpl::Value::String(s.name)},
                                                {"Status", tmpl::Value::String(s.status)},
                                                {"Components", tmpl::Value::MakeList(std::move(names))}}));
  }
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Services", tmpl::Value::MakeList(std::move(services))}});
}

}  // namespace vexa::printer
