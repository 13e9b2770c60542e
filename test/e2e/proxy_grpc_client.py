#!/usr/bin/env python3
"""Calls a gRPC server with raw bytes and prints what came back, as a JSON object.

Usage: proxy_grpc_client.py ADDRESS METHOD MESSAGE...

The call is a bidirectional stream that sends each MESSAGE and then half-closes, with the
metadata "x-request-id: r-1" and a time limit (which travels as "grpc-timeout"). Prints
{"messages", "headers", "trailers", "code", "details"}; header and trailer keys are listed
with their values, in the order received.
"""
import json
import sys

import grpc


def pairs(md):
    return [[k, v.decode("latin-1") if isinstance(v, bytes) else v] for k, v in (md or [])]


def main():
    address, method, messages = sys.argv[1], sys.argv[2], sys.argv[3:]
    out = {"messages": [], "headers": [], "trailers": [], "code": "", "details": ""}
    with grpc.insecure_channel(address) as channel:
        call = channel.stream_stream(method)(
            iter([m.encode() for m in messages]), metadata=[("x-request-id", "r-1")], timeout=20)
        try:
            for reply in call:
                out["messages"].append(reply.decode())
        except grpc.RpcError:
            pass
        out["headers"] = pairs(call.initial_metadata())
        out["trailers"] = pairs(call.trailing_metadata())
        out["code"] = call.code().name
        out["details"] = call.details() or ""
    print(json.dumps(out))


if __name__ == "__main__":
    main()
