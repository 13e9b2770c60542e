// The secrets commands' steps that need no platform: the name check, the generic entries, and the
// external secrets' flag checks (in their order) and edits of a stored secret.
#include <gtest/gtest.h>

#include "internal/secretcmd/parts.h"

namespace vexa::secretcmd {
namespace {

namespace k = kinds::v1alpha1;

std::string MessageOf(const Result<void>& r) { return r.ok() ? std::string("<ok>") : r.error().message(); }

TEST(SecretName, RefusesMissingExtraAndInvalidNames) {
  EXPECT_EQ(MessageOf(validateSecretNameArg({})), "please specify a secret name");
  EXPECT_EQ(MessageOf(validateSecretNameArg({"a", "b", "c"})), "unexpected argument after secret name: b");
  EXPECT_EQ(MessageOf(validateSecretNameArg({"Db"})),
            "Vexa secret Db: name must consist of lower case alphanumeric characters, '.' or '-', and must start and "
            "end with an alphanumeric character");
  EXPECT_EQ(MessageOf(validateSecretNameArg({std::string(254, 'a')})),
            "Vexa secret " + std::string(254, 'a') + ": max size of name is 253 characters");
  EXPECT_EQ(MessageOf(validateSecretNameArg({"db.secret-1"})), "<ok>");
}

TEST(GenericEntries, SplitAtTheFirstEqualsAndLaterKeysWin) {
  std::map<std::string, std::string> literal, file;
  ASSERT_TRUE(parseGenericEntries({"a=", "b=x=y", "a=2"}, {"c=path/f", "a=other"}, &literal, &file).ok());
  EXPECT_EQ(literal, (std::map<std::string, std::string>{{"a", "2"}, {"b", "x=y"}}));
  EXPECT_EQ(file, (std::map<std::string, std::string>{{"a", "other"}, {"c", "path/f"}}));
}

TEST(GenericEntries, GatherEveryProblemLiteralsFirst) {
  std::map<std::string, std::string> literal, file;
  auto r = parseGenericEntries({"=v", "bad", "ok=1"}, {"nofile"}, &literal, &file);
  EXPECT_EQ(MessageOf(r),
            "Invalid entries in options\n"
            "\tInvalid secret key name:  (Secret keys must only contain alphanumeric characters, _, - and .)\n"
            "\tInvalid key pair - literal values must be an '=' separated pair, for example, "
            "secretKey=secretValue: 'bad'\n"
            "\tInvalid key pair - file values must be an '=' separated pair, eg secretKey=path/to/secret/file: "
            "'nofile'\n");
}

// Each case sets a few flags and expects the first failing check, or success.
TEST(AzureFlags, ChecksRunInOrder) {
  struct Case {
    const char* name;
    bool create;
    std::function<void(azureExternalSecretFlags&)> set;
    std::string want;
  };
  auto full = [](azureExternalSecretFlags& f) {
    f.keyVaultName = "v";
    f.tenantID = "t";
    f.clientID = "c";
    f.objectName = "o";
    f.objectType = "secret";
  };
  const Case cases[] = {
      {"nothing on create", true, [](auto&) {}, "--key-vault-name is required"},
      {"no tenant", true, [](auto& f) { f.keyVaultName = "v"; }, "--tenant-id is required"},
      {"no type", true,
       [&](auto& f) {
         full(f);
         f.objectType.clear();
       },
       "--object-type is required"},
      {"complete create", true, full, "<ok>"},
      {"attribute without object", false, [](auto& f) { f.unsetObjectFormat = true; },
       "--object-name is required if setting any object attributes"},
      {"history 0 is absent", false,
       [](auto& f) {
         f.objectName = "o";
         f.unsetObjectVersionHistory = true;
       },
       "<ok>"},
      {"history above 0 conflicts", false,
       [](auto& f) {
         f.objectName = "o";
         f.objectVersionHistory = 3;
         f.unsetObjectVersionHistory = true;
       },
       "--object-version-history and --unset-object-version-history are mutually exclusive"},
      {"cloud name before remove", false,
       [](auto& f) {
         f.cloudName = "c";
         f.unsetCloudName = true;
         f.removeObject = "x";
         f.objectName = "o";
       },
       "--cloud-name and --unset-cloud-name are mutually exclusive"},
      {"remove with name", false,
       [](auto& f) {
         f.removeObject = "x";
         f.objectName = "o";
       },
       "--remove-object and --object-name are mutually exclusive"},
      {"permission 0777", false,
       [](auto& f) {
         f.objectName = "o";
         f.objectFilePermission = 0777;
       },
       "<ok>"},
      {"permission 01000", false,
       [](auto& f) {
         f.objectName = "o";
         f.objectFilePermission = 01000;
       },
       "--object-file-permission must be between 0 and 0777"},
      {"permission with unset", false,
       [](auto& f) {
         f.objectName = "o";
         f.objectFilePermission = 0;
         f.unsetObjectFilePermission = true;
       },
       "--object-file-permission and --unset-object-file-permission are mutually exclusive"},
  };
  for (const Case& c : cases) {
    azureExternalSecretFlags f;
    c.set(f);
    EXPECT_EQ(MessageOf(f.check(c.create)), c.want) << c.name;
  }
}

TEST(AwsFlags, ArnNeedsNoTypeAndJmesPathsSplitAtTheFirstEquals) {
  awsExternalSecretFlags arn;
  arn.objectName = "arn:aws:secretsmanager:x";
  EXPECT_EQ(MessageOf(arn.check(true)), "<ok>");
  awsExternalSecretFlags upper;
  upper.objectName = "ARN:aws:secretsmanager:x";
  EXPECT_EQ(MessageOf(upper.check(true)), "--object-type is required unless object name is an ARN");

  awsExternalSecretFlags jmes;
  jmes.objectName = "o";
  jmes.objectJmesPathStr = {"a=b=c", "=x", "y="};
  ASSERT_EQ(MessageOf(jmes.check(false)), "<ok>");
  ASSERT_EQ(jmes.objectJmesPath.size(), 3u);
  EXPECT_EQ(jmes.objectJmesPath[0].alias, "a");
  EXPECT_EQ(jmes.objectJmesPath[0].path, "b=c");
  EXPECT_EQ(jmes.objectJmesPath[1].alias, "");
  EXPECT_EQ(jmes.objectJmesPath[2].path, "");
  jmes.objectJmesPathStr = {"nopath"};
  EXPECT_EQ(MessageOf(jmes.check(false)), "--object-jmes-path must be in the format alias=jmes-path");

  awsExternalSecretFlags label;
  label.objectName = "o";
  label.objectVersionLabel = "v";
  label.unsetObjectVersionLabel = true;
  EXPECT_EQ(MessageOf(label.check(false)),
            "--object-version-label and --unset-object-version-label are mutually exclusive");
}

TEST(GcpFlags, CreateNeedsNameProjectAndPathInThatOrder) {
  gcpExternalSecretFlags f;
  EXPECT_EQ(MessageOf(f.check(true)), "--object-name is required when creating an external secret");
  f.objectName = "o";
  EXPECT_EQ(MessageOf(f.check(true)), "--project-id is required");
  f.projectID = "p";
  EXPECT_EQ(MessageOf(f.check(true)), "--object-path is required when creating an external secret");
  f.objectPath = "/x";
  EXPECT_EQ(MessageOf(f.check(true)), "<ok>");
  gcpExternalSecretFlags loc;
  loc.location = "l";
  loc.unsetLocation = true;
  EXPECT_EQ(MessageOf(loc.check(false)), "<ok>");
}

TEST(ExternalUpdate, RefusesAnotherProviderAndAMissingObjectWithoutChanges) {
  k::ExternalSecretSpec spec;
  awsExternalSecretFlags aws;
  aws.objectName = "o";
  spec.aws = aws.build();
  k::ExternalSecretSpec before = spec;

  azureExternalSecretFlags azure;
  EXPECT_EQ(MessageOf(azure.apply(spec)), "secret is not an Azure KeyVault secret");
  gcpExternalSecretFlags gcp;
  EXPECT_EQ(MessageOf(gcp.apply(spec)), "secret is not a GCP secret");
  awsExternalSecretFlags remove;
  remove.removeObject = "nope";
  EXPECT_EQ(MessageOf(remove.apply(spec)), "could not find object nope to remove");
  EXPECT_EQ(spec.aws->objects.size(), before.aws->objects.size());

  k::ExternalSecretSpec other;
  other.azure = k::AzureKeyVault{};
  EXPECT_EQ(MessageOf(aws.apply(other)), "secret is not an AWS secret");
}

TEST(ExternalUpdate, AwsJmesPathsMergeByAliasOrReplaceWhenUnset) {
  k::ExternalSecretSpec spec;
  spec.aws = k::AwsSecretsManager{};
  k::AwsSecretsObjectReference o;
  o.name = "db";
  o.jmes_path = {k::JmesPathEntry{"old-a", "a", 0600, {}}, k::JmesPathEntry{"old-b", "b", std::nullopt, {}}};
  spec.aws->objects = {o};

  awsExternalSecretFlags merge;
  merge.objectName = "db";
  merge.objectJmesPathStr = {"a=new-a", "c=new-c"};
  ASSERT_TRUE(merge.check(false).ok());
  ASSERT_TRUE(merge.apply(spec).ok());
  const auto& paths = spec.aws->objects[0].jmes_path;
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0].path, "new-a");
  EXPECT_EQ(paths[0].file_permission, 0600);
  EXPECT_EQ(paths[1].path, "old-b");
  EXPECT_EQ(paths[2].alias, "c");

  awsExternalSecretFlags replace;
  replace.objectName = "db";
  replace.unsetObjectJmesPath = true;
  replace.objectJmesPathStr = {"z=only"};
  ASSERT_TRUE(replace.check(false).ok());
  ASSERT_TRUE(replace.apply(spec).ok());
  ASSERT_EQ(spec.aws->objects[0].jmes_path.size(), 1u);
  EXPECT_EQ(spec.aws->objects[0].jmes_path[0].alias, "z");
}

TEST(ExternalUpdate, NewObjectsAreAppendedAndUnsetsRunAfterSets) {
  k::ExternalSecretSpec spec;
  azureExternalSecretFlags create;
  create.keyVaultName = "v";
  create.cloudName = "AzurePublicCloud";
  create.objectName = "first";
  create.objectType = "secret";
  create.objectFilePermission = 0644;
  spec.azure = create.build();
  EXPECT_EQ(spec.azure->objects[0].file_permission, 420);

  azureExternalSecretFlags update;
  update.objectName = "second";
  update.objectAlias = "alias";
  update.unsetCloudName = true;
  ASSERT_TRUE(update.apply(spec).ok());
  ASSERT_EQ(spec.azure->objects.size(), 2u);
  EXPECT_EQ(spec.azure->objects[1].type, "");
  EXPECT_EQ(spec.azure->objects[1].alias, "alias");
  EXPECT_EQ(spec.azure->cloud_name, "");

  azureExternalSecretFlags unset;
  unset.objectName = "first";
  unset.unsetObjectFilePermission = true;
  ASSERT_TRUE(unset.apply(spec).ok());
  EXPECT_FALSE(spec.azure->objects[0].file_permission.has_value());

  k::ExternalSecretSpec g;
  gcpExternalSecretFlags gc;
  gc.projectID = "p";
  gc.location = "eu";
  gc.objectName = "o";
  gc.objectPath = "/p";
  g.gcp = gc.build();
  gcpExternalSecretFlags both;
  both.location = "us";
  both.unsetLocation = true;
  ASSERT_TRUE(both.apply(g).ok());
  EXPECT_EQ(g.gcp->location, "");
}

}  // namespace
}  // namespace vexa::secretcmd
