// Message type names without descriptors: the constant names the generated headers carry are
// the descriptors' own, and registering every view builds no schema file.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include "internal/printer/output.h"
#include "internal/printer/text_views.h"
#include "pelmo/admin/v1alpha/admin.pb.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/protocol/discovery.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::printer {
namespace {

template <class M>
void ExpectDescriptorName() {
  EXPECT_EQ(MessageName<M>(), M::descriptor()->full_name());
  EXPECT_EQ(MessageKey<M>(), "*" + M::descriptor()->full_name());
  EXPECT_EQ(MessageListKey<M>(), "[]*" + M::descriptor()->full_name());
}

TEST(MessageNames, ConstantsAreTheDescriptorsNames) {
  ExpectDescriptorName<pelmo::projects::v1::Project>();
  ExpectDescriptorName<pelmo::auth::v1::CurrentToken>();
  ExpectDescriptorName<pelmo::users::v1::UserToken>();
  ExpectDescriptorName<pelmo::organizations::v1::WorkloadIdentityProvider>();
  ExpectDescriptorName<pelmo::admin::v1alpha::Region>();
  // A message declared inside another is named with a dot, written with an underscore.
  ExpectDescriptorName<pelmo::protocol::UserFunctionError_SourceLocation>();
}

// Every schema file the printer's views name.
const char* const kSchemaFiles[] = {
    "pelmo/auth/v1/auth.proto",
    "pelmo/users/v1/users.proto",
    "pelmo/organizations/v1/organizations.proto",
    "pelmo/projects/v1/projects.proto",
    "pelmo/admin/v1alpha/admin.proto",
    "pelmo/datamanagement/v1alpha/data_management.proto",
    "pelmo/backoffice/backoffice.proto",
    "pelmo/backoffice/ledger/v1/ledger_backoffice.proto",
    "pelmo/backoffice/component/component_backoffice.proto",
};

TEST(MessageNames, RegisteringTheViewsBuildsNoSchemaFile) {
  // In a fresh process: other tests of this binary build descriptors.
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_EXIT(
      {
        RegisterViews();
        const auto* pool = google::protobuf::DescriptorPool::generated_pool();
        int loaded = 0;
        for (const char* file : kSchemaFiles) {
          if (pool->InternalIsFileLoaded(file)) {
            std::fprintf(stderr, "built: %s\n", file);
            ++loaded;
          }
        }
        std::exit(loaded);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexa::printer
