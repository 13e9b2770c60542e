// Text views of a project's deployed resources: a route, the two kinds of secret, a service
// configuration, the stores, the broker and the object storage, each followed by the sync status
// that every resource kept across regions shows; and the tables of data export and import tasks.
#include <ctime>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/printer/formatting.h"
#include "internal/printer/output.h"
#include "internal/printer/resources.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "operators/deployment/api/pelmo/v1alpha1/broker.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"
#include "pelmo/datamanagement/v1alpha/data_management.pb.h"

namespace vexa::printer {

namespace views_resources_detail {

namespace k = kinds::v1alpha1;
namespace mr = kinds::multiregionv1;
namespace dm = pelmo::datamanagement::v1alpha;

std::string Ref(const std::optional<k::SecretKeySelector>& s) { return s ? s->name + "/" + s->key : std::string(); }

// "Mon Jan  2 15:04:05 2006" in UTC, the zone the region reports its times in.
std::string ANSICTime(const UnixTime& t) {
  std::time_t secs = static_cast<std::time_t>(t.seconds);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
  return buf;
}

const k::Condition* FirstCondition(const std::vector<k::Condition>& conditions, std::string_view type) {
  for (const auto& c : conditions) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

}  // namespace views_resources_detail

void printSyncStatus(const TextPrinter& tp, const kinds::multiregionv1::SyncableResource& r) {
  namespace d = views_resources_detail;
  const auto* sync = r.GetResourceSync();
  std::string mode = sync != nullptr && sync->mode == d::mr::kResourceSyncModeRegional ? "Regional" : "Global";
  std::string updater;
  const auto& annotations = r.GetAnnotations();
  if (auto it = annotations.find(d::k::SyncUpdatedByAnnotation()); it != annotations.end()) updater = it->second;
  const auto* status = r.GetResourceSyncStatus();
  if (status == nullptr && mode == "Global" && updater.empty()) return;
  tp.Write("\nSync Status:\n");
  tp.Printf("\tMode: \t%s\n", mode);
  if (!updater.empty()) tp.Printf("\tUpdated By: \t%s\n", updater);
  if (status == nullptr) return;
  tp.Write("\tRegions:\n");
  for (const auto& region : status->regions) {
    tp.Printf("\t\tRegion: \t%s\n", region.name);
    if (region.last_sync_status) {
      tp.Write("\t\tStatus: \tSynced\n");
    } else {
      tp.Printf("\t\tStatus: \t%s\n", region.reason);
    }
    if (!region.detail.empty()) tp.Printf("\t\tDetail: \t%s\n", region.detail);
  }
}

namespace views_resources_detail {

Result<void> printPelmoBroker(const TextPrinter& tp, const k::PelmoBroker& b) {
  TabWriter tw = tp.newTabWriter();
  (void)tw.Printf("Type:\t%s\t\n", b.spec.type);
  (void)tw.Printf("Description:\t%s\t\n", truncateText(b.spec.description, 60));
  if (!b.status.auth_method.empty()) (void)tw.Printf("Auth Method:\t%s\t\n", b.status.auth_method);
  if (const auto* c = FirstCondition(b.status.conditions, "BrokerConfigValid")) {
    (void)tw.Printf("Valid:\t%s\t\n", c->status);
    if (!c->message.empty()) (void)tw.Printf("Message:\t%s\t\n", c->message);
  }
  if (!b.status.gcp_project_id.empty()) (void)tw.Printf("GCP Project ID:\t%s\t\n", b.status.gcp_project_id);
  if (const auto& g = b.spec.google_pub_sub) {
    if (g->workload_identity) {
      (void)tw.Write("Authentication:\tworkload-identity\t\n");
    } else if (g->gcp_key_secret) {
      (void)tw.Write("Authentication:\tsecret\t\n");
      (void)tw.Printf("GCP Key Secret:\t%s\t\n", Ref(g->gcp_key_secret));
    }
    if (!g->gcp_project_id.empty()) (void)tw.Printf("GCP Project ID (override):\t%s\t\n", g->gcp_project_id);
  }
  if (const auto& kc = b.spec.kafka) {
    (void)tw.Printf("Auth Mechanism:\t%s\t\n", kc->auth_mechanism);
    (void)tw.Printf("Bootstrap servers:\t%s\t\n", text::Join(kc->servers, ","));
    (void)tw.Printf("Username:\t%s\t\n", kc->username);
    if (kc->password_secret) (void)tw.Printf("Password Secret:\t%s\t\n", Ref(kc->password_secret));
    if (kc->ca_cert_secret) (void)tw.Printf("CA Cert Secret:\t%s\t\n", Ref(kc->ca_cert_secret));
  }
  if (const auto& e = b.spec.azure_event_hubs) {
    if (e->workload_identity) {
      (void)tw.Write("Authentication:\tworkload-identity\t\n");
      (void)tw.Printf("FQNS:\t%s\t\n", e->workload_identity->fully_qualified_namespace);
    } else if (e->connection_string_secret) {
      (void)tw.Write("Authentication:\tsecret\t\n");
      (void)tw.Printf("Connection String Secret:\t%s\t\n", Ref(e->connection_string_secret));
    }
    if (e->checkpoint_store_sas_token_secret) {
      (void)tw.Printf("Checkpoint Store SAS Token Secret:\t%s\t\n", Ref(e->checkpoint_store_sas_token_secret));
    }
    (void)tw.Printf("Checkpoint Store Endpoint:\t%s\t\n", e->checkpoint_store_endpoint);
    (void)tw.Printf("Checkpoint Store Container Name:\t%s\t\n", e->checkpoint_store_container_name);
  }
  (void)tw.Flush();
  printSyncStatus(tp, b);
  return Ok();
}

Result<void> printPelmoObjectStorage(const TextPrinter& tp, const k::PelmoObjectStorage& o) {
  TabWriter tw = tp.newTabWriter();
  if (const auto* c = FirstCondition(o.status.conditions, "ObjectStorageConfigValid")) {
    (void)tw.Printf("Valid:\t%s\t\n", c->status);
    if (!c->reason.empty() && c->status != "True") (void)tw.Printf("Reason:\t%s\t\n", c->reason);
    if (!c->message.empty()) (void)tw.Printf("Message:\t%s\t\n", c->message);
  }
  if (!o.status.config_secret_name.empty()) (void)tw.Printf("Config Secret:\t%s\t\n", o.status.config_secret_name);
  if (!o.status.config_hash.empty()) (void)tw.Printf("Config Hash:\t%s\t\n", truncateText(o.status.config_hash, 16));
  (void)tw.Printf("Buckets:\t%d\t\n", o.spec.buckets.size());
  (void)tw.Flush();
  if (!o.spec.buckets.empty()) {
    TabWriter rows = tp.newTabWriter();
    (void)rows.Write("NAME\tPROVIDER\tBUCKET\tREGION\tCREDENTIALS\t\n");
    for (const auto& b : o.spec.buckets) {
      (void)rows.Printf("%s\t%s\t%s\t%s\t%s\t\n", b.name, b.provider, b.bucket, b.region.empty() ? "-" : b.region,
                  b.credentials ? b.credentials->type : std::string("-"));
    }
    (void)rows.Flush();
  }
  printSyncStatus(tp, o);
  return Ok();
}

// The keys of a secret, never its values; the keys come sorted.
Result<void> printPelmoSecret(const TextPrinter& tp, const k::PelmoSecret& s) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Printf("NAME: %v\nKEYS:\n\t", s.metadata.name));
  for (const auto& [key, value] : s.spec.data) VEXA_CHECK(tw.Printf("%s\n\t", key));
  // The view ends on the indentation of one more, empty key line and no line break. A line
  // that holds only its indenting tab is not laid out as part of the column, so an empty cell
  // after it keeps it there.
  VEXA_CHECK(tw.Write("\t"));
  return tw.Flush();
}

template <class T>
Result<void> printObjects(const TextPrinter& tp, const std::vector<T>& objects) {
  tp.Write("\nObjects:");
  std::vector<T> copy = objects;
  return printText(tp, Output::List(copy));
}

Result<void> printExternalSecret(const TextPrinter& tp, const k::ExternalSecret& e) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Printf("Name: \t%v\n", e.metadata.name));
  bool any = false;
  if (const auto& a = e.spec.azure) {
    any = true;
    VEXA_CHECK(tw.Write("Type: \tAzure Key Vault\n"));
    VEXA_CHECK(tw.Printf("Vault Name: \t%s\n", a->key_vault_name));
    VEXA_CHECK(tw.Printf("Tenant ID: \t%s\n", a->tenant_id));
    VEXA_CHECK(tw.Printf("Client ID: \t%s\n", a->client_id));
    if (!a->cloud_name.empty()) VEXA_CHECK(tw.Printf("Cloud Name: \t%s\n", a->cloud_name));
    VEXA_CHECK(tw.Flush());
    VEXA_CHECK(printObjects(tp, a->objects));
  }
  if (const auto& a = e.spec.aws) {
    any = true;
    VEXA_CHECK(tw.Write("Type: \tAWS Secrets\n"));
    VEXA_CHECK(tw.Flush());
    VEXA_CHECK(printObjects(tp, a->objects));
  }
  if (const auto& g = e.spec.gcp) {
    any = true;
    VEXA_CHECK(tw.Write("Type: \tGCP Secret Manager\n"));
    VEXA_CHECK(tw.Printf("Project ID: \t%s\n", g->project_id));
    if (!g->location.empty()) VEXA_CHECK(tw.Printf("Location: \t%s\n", g->location));
    VEXA_CHECK(tw.Flush());
    VEXA_CHECK(printObjects(tp, g->objects));
  }
  if (!any) VEXA_CHECK(tw.Flush());
  tp.Write("\n");
  printSyncStatus(tp, e);
  return Ok();
}

Result<void> printPelmoServiceConfig(const TextPrinter& tp, const k::PelmoServiceConfig& c) {
  tp.Printf("Name:    %s\n", c.metadata.name);
  tp.Printf("Config:\n%s\n", c.spec.config);
  return Ok();
}

Result<void> printPelmoStoreList(const TextPrinter& tp, const std::vector<k::PelmoStore>& stores) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("NAME\tSTATUS\tMESSAGE\t"));
  for (const auto& s : stores) {
    std::string message = s.status.conditions.empty() ? std::string() : text::ToLower(s.status.conditions.front().message);
    VEXA_CHECK(tw.Printf("%v\t%v\t%v\n\n", truncateText(s.metadata.name, 60), text::ToLower(s.status.summary), message));
  }
  return tw.Flush();
}

Result<void> printPelmoRoute(const TextPrinter& tp, const k::PelmoRoute& r) {
  tp.Printf("PelmoRoute: \t%s\n", r.metadata.name);
  tp.Printf("Host: \t\t%s\n", r.spec.host);
  if (r.spec.tls) {
    if (r.spec.tls->server_certificate) tp.Printf("TLS certificate:\t%s\n", r.spec.tls->server_certificate->name);
    if (r.spec.tls->client_validation_ca) tp.Printf("Client CA: \t%s\n", r.spec.tls->client_validation_ca->name);
  }
  if (const auto& v = r.spec.validation) {
    tp.Write("\nValidation:\n");
    if (v->client_certificate) {
      tp.Write("\tAllow client certificate subjects:\n");
      for (const auto& m : v->client_certificate->subject_matches) {
        if (!m.exact.empty()) {
          tp.Printf("\t\tExact:  %s\n", m.exact);
        } else if (!m.has_prefix.empty()) {
          tp.Printf("\t\tPrefix: %s\n", m.has_prefix);
        } else if (!m.has_suffix.empty()) {
          tp.Printf("\t\tSuffix: %s\n", m.has_suffix);
        } else if (!m.regex.empty()) {
          tp.Printf("\t\tRegex:  %s\n", m.regex);
        }
      }
    }
    if (v->http_basic) {
      tp.Write("\tHTTP Basic:\n");
      tp.Printf("\t\tRealm: %s\n", v->http_basic->realm);
      // User names only: the password hashes stay on the platform.
      if (!v->http_basic->password_hashes.empty()) {
        std::vector<std::string> users;
        for (const auto& [user, hash] : v->http_basic->password_hashes) users.push_back(user);
        tp.Printf("\t\tUsers: %s\n", text::Join(users, ","));
      }
    }
  }
  if (const auto& cors = r.spec.cors_policy) {
    tp.Printf("Allow CORS origins: \t%s\n", text::Join(cors->allow_origins, ","));
    tp.Printf("Allow CORS methods: \t%s\n", text::Join(cors->allow_methods, ","));
  }
  tp.Write("\nPaths:\n");
  TabWriter tw = tp.newTabWriter();
  for (const auto& p : r.spec.routes) {
    VEXA_CHECK(tw.Printf("      \t%s\t%s\t\n", p.prefix, p.route ? p.route->service : std::string()));
  }
  VEXA_CHECK(tw.Flush());
  tp.Write("\nStatus:\n");
  for (const auto& c : r.status.conditions) {
    tp.Printf("\t%s: %s\n", c.type, c.status);
    tp.Printf("\t\tLast Transition: \t%s\n", c.last_transition_time ? ANSICTime(*c.last_transition_time) : std::string());
    if (c.status != "True") {
      tp.Printf("\t\tReason: \t%s\n", c.reason);
      tp.Printf("\t\tMessage: \t%s\n", c.message);
    }
  }
  printSyncStatus(tp, r);
  return Ok();
}

std::string TaskStatusWord(const dm::Task& t) {
  std::string name = dm::TaskStatus_Name(t.progress().current_status());
  if (name.empty()) return Sprintf("%d", static_cast<int>(t.progress().current_status()));
  return name.starts_with("TASK_STATUS_") ? name.substr(12) : name;
}

// Segment k of a task's name split into at most six parts, the last holding any further slashes.
std::string TaskSegment(const std::string& name, std::size_t k) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 5) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) break;
    parts.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  parts.push_back(name.substr(start));
  return k < parts.size() ? parts[k] : std::string();
}

Result<void> printTasks(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("SERVICE\tID\tCREATED\tSTATUS\tOPERATIONS\tCURRENT OPERATION\tPROGRESS\tLAST UPDATE\t\n"));
  for (const auto* m : v.messages()) {
    const auto& t = *static_cast<const dm::Task*>(m);
    const auto& p = t.progress();
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%d/%d\t%s\t%d%%\t%s\t\n", TaskSegment(t.name(), 3), TaskSegment(t.name(), 5),
                         formatAge(t.has_created() ? &t.created() : nullptr), TaskStatusWord(t),
                         p.current_task_number(), p.total_tasks(), p.current_task_name(),
                         p.estimate_percent_complete(), formatAge(t.has_updated() ? &t.updated() : nullptr)));
  }
  return tw.Flush();
}

Result<void> printTask(const TextPrinter& tp, const dm::Task& t) {
  TabWriter tw = tp.newTabWriter();
  const auto& p = t.progress();
  VEXA_CHECK(tw.Printf("Id:\t%s\t\n", t.name()));
  VEXA_CHECK(tw.Printf("Status:\t%s\t\n", TaskStatusWord(t)));
  VEXA_CHECK(tw.Printf("Total operations:\t%d\t\n", p.total_tasks()));
  VEXA_CHECK(tw.Printf("Current operation no:\t%d\t\n", p.current_task_number()));
  VEXA_CHECK(tw.Printf("Current operation:\t%s\t\n", p.current_task_name()));
  VEXA_CHECK(tw.Printf("Estimate complete:\t%d%%\t\n", p.estimate_percent_complete()));
  VEXA_CHECK(tw.Printf("Last error:\t%s\t\n", p.last_error()));
  return tw.Flush();
}

}  // namespace views_resources_detail

void RegisterResourceViews() {
  namespace d = views_resources_detail;
  namespace k = kinds::v1alpha1;
  registerTextView(RecordTraits<k::PelmoBroker>::TypeName(), [](const TextPrinter& tp, const Output& v) {
    return d::printPelmoBroker(tp, *v.record<k::PelmoBroker>());
  });
  registerTextView(RecordTraits<k::PelmoObjectStorage>::TypeName(), [](const TextPrinter& tp, const Output& v) {
    return d::printPelmoObjectStorage(tp, *v.record<k::PelmoObjectStorage>());
  });
  registerTextView(RecordTraits<k::PelmoSecret>::TypeName(), [](const TextPrinter& tp, const Output& v) {
    return d::printPelmoSecret(tp, *v.record<k::PelmoSecret>());
  });
  registerTextView(RecordTraits<k::ExternalSecret>::TypeName(), [](const TextPrinter& tp, const Output& v) {
    return d::printExternalSecret(tp, *v.record<k::ExternalSecret>());
  });
  registerTextView(RecordTraits<k::PelmoServiceConfig>::TypeName(), [](const TextPrinter& tp, const Output& v) {
    return d::printPelmoServiceConfig(tp, *v.record<k::PelmoServiceConfig>());
  });
  registerTextView(RecordTraits<k::PelmoRoute>::TypeName(), [](const TextPrinter& tp, const Output& v) {
    return d::printPelmoRoute(tp, *v.record<k::PelmoRoute>());
  });
  registerTextView("[]" + RecordTraits<k::PelmoStore>::TypeName(), [](const TextPrinter& tp, const Output& v) {
    return d::printPelmoStoreList(tp, *v.records<k::PelmoStore>());
  });
  registerTextView(MessageListKey<d::dm::Task>(), d::printTasks);
  registerTextView(MessageKey<d::dm::Task>(), [](const TextPrinter& tp, const Output& v) {
    return d::printTask(tp, static_cast<const d::dm::Task&>(v.message()));
  });
}

}  // namespace vexa::printer
