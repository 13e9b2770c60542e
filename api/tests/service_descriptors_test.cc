// A service's own schema files read from its discovery answer: import order, files left out when
// an import is missing or cyclic, the well-known types, and the bounds on untrusted bytes.
#include "api/service_descriptors.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>

namespace vexa::api {
namespace {

namespace gp = google::protobuf;

gp::FileDescriptorProto* AddFile(gp::FileDescriptorSet* set, const std::string& name,
                                 std::vector<std::string> deps, const std::string& message) {
  auto* f = set->add_file();
  f->set_name(name);
  f->set_package("shop");
  f->set_syntax("proto3");
  for (auto& d : deps) f->add_dependency(d);
  auto* m = f->add_message_type();
  m->set_name(message);
  auto* id = m->add_field();
  id->set_name("id");
  id->set_number(1);
  id->set_type(gp::FieldDescriptorProto::TYPE_STRING);
  id->set_label(gp::FieldDescriptorProto::LABEL_OPTIONAL);
  return f;
}

void AddMessageField(gp::FileDescriptorProto* f, const std::string& type_name) {
  auto* fd = f->mutable_message_type(0)->add_field();
  fd->set_name("ref");
  fd->set_number(2);
  fd->set_type(gp::FieldDescriptorProto::TYPE_MESSAGE);
  fd->set_label(gp::FieldDescriptorProto::LABEL_OPTIONAL);
  fd->set_type_name(type_name);
}

TEST(ServiceDescriptors, FilesBuiltAfterTheirImports_WellKnownTypesFromTheProgram) {
  gp::FileDescriptorSet set;
  // Listed before the file it imports, and using a well-known type the set does not carry.
  auto* cart = AddFile(&set, "shop/cart.proto", {"shop/item.proto", "google/protobuf/timestamp.proto"}, "Cart");
  AddMessageField(cart, ".shop.Item");
  auto* at = cart->mutable_message_type(0)->add_field();
  at->set_name("at");
  at->set_number(3);
  at->set_type(gp::FieldDescriptorProto::TYPE_MESSAGE);
  at->set_label(gp::FieldDescriptorProto::LABEL_OPTIONAL);
  at->set_type_name(".google.protobuf.Timestamp");
  AddFile(&set, "shop/item.proto", {}, "Item");

  for (auto mode : {ServiceDescriptors::Mode::kSkipBroken, ServiceDescriptors::Mode::kRequireAll}) {
    auto d = ServiceDescriptors::Load(set.SerializeAsString(), mode);
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_TRUE((*d)->skipped().empty());
    // id "c1", ref { id "i1" }, at { seconds 5 }
    std::string payload("\x0a\x02" "c1" "\x12\x04\x0a\x02" "i1" "\x1a\x02\x08\x05", 14);
    auto msg = (*d)->Decode("shop.Cart", payload);
    ASSERT_TRUE(msg.ok()) << msg.error().message();
    EXPECT_EQ((*msg)->ShortDebugString(), R"(id: "c1" ref { id: "i1" } at { seconds: 5 })");
    EXPECT_NE((*d)->FindMessage("shop.Item"), nullptr);
    EXPECT_EQ((*d)->FindMessage("shop.Nothing"), nullptr);
    // The service's types never reach the program's own registry.
    EXPECT_EQ(gp::DescriptorPool::generated_pool()->FindMessageTypeByName("shop.Cart"), nullptr);
  }
}

TEST(ServiceDescriptors, MissingImportOrCycle_LeftOutForPayloads_FailsWhenAllAreRequired) {
  struct Case {
    const char* name;
    std::function<void(gp::FileDescriptorSet*)> build;
    std::vector<std::string> skipped;
    const char* require_all_error;
  };
  const Case cases[] = {
      {"missing import",
       [](gp::FileDescriptorSet* s) {
         AddFile(s, "shop/broken.proto", {"shop/missing.proto"}, "Broken");
         AddFile(s, "shop/behind.proto", {"shop/broken.proto"}, "Behind");
       },
       {"shop/broken.proto: imports shop/missing.proto, which is not in the descriptor set",
        "shop/behind.proto: imports shop/broken.proto, which was left out"},
       "descriptor set: shop/broken.proto: imports shop/missing.proto, which is not in the descriptor set"},
      {"import cycle",
       [](gp::FileDescriptorSet* s) {
         AddFile(s, "shop/a.proto", {"shop/b.proto"}, "A");
         AddFile(s, "shop/b.proto", {"shop/a.proto"}, "B");
       },
       {"shop/a.proto: import cycle among shop/a.proto, shop/b.proto",
        "shop/b.proto: import cycle among shop/a.proto, shop/b.proto"},
       "descriptor set: shop/a.proto: import cycle among shop/a.proto, shop/b.proto"},
      {"file importing itself",
       [](gp::FileDescriptorSet* s) { AddFile(s, "shop/self.proto", {"shop/self.proto"}, "Self"); },
       {"shop/self.proto: import cycle among shop/self.proto"},
       "descriptor set: shop/self.proto: import cycle among shop/self.proto"},
      {"a type that is not there",
       [](gp::FileDescriptorSet* s) {
         AddMessageField(AddFile(s, "shop/typo.proto", {}, "Typo"), ".shop.Nowhere");
       },
       {"shop/typo.proto: does not build: shop/typo.proto: shop.Typo.ref: \".shop.Nowhere\" is not defined."},
       "descriptor set: shop/typo.proto: does not build: shop/typo.proto: shop.Typo.ref: \".shop.Nowhere\" is not defined."},
      {"a second file of one name",
       [](gp::FileDescriptorSet* s) { AddFile(s, "shop/item.proto", {}, "Other"); },
       {"shop/item.proto: a second file of that name"},
       "descriptor set: shop/item.proto: a second file of that name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gp::FileDescriptorSet set;
    AddFile(&set, "shop/item.proto", {}, "Item");
    c.build(&set);
    auto lenient = ServiceDescriptors::Load(set.SerializeAsString(), ServiceDescriptors::Mode::kSkipBroken);
    ASSERT_TRUE(lenient.ok()) << lenient.error().message();
    EXPECT_EQ((*lenient)->skipped(), c.skipped);
    auto item = (*lenient)->Decode("shop.Item", std::string("\x0a\x01x", 3));
    ASSERT_TRUE(item.ok()) << item.error().message();
    EXPECT_EQ((*item)->ShortDebugString(), R"(id: "x")");
    EXPECT_EQ((*lenient)->FindMessage("shop.Behind"), nullptr);
    EXPECT_EQ((*lenient)->FindMessage("shop.A"), nullptr);

    auto strict = ServiceDescriptors::Load(set.SerializeAsString(), ServiceDescriptors::Mode::kRequireAll);
    ASSERT_FALSE(strict.ok());
    EXPECT_TRUE(Is(strict.error(), kErrDescriptorSet));
    EXPECT_EQ(strict.error().message(), c.require_all_error);
  }
}

TEST(ServiceDescriptors, UntrustedBytes_BoundedAndReadWithoutRecursion) {
  gp::FileDescriptorSet set;
  AddFile(&set, "shop/item.proto", {}, "Item");
  std::string bytes = set.SerializeAsString();

  DescriptorSetLimits small;
  small.max_bytes = bytes.size() - 1;
  auto too_big = ServiceDescriptors::Load(bytes, ServiceDescriptors::Mode::kSkipBroken, small);
  ASSERT_FALSE(too_big.ok());
  EXPECT_TRUE(Is(too_big.error(), kErrDescriptorSet));

  AddFile(&set, "shop/two.proto", {}, "Two");
  DescriptorSetLimits one_file;
  one_file.max_files = 1;
  auto too_many = ServiceDescriptors::Load(set.SerializeAsString(), ServiceDescriptors::Mode::kSkipBroken, one_file);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().message(), "the descriptor set has 2 files, more than 1");

  auto garbage = ServiceDescriptors::Load("\xff\xff\xff", ServiceDescriptors::Mode::kSkipBroken);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().message(), "unable to read the descriptor set");

  // Messages nested far deeper than any schema: refused by the parser's nesting limit.
  auto wrap = [](char tag, const std::string& inner) {
    std::string out(1, tag);
    for (size_t n = inner.size();; n >>= 7) {
      out.push_back(static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)));
      if (n < 0x80) break;
    }
    return out + inner;
  };
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested = wrap('\x1a', nested);  // DescriptorProto.nested_type
  std::string deep_set = wrap('\x0a', wrap('\x22', nested));    // set.file, file.message_type
  auto deep = ServiceDescriptors::Load(deep_set, ServiceDescriptors::Mode::kSkipBroken);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "unable to read the descriptor set");

  // A long chain of imports is ordered without recursion.
  gp::FileDescriptorSet chain;
  const int n = 2000;
  for (int i = n - 1; i >= 0; --i) {
    std::vector<std::string> deps;
    if (i > 0) deps.push_back("shop/f" + std::to_string(i - 1) + ".proto");
    AddFile(&chain, "shop/f" + std::to_string(i) + ".proto", deps, "M" + std::to_string(i));
  }
  auto long_chain = ServiceDescriptors::Load(chain.SerializeAsString(), ServiceDescriptors::Mode::kRequireAll);
  ASSERT_TRUE(long_chain.ok()) << long_chain.error().message();
  EXPECT_NE((*long_chain)->FindMessage("shop.M1999"), nullptr);
}

}  // namespace
}  // namespace vexa::api
