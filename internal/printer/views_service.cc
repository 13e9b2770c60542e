// The text view of one service with its containers, replication, identity, sync block, routes
// and instances, and the short durations it shows.
#include <algorithm>
#include <ctime>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/printer/formatting.h"
#include "internal/printer/output.h"
#include "internal/printer/resources.h"
#include "internal/printer/text_views.h"

namespace vexa::printer {

namespace views_service_detail {

namespace k = kinds::v1alpha1;

// Time as the API machinery writes it by default: "2006-01-02 15:04:05.5 +0000 UTC", the fraction
// of a second to its last non-zero digit. Times arrive from the region in UTC.
std::string DefaultTime(const std::optional<UnixTime>& t) {
  if (!t) return "0001-01-01 00:00:00 +0000 UTC";
  std::time_t secs = static_cast<std::time_t>(t->seconds);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = buf;
  if (t->nanos != 0) {
    std::string frac = std::to_string(1000000000LL + t->nanos).substr(1);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " +0000 UTC";
}

void WriteTime(json::Writer& w, const std::optional<UnixTime>& t) {
  if (!t) {
    w.Null();
  } else {
    w.String(FormatRFC3339(*t));
  }
}

void WriteReasoned(json::Writer& w, std::string_view key, const ContainerState::Reasoned& r) {
  w.Key(key).BeginObject();
  if (!r.reason.empty()) w.Key("reason").String(r.reason);
  if (!r.message.empty()) w.Key("message").String(r.message);
  w.EndObject();
}

Result<void> printServiceStatus(const TextPrinter& tp, const std::vector<ServiceState>& states) {
  if (states.empty()) return Ok();
  tp.Write("Container status:\n\n");
  const Sink& sink = tp.writer();
  TabWriter tw(
      [&sink](std::string_view text) -> Result<void> {
        sink(text);
        return Ok();
      },
      TabWriterOptions{.min_width = 0, .tab_width = 0, .padding = 2, .pad_char = ' '});
  for (const auto& s : states) {
    VEXA_CHECK(tw.Printf("Deployed: \t%v\n", DefaultTime(s.Deployed)));
    if (const auto& c = s.ContainerState) {
      if (c->waiting) {
        VEXA_CHECK(tw.Write("Status:\tWaiting\n"));
        VEXA_CHECK(tw.Printf("Reason:\t%v\n", c->waiting->reason));
        VEXA_CHECK(tw.Printf("Message:\t%v\n", c->waiting->message));
      } else if (c->terminated) {
        VEXA_CHECK(tw.Write("Status:\tTerminated\n"));
        VEXA_CHECK(tw.Printf("Reason:\t%v\n", c->terminated->reason));
        VEXA_CHECK(tw.Printf("Message:\t%v\n", c->terminated->message));
      } else if (c->runningStartedAt) {
        VEXA_CHECK(tw.Printf("Started at:\t%v\n", DefaultTime(c->runningStartedAt)));
        VEXA_CHECK(tw.Write("Status:\tRunning\n"));
      }
    }
    VEXA_CHECK(tw.Printf("InstanceID: \t%v\n\n", s.InstanceID));
  }
  return tw.Flush();
}

Result<void> printPelmoServiceDetails(const TextPrinter& tp, const ServiceDetails& d) {
  const k::PelmoService& svc = d.Service;
  tp.Printf("Service: \t%v\n", svc.metadata.name);
  tp.Printf("Created: \t%v\n", svc.metadata.creation_timestamp
                                   ? formatTime(std::chrono::system_clock::time_point(
                                         std::chrono::seconds(svc.metadata.creation_timestamp->seconds)))
                                   : std::string());
  tp.Printf("Generation: \t%v\n", svc.metadata.generation);
  std::string status = svc.status.summary;
  if (svc.spec.soft_deleted) {
    auto since = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now() -
        std::chrono::system_clock::time_point(std::chrono::seconds(svc.spec.soft_deleted->seconds)));
    status = Sprintf("Deleted %s ago", HumanDuration(since));
  } else if (svc.spec.paused) {
    status = "Paused";
  }
  tp.Printf("Status: \t%v\n", status);
  if (!d.RuntimeName.empty()) {
    if (d.RuntimeVersion.empty()) {
      tp.Printf("Runtime: \t%v\n", d.RuntimeName);
    } else {
      tp.Printf("Runtime: \t%v:%v\n", d.RuntimeName, d.RuntimeVersion);
    }
    if (!d.SdkVersion.empty()) tp.Printf("SDK version: \t%v\n", d.SdkVersion);
    if (!d.JvmVersion.empty()) tp.Printf("JVM version: \t%v\n", d.JvmVersion);
  }
  for (const auto& c : svc.spec.containers) {
    tp.Printf("Image: \t\t%v\n", c.image);
    if (!svc.status.mapped_image.empty() && svc.status.mapped_image != c.image) {
      tp.Printf("Mapped image: \t%s\n", svc.status.mapped_image);
    }
    tp.Write("Env variables:\n");
    std::vector<const k::PelmoEnvVar*> env;
    for (const auto& e : c.env) env.push_back(&e);
    std::stable_sort(env.begin(), env.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
    for (const auto* e : env) {
      if (e->value_from && e->value_from->secret_key_ref) {
        // The secret is named, never read.
        tp.Printf("\t\t%v=SECRET<<%v/%v>>\n", e->name, e->value_from->secret_key_ref->name,
                  e->value_from->secret_key_ref->key);
      } else {
        tp.Printf("\t\t%v=%v\n", e->name, e->value);
      }
    }
    tp.Write("\n");
  }
  if (svc.spec.store_config && svc.spec.store_config->store) {
    tp.Printf("Store: \t\t%v\n", svc.spec.store_config->store->name);
  }
  if (const auto& r = svc.spec.replication) {
    tp.Write("Replication:\n");
    tp.Printf("\t\tMode:\t%s\n", r->mode);
    if (r->mode == "replicated-read") {
      tp.Printf("\t\tPrimary selection mode:\t%s\n",
                r->replicated_read ? r->replicated_read->primary_selection_mode : std::string("pinned-region"));
    }
  }
  if (const auto& w = svc.spec.workload_identity) {
    if (w->aws) tp.Printf("AWS Workload Identity Role ARN:\t%s\n", w->aws->role_arn);
    if (w->gcp) tp.Printf("GCP Workload Identity Service Account:\t%s\n", w->gcp->gcp_service_account);
  }
  printSyncStatus(tp, svc);
  if (!d.Routes.empty()) {
    tp.Write("\nRoutes:\n");
    std::vector<k::PelmoRoute> routes = d.Routes;
    VEXA_CHECK(printText(tp, Output::List(routes)));
  }
  return printServiceStatus(tp, d.State);
}

}  // namespace views_service_detail

std::string HumanDuration(std::chrono::seconds d) {
  int64_t s = d.count();
  if (s < -1) return "<invalid>";
  if (s < 0) return "0s";
  if (s < 120) return Sprintf("%ds", s);
  int64_t m = s / 60;
  if (m < 10) {
    int64_t rest = s % 60;
    return rest == 0 ? Sprintf("%dm", m) : Sprintf("%dm%ds", m, rest);
  }
  if (m < 180) return Sprintf("%dm", m);
  int64_t h = m / 60;
  if (h < 8) {
    int64_t rest = m % 60;
    return rest == 0 ? Sprintf("%dh", h) : Sprintf("%dh%dm", h, rest);
  }
  if (h < 48) return Sprintf("%dh", h);
  if (h < 24 * 8) {
    int64_t rest = h % 24;
    return rest == 0 ? Sprintf("%dd", h / 24) : Sprintf("%dd%dh", h / 24, rest);
  }
  if (h < 17520) return Sprintf("%dd", h / 24);
  int64_t days = h / 24;
  if (h < 24 * 365 * 8) {
    int64_t rest = days % 365;
    return rest == 0 ? Sprintf("%dy", days / 365) : Sprintf("%dy%dd", days / 365, rest);
  }
  return Sprintf("%dy", days / 365);
}

void ServiceState::WriteJson(json::Writer& w) const {
  namespace d = views_service_detail;
  w.BeginObject().Key("deployedAt");
  d::WriteTime(w, Deployed);
  if (ContainerState) {
    w.Key("containerStates").BeginObject();
    if (ContainerState->waiting) d::WriteReasoned(w, "waiting", *ContainerState->waiting);
    if (ContainerState->runningStartedAt) {
      w.Key("running").BeginObject().Key("startedAt").String(FormatRFC3339(*ContainerState->runningStartedAt)).EndObject();
    }
    if (ContainerState->terminated) d::WriteReasoned(w, "terminated", *ContainerState->terminated);
    w.EndObject();
  }
  if (!InstanceID.empty()) w.Key("instanceID").String(InstanceID);
  w.EndObject();
}

tmpl::Value ServiceState::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName),
                                 {{"Deployed", tmpl::Value::String(Deployed ? FormatRFC3339(*Deployed) : "")},
                                  {"InstanceID", tmpl::Value::String(InstanceID)}});
}

void ServiceDetails::WriteJson(json::Writer& w) const {
  w.BeginObject().Key("service");
  kinds::multiregionv1::WriteJSON(w, Service);
  if (!RuntimeName.empty()) w.Key("runtimeName").String(RuntimeName);
  if (!RuntimeVersion.empty()) w.Key("runtimeVersion").String(RuntimeVersion);
  if (!SdkVersion.empty()) w.Key("sdkVersion").String(SdkVersion);
  if (!JvmVersion.empty()) w.Key("jvmVersion").String(JvmVersion);
  if (!Routes.empty()) {
    w.Key("routes").BeginArray();
    for (const auto& r : Routes) kinds::multiregionv1::WriteJSON(w, r);
    w.EndArray();
  }
  if (!State.empty()) {
    w.Key("state").BeginArray();
    for (const auto& s : State) s.WriteJson(w);
    w.EndArray();
  }
  w.EndObject();
}

tmpl::Value ServiceDetails::TemplateValue() const {
  std::vector<tmpl::Value> states;
  for (const auto& s : State) states.push_back(s.TemplateValue());
  return tmpl::Value::MakeRecord(std::string(kTypeName),
                                 {{"Service", RecordTraits<kinds::v1alpha1::PelmoService>::TemplateValue(Service)},
                                  {"RuntimeName", tmpl::Value::String(RuntimeName)},
                                  {"RuntimeVersion", tmpl::Value::String(RuntimeVersion)},
                                  {"SdkVersion", tmpl::Value::String(SdkVersion)},
                                  {"JvmVersion", tmpl::Value::String(JvmVersion)},
                                  {"State", tmpl::Value::MakeList(std::move(states))}});
}

void RegisterServiceViews() {
  registerTextView(std::string(ServiceDetails::kTypeName), [](const TextPrinter& tp, const Output& v) {
    return views_service_detail::printPelmoServiceDetails(tp, *v.record<ServiceDetails>());
  });
  registerTextView("[]" + std::string(ServiceState::kTypeName), [](const TextPrinter& tp, const Output& v) {
    return views_service_detail::printServiceStatus(tp, *v.records<ServiceState>());
  });
}

}  // namespace vexa::printer
