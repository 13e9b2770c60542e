// `vexa projects config {get,set,unset} object-storage`: the named buckets through which a
// project's services reach object storage, one configuration per region. Buckets are checked
// by the descriptor's rules before any region is asked, and a configuration never loses its
// last bucket through these commands.
#include <fstream>

#include "internal/base/format.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/resource_opts.h"
#include "internal/descriptor/convert.h"
#include "internal/descriptor/validate.h"
#include "internal/fsutil/fsutil.h"
#include "internal/printer/printer.h"
#include "internal/projectscmd/parts.h"

namespace vexa::projectscmd {

namespace k = kinds::v1alpha1;
namespace d = descriptor;
using client::region::IsNotFound;

namespace object_storage_detail {

// Writes `buckets` as the region's configuration: a new one (regional when --region was given)
// or the existing one with its bucket list replaced.
Result<bool> writeBuckets(command::singleRegionResourceOpts& o, const K8s& k8s,
                          const std::function<Result<std::vector<k::BucketConfig>>(const k::PelmoObjectStorage*)>& make) {
  auto existing = k8s.GetPelmoObjectStorage("default");
  if (!existing.ok() && !IsNotFound(existing.error())) return existing.error();
  if (!existing.ok()) {
    k::PelmoObjectStorage s;
    s.metadata.name = "default";
    s.metadata.namespace_ = k8s.Namespace();
    VEXA_TRY(s.spec.buckets, make(nullptr));
    o.initResourceSync(&s);
    VEXA_CHECK(k8s.CreatePelmoObjectStorage(s));
    return true;
  }
  VEXA_TRY(existing->spec.buckets, make(&*existing));
  VEXA_CHECK(o.validateAndUpdateResourceSync(&*existing));
  VEXA_CHECK(k8s.UpdatePelmoObjectStorage(*existing));
  return false;
}

Result<void> setObjectStorageFromFile(command::singleRegionResourceOpts& o, const K8s& k8s, const std::string& path) {
  auto data = fsutil::ReadFile(path);
  if (!data.ok()) return Errorf("reading %s: %w", path, data.error());
  auto docs = d::Parse(*data);
  if (!docs.ok()) return Errorf("parsing %s: %w", path, docs.error());
  const d::Document* found = nullptr;
  for (const d::Document& doc : *docs) {
    if (doc.resource != d::kObjectStorage) continue;
    if (found != nullptr) return Errorf("%s contains more than one ObjectStorage document", path);
    found = &doc;
  }
  if (found == nullptr) return Errorf("%s does not contain an ObjectStorage document", path);
  VEXA_CHECK(d::Validate({*found}));
  VEXA_TRY(k::PelmoObjectStorageSpec spec, d::ObjectStorageToCRDSpec(*found->As<d::ObjectStorageSpec>()));
  VEXA_CHECK(writeBuckets(o, k8s, [&](const k::PelmoObjectStorage*) { return Result<std::vector<k::BucketConfig>>(spec.buckets); }));
  VEXA_TRY(auto print, o.env().Print());
  print->Infof("Object storage configuration set.");
  return Ok();
}

struct setObjectStorageOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string fromFile;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.String(&fromFile, "from-file", "", "path to a YAML descriptor containing an ObjectStorage document");
  }

  Result<void> run() {
    if (fromFile.empty()) return Error("--from-file is required when 'bucket' subcommand is not used");
    VEXA_CHECK(resolve());
    VEXA_TRY(auto k8s, getK8sClient());
    return setObjectStorageFromFile(*this, *k8s, fromFile);
  }
};

struct setObjectStorageBucketOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string provider, bucket, region, endpoint, credentialsType, profileName, accessKeyIDSecret,
      secretAccessKeySecret, serviceAccountSecret, accountName, accountKeySecret, sasTokenSecret;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.String(&provider, "provider", "", "provider of the bucket: s3, gcs, or azure-blob (required)");
    f.String(&bucket, "bucket", "", "physical bucket name at the provider (required)");
    f.String(&region, "bucket-region", "",
             "provider region for the bucket (required for s3; distinct from the platform --region flag)");
    f.String(&endpoint, "endpoint", "", "optional endpoint URL override");
    f.String(&credentialsType, "credentials-type", "",
             "authentication mode: native, static, profile, service-account-key, shared-key, or sas");
    f.String(&profileName, "profile-name", "", "AWS profile name (for --credentials-type profile)");
    f.String(&accessKeyIDSecret, "access-key-id-secret", "",
             "'secret-name/key' reference for S3 access key ID (for --credentials-type static)");
    f.String(&secretAccessKeySecret, "secret-access-key-secret", "",
             "'secret-name/key' reference for S3 secret access key (for --credentials-type static)");
    f.String(&serviceAccountSecret, "service-account-key-secret", "",
             "'secret-name/key' reference for a GCS service-account JSON key (for --credentials-type "
             "service-account-key)");
    f.String(&accountName, "account-name", "",
             "Azure storage account name (for --credentials-type shared-key, sas, or native on azure-blob)");
    f.String(&accountKeySecret, "account-key-secret", "",
             "'secret-name/key' reference for an Azure account key (for --credentials-type shared-key)");
    f.String(&sasTokenSecret, "sas-token-secret", "",
             "'secret-name/key' reference for an Azure SAS token (for --credentials-type sas)");
  }

  Result<void> run(const std::string& name) {
    d::BucketSpec b;
    b.name = name;
    b.provider = provider;
    b.bucket = bucket;
    b.region = region;
    b.endpoint_url = endpoint;
    if (!credentialsType.empty() || provider == "azure-blob") {
      b.credentials = d::BucketCredentialsSpec{credentialsType,  accessKeyIDSecret, secretAccessKeySecret,
                                               profileName,      serviceAccountSecret, accountName,
                                               accountKeySecret, sasTokenSecret,     {}};
    }
    d::Document doc;
    doc.resource = d::kObjectStorage;
    doc.resource_version = "v1";
    doc.spec = d::ObjectStorageSpec{{b}, {}};
    VEXA_CHECK(d::Validate({doc}));
    VEXA_TRY(auto k8s, getK8sClient());
    VEXA_TRY(k::BucketConfig converted, d::BucketToCRD(b));
    VEXA_TRY(bool created, writeBuckets(*this, *k8s, [&](const k::PelmoObjectStorage* stored) {
               std::vector<k::BucketConfig> list;
               if (stored != nullptr) list = stored->spec.buckets;
               bool replaced = false;
               for (auto& existing : list) {
                 if (existing.name == name) {
                   existing = converted;
                   replaced = true;
                   break;
                 }
               }
               if (!replaced) list.push_back(converted);
               return Result<std::vector<k::BucketConfig>>(std::move(list));
             }));
    VEXA_TRY(auto print, env().Print());
    print->Infof(created ? "Added bucket %q." : "Set bucket %q.", name);
    return Ok();
  }
};

Result<void> unsetObjectStorageBucket(command::singleRegionResourceOpts& o, const std::string& name) {
  VEXA_CHECK(o.resolve());
  VEXA_TRY(auto k8s, o.getK8sClient());
  auto existing = k8s->GetPelmoObjectStorage("default");
  if (!existing.ok()) {
    if (IsNotFound(existing.error())) return Errorf("no object-storage configuration exists in region %s", o.regionID);
    return existing.error();
  }
  auto& buckets = existing->spec.buckets;
  auto it = std::find_if(buckets.begin(), buckets.end(), [&](const k::BucketConfig& b) { return b.name == name; });
  if (it == buckets.end()) return Errorf("bucket %q is not present in the object-storage configuration", name);
  buckets.erase(it);
  if (buckets.empty()) {
    return Errorf("bucket %q is the last remaining bucket; use 'vexa projects config unset object-storage' to remove "
                  "the whole configuration",
                  name);
  }
  VEXA_CHECK(o.validateAndUpdateResourceSync(&*existing));
  VEXA_CHECK(k8s->UpdatePelmoObjectStorage(*existing));
  VEXA_TRY(auto print, o.env().Print());
  print->Infof("Removed bucket %q.", name);
  return Ok();
}

// `get object-storage` and `unset object-storage`: in each addressed region, the note `missing`
// when there is no configuration, else `found` with it.
cli::Command objectStorageInRegionsCommand(
    command::Env& env, std::string shortHelp, std::string longHelp, std::string missing,
    std::function<Result<void>(command::allRegionsResourceOpts&, const K8s&, printer::Printer&, k::PelmoObjectStorage&)>
        found) {
  auto o = std::make_shared<command::allRegionsResourceOpts>(env);
  cli::Command cmd({
      .use = "object-storage",
      .short_help = std::move(shortHelp),
      .long_help = std::move(longHelp),
      .pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); },
      .run = [o, missing, found](cli::Command&, const cli::Args&) -> Result<void> {
        VEXA_TRY(auto print, o->env().Print());
        return o->withK8sClient([&](client::region::ConfiguredK8sClient& k8s) -> Result<void> {
          auto storage = k8s.GetPelmoObjectStorage("default");
          if (!storage.ok()) {
            if (!IsNotFound(storage.error())) return storage.error();
            print->Infof(missing, o->regionID);
            return Ok();
          }
          return found(*o, k8s, *print, *storage);
        });
      },
  });
  o->addFlags(cmd.Flags());
  return cmd;
}

}  // namespace object_storage_detail

cli::Command getObjectStorageCommand(command::Env& env) {
  return object_storage_detail::objectStorageInRegionsCommand(
      env, "Display object-storage configuration.", "", "Object storage is not configured in region %s.",
      [](command::allRegionsResourceOpts&, const K8s&, printer::Printer& print, k::PelmoObjectStorage& s) {
        return print.Object(printer::Output::Record(s));
      });
}

cli::Command unsetObjectStorageCommand(command::Env& env) {
  cli::Command cmd = object_storage_detail::objectStorageInRegionsCommand(
      env, "Unset the object-storage configuration.",
      "Removes the entire object-storage configuration of the project in the region. To remove a single bucket, "
      "use `vexa projects config unset object-storage bucket NAME`.",
      "No object-storage configuration found in region %s.",
      [](command::allRegionsResourceOpts& o, const K8s& k8s, printer::Printer& print,
         k::PelmoObjectStorage& s) -> Result<void> {
        VEXA_CHECK(o.validateAllRegionsResourceSync(&s, "delete"));
        VEXA_CHECK(k8s.DeletePelmoObjectStorage("default"));
        print.Infof("Object storage configuration unset.");
        return Ok();
      });
  auto o = std::make_shared<command::singleRegionResourceOpts>(env);
  cli::Command bucket({
      .use = "bucket NAME",
      .short_help = "Remove a single bucket from the object-storage configuration.",
      .long_help = "Removes one bucket from the object-storage configuration and keeps the others. The last "
                   "remaining bucket cannot be removed, because a configuration holds at least one bucket; remove "
                   "everything with `vexa projects config unset object-storage`.",
      .args = cli::ExactArgs(1),
      .run = [o](cli::Command&, const cli::Args& a) { return object_storage_detail::unsetObjectStorageBucket(*o, a[0]); },
  });
  o->addFlags(bucket.Flags());
  cmd.keep_children_order = true;
  cmd.AddCommand(std::move(bucket));
  return cmd;
}

cli::Command setObjectStorageCommand(command::Env& env) {
  namespace osd = object_storage_detail;
  auto o = std::make_shared<osd::setObjectStorageOpts>(env);
  cli::Command cmd({
      .use = "object-storage",
      .short_help = "Set the object-storage configuration.",
      .long_help =
          "Configures object storage for the project. Edit single buckets with the `bucket` subcommand, or replace "
          "the whole configuration with --from-file FILE, a YAML document with resource ObjectStorage and a "
          "spec.buckets list. The file replaces the whole bucket list: buckets not in the file are removed.\n\n"
          "`vexa projects export` includes the configuration, so it can be exported, edited and set back; of a "
          "file with other documents only the ObjectStorage document is used.\n\n"
          "Each bucket takes name, provider (s3, gcs, azure-blob), bucket and optionally region (required for s3), "
          "endpointUrl and credentials. Secret references use the 'secret-name/key' format. See `vexa projects "
          "config set object-storage bucket --help` for the credential types.",
      .example = "  vexa projects config set object-storage bucket photos --provider s3 --bucket my-photos \\\n"
                 "    --bucket-region eu-west-1 --credentials-type static \\\n"
                 "    --access-key-id-secret aws-creds/access-key-id --secret-access-key-secret "
                 "aws-creds/secret-access-key\n\n"
                 "  # storage.yaml\n"
                 "  # resource: ObjectStorage\n"
                 "  # resourceVersion: v1\n"
                 "  # spec:\n"
                 "  #   buckets:\n"
                 "  #   - name: photos\n"
                 "  #     provider: s3\n"
                 "  #     bucket: my-photos\n"
                 "  #     region: eu-west-1\n"
                 "  #     credentials:\n"
                 "  #       type: static\n"
                 "  #       accessKeyIdSecret: aws-creds/access-key-id\n"
                 "  #       secretAccessKeySecret: aws-creds/secret-access-key\n"
                 "  #   - name: reports\n"
                 "  #     provider: gcs\n"
                 "  #     bucket: my-reports\n"
                 "  vexa projects config set object-storage --from-file storage.yaml",
      .args = cli::NoArgs(),
      .run = [o](cli::Command&, const cli::Args&) { return o->run(); },
  });
  o->addFlags(cmd.Flags());
  auto b = std::make_shared<osd::setObjectStorageBucketOpts>(env);
  cli::Command bucket({
      .use = "bucket NAME",
      .short_help = "Add or replace a single bucket in the object-storage configuration.",
      .long_help = "Adds a named bucket to the object-storage configuration; a bucket of the same name is replaced "
                   "in place. Secret references use the 'secret-name/key' format and must point at existing "
                   "secrets.\n\n"
                   "Providers and their credential types:\n"
                   "  s3          native, static, profile\n"
                   "  gcs         native, service-account-key\n"
                   "  azure-blob  shared-key, sas, native\n\n"
                   "native on azure-blob uses the service's Azure workload identity and needs --account-name.",
      .example = "  vexa projects config set object-storage bucket photos --provider s3 --bucket my-photos "
                 "--bucket-region eu-west-1 --credentials-type static --access-key-id-secret aws/id "
                 "--secret-access-key-secret aws/secret\n"
                 "  vexa projects config set object-storage bucket reports --provider gcs --bucket my-reports "
                 "--credentials-type native\n"
                 "  vexa projects config set object-storage bucket media --provider azure-blob --bucket media "
                 "--credentials-type shared-key --account-name acct --account-key-secret azure/key\n"
                 "  vexa projects config set object-storage bucket docs --provider azure-blob --bucket docs "
                 "--credentials-type native --account-name acct",
      .args = cli::ExactArgs(1),
      .pre_run = [b](cli::Command& c, const cli::Args& a) { return b->validate(c, a); },
      .run = [b](cli::Command&, const cli::Args& a) { return b->run(a[0]); },
  });
  b->addFlags(bucket.Flags());
  cmd.keep_children_order = true;
  cmd.AddCommand(std::move(bucket));
  return cmd;
}

}  // namespace vexa::projectscmd
