// protoc plugin writing one typed client per service (<file>_client.h/.cc): a call function per
// RPC over the connection interface of api/conn.h. The generated gRPC stubs cannot be used,
// because the program must also speak gRPC-Web, which they do not.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <iostream>
#include <string>

#include "tools/plugin.pb.h"  // generated into the build folder

namespace {

namespace gp = google::protobuf;

std::string CppType(const gp::Descriptor* d) {
  std::string full = d->full_name();
  std::string out = "::";
  // Nested messages are flattened with "_" by the C++ generator; the package part uses "::".
  const std::string& pkg = d->file()->package();
  std::string rest = full.substr(pkg.empty() ? 0 : pkg.size() + 1);
  for (char c : pkg) {
    if (c == '.') out += "::"; else out += c;
  }
  out += "::";
  for (char c : rest) out += (c == '.') ? '_' : c;
  return out;
}

std::string Namespace(const std::string& pkg) {
  std::string out;
  for (char c : pkg) {
    if (c == '.') out += "::"; else out += c;
  }
  return out;
}

std::string BaseName(const std::string& file) {
  return file.substr(0, file.size() - std::string(".proto").size());
}

void Generate(const gp::FileDescriptor* file, vexa::protocplugin::CodeGeneratorResponse* resp) {
  if (file->service_count() == 0) return;
  std::string base = BaseName(file->name());
  std::string ns = Namespace(file->package());
  std::string h, cc;
  h += "// Typed clients of " + file->name() + " (generated): one call function per RPC.\n";
  h += "#pragma once\n\n#include <memory>\n#include <utility>\n\n#include \"api/conn.h\"\n";
  h += "#include \"" + base + ".pb.h\"\n\nnamespace " + ns + " {\n";
  cc += "// Typed clients of " + file->name() + " (generated).\n";
  cc += "#include \"" + base + "_client.h\"\n\nnamespace " + ns + " {\n";
  for (int s = 0; s < file->service_count(); ++s) {
    const gp::ServiceDescriptor* svc = file->service(s);
    std::string cls = svc->name() + "Client";
    h += "\n// Client of " + svc->full_name() + "; holds only its connection.\n";
    h += "class " + cls + " {\n public:\n";
    h += "  explicit " + cls + "(std::shared_ptr<::vexa::api::Conn> conn) : conn_(std::move(conn)) {}\n\n";
    int stream_index = 0;
    std::string streams;
    for (int m = 0; m < svc->method_count(); ++m) {
      const gp::MethodDescriptor* md = svc->method(m);
      std::string in = CppType(md->input_type());
      std::string out = CppType(md->output_type());
      std::string full = "/" + svc->full_name() + "/" + md->name();
      if (md->client_streaming()) {
        std::cerr << "client-streaming method " << full << " is not supported\n";
        continue;
      }
      if (md->server_streaming()) {
        std::string desc = "k" + svc->name() + "_" + md->name() + "Stream";
        streams += "inline constexpr ::vexa::api::StreamDesc " + desc + "{\"" + md->name() +
                   "\", " + std::to_string(stream_index++) + ", true, false};\n";
        std::string ret = "::vexa::Result<::vexa::api::StreamReader<" + out + ">>";
        h += "  " + ret + " " + md->name() + "(const ::vexa::Context& ctx, const " + in +
             "& request, ::vexa::api::CallOptions opts = {}) const;\n";
        cc += "\n" + ret + " " + cls + "::" + md->name() + "(const ::vexa::Context& ctx, const " +
              in + "& request, ::vexa::api::CallOptions opts) const {\n";
        cc += "  VEXA_TRY(auto stream, ::vexa::api::OpenServerStream(*conn_, ctx, " + desc +
              ", \"" + full + "\", request, std::move(opts)));\n";
        cc += "  return ::vexa::api::StreamReader<" + out + ">(std::move(stream));\n}\n";
      } else {
        std::string ret = "::vexa::Result<" + out + ">";
        h += "  " + ret + " " + md->name() + "(const ::vexa::Context& ctx, const " + in +
             "& request, ::vexa::api::CallOptions opts = {}) const;\n";
        cc += "\n" + ret + " " + cls + "::" + md->name() + "(const ::vexa::Context& ctx, const " +
              in + "& request, ::vexa::api::CallOptions opts) const {\n";
        cc += "  " + out + " response;\n";
        cc += "  VEXA_CHECK(::vexa::api::InvokeTyped(*conn_, ctx, \"" + full +
              "\", request, &response, std::move(opts)));\n";
        cc += "  return response;\n}\n";
      }
    }
    h += "\n private:\n  std::shared_ptr<::vexa::api::Conn> conn_;\n};\n\n";
    h += "inline " + cls + " New" + cls + "(std::shared_ptr<::vexa::api::Conn> conn) {\n  return " +
         cls + "(std::move(conn));\n}\n";
    if (!streams.empty()) {
      h += "\n// Stream descriptions of the server streams, numbered in declaration order.\n" + streams;
    }
  }
  h += "\n}  // namespace " + ns + "\n";
  cc += "\n}  // namespace " + ns + "\n";
  auto* fh = resp->add_file();
  fh->set_name(base + "_client.h");
  fh->set_content(h);
  auto* fc = resp->add_file();
  fc->set_name(base + "_client.cc");
  fc->set_content(cc);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  vexa::protocplugin::CodeGeneratorRequest req;
  if (!req.ParseFromIstream(&std::cin)) {
    std::cerr << "protoc-gen-vexa-client: cannot read the request\n";
    return 1;
  }
  gp::DescriptorPool pool;
  for (const auto& fp : req.proto_file()) {
    if (pool.BuildFile(fp) == nullptr) {
      std::cerr << "protoc-gen-vexa-client: cannot build " << fp.name() << "\n";
      return 1;
    }
  }
  vexa::protocplugin::CodeGeneratorResponse resp;
  resp.set_supported_features(1);  // proto3 optional fields
  for (const auto& name : req.file_to_generate()) {
    const gp::FileDescriptor* f = pool.FindFileByName(name);
    if (f == nullptr) {
      resp.set_error("file not found: " + name);
      break;
    }
    Generate(f, &resp);
  }
  if (!resp.SerializeToOstream(&std::cout)) return 1;
  return 0;
}
