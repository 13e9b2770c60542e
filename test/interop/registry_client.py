#!/usr/bin/env python3
"""Registers a service with the local console over native gRPC and lists the registry back.

Usage: registry_client.py PORT PROTO_ROOT NAME SERVICE_PORT

The console's registry .proto files under PROTO_ROOT are compiled into a temporary folder,
so the client is built only from the published service definitions. Prints the listed services
as a JSON array of {"name", "url"} objects.
"""
import importlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

import grpc
from grpc_tools import protoc


def compile_protos(proto_root, out_dir):
    files = ["pelmo/backoffice/registry/registry.proto",
             "pelmo/backoffice/registry/runtime_registry.proto"]
    # The protoc bundled with Debian's grpc_tools predates proto3 "optional", which the
    # registration request uses; the system's protoc with grpc's Python plugin is preferred,
    # and grpc_tools' own compiler serves where it is new enough.
    plugin = shutil.which("grpc_python_plugin")
    system_protoc = shutil.which("protoc")
    if plugin and system_protoc:
        args = [system_protoc, "-I" + proto_root, "--python_out=" + out_dir,
                "--plugin=protoc-gen-grpc_python=" + plugin, "--grpc_python_out=" + out_dir]
        rc = subprocess.call(args + files)
    else:
        include = os.path.join(os.path.dirname(protoc.__file__), "_proto")
        rc = protoc.main(["grpc_tools.protoc", "-I" + proto_root, "-I" + include,
                          "--python_out=" + out_dir, "--grpc_python_out=" + out_dir] + files)
    if rc != 0:
        sys.exit("protoc failed with %d" % rc)
    sys.path.insert(0, out_dir)


def main():
    port, proto_root, name, service_port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with tempfile.TemporaryDirectory() as out:
        compile_protos(proto_root, out)
        reg_grpc = importlib.import_module("pelmo.backoffice.registry.registry_pb2_grpc")
        run_pb2 = importlib.import_module("pelmo.backoffice.registry.runtime_registry_pb2")
        run_grpc = importlib.import_module("pelmo.backoffice.registry.runtime_registry_pb2_grpc")
        from google.protobuf import empty_pb2

        with grpc.insecure_channel("127.0.0.1:" + port) as channel:
            grpc.channel_ready_future(channel).result(timeout=20)
            run_grpc.RuntimeRegistrationServiceStub(channel).Register(
                run_pb2.RegistrationRequest(name=name, port=service_port), timeout=20)
            resp = reg_grpc.RegistryServiceStub(channel).GetServices(empty_pb2.Empty(), timeout=20)
        print(json.dumps([{"name": s.name, "url": s.url} for s in resp.services]))


if __name__ == "__main__":
    main()
