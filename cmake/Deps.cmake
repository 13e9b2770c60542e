# System libraries. Everything comes from Debian packages installed by scripts/install-deps.sh.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(GTest)
find_package(benchmark QUIET)

# Protocol buffers and gRPC are found lazily by the areas that need them (vexa_proto_library),
# so that a build of the kit alone does not pay for them.
find_package(Protobuf QUIET)
pkg_check_modules(GRPCPP QUIET IMPORTED_TARGET grpc++)
find_program(VEXA_PROTOC protoc)
find_program(VEXA_GRPC_CPP_PLUGIN grpc_cpp_plugin)

pkg_check_modules(RE2 QUIET IMPORTED_TARGET re2)
pkg_check_modules(YAML QUIET IMPORTED_TARGET yaml-0.1)
pkg_check_modules(CURL QUIET IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP QUIET IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML QUIET IMPORTED_TARGET pugixml)
find_package(OpenSSL)
find_package(ZLIB)
find_package(nlohmann_json 3.10 QUIET)

# Where the pinned OpenTelemetry protocol files are unpacked.
set(VEXA_OTLP_DIR "/var/cache/vexa-deps/otlp-0.38.0" CACHE PATH "OpenTelemetry .proto files")
set(VEXA_GOOGLEAPIS_DIR "/usr/share/gocode/src/github.com/gogo/googleapis" CACHE PATH "google/api .proto files")

# Test fakes only.
pkg_check_modules(CPPHTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
