#!/usr/bin/env python3
"""Round-trip benchmark of `vornel-bridge mcp` over its standard input and
output: sequential requests, each sent only after the previous answer
arrived. Reports the median and 99th percentile per request and the
server's resident memory (VmRSS) after initialize and after each run.

Usage: mcp_roundtrip.py BINARY VORNEL_HOME [REQUESTS]
"""
import json
import os
import statistics
import subprocess
import sys
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    binary, home = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    env = dict(os.environ, VORNEL_HOME=home)
    server = subprocess.Popen([binary, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, bufsize=0)
    out = server.stdout

    def request(message):
        server.stdin.write((json.dumps(message) + "\n").encode())
        line = out.readline()
        if not line:
            raise SystemExit("server ended early")
        return line

    request({"jsonrpc": "2.0", "id": 0, "method": "initialize",
             "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                        "clientInfo": {"name": "bench", "version": "1"}}})
    server.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    time.sleep(0.5)
    print(f"idle RSS after initialize: {rss_kib(server.pid)} KiB")

    runs = [
        ("ping", {"method": "ping"}),
        ("tools/call list_accounts",
         {"method": "tools/call", "params": {"name": "list_accounts", "arguments": {}}}),
    ]
    for name, body in runs:
        before = rss_kib(server.pid)
        times = []
        for i in range(count):
            message = dict(body, jsonrpc="2.0", id=i + 1)
            start = time.perf_counter_ns()
            answer = request(message)
            times.append(time.perf_counter_ns() - start)
            if i == 0 and b'"isError":true' in answer:
                print(f"  warning: {name} answered with an error: {answer[:200]!r}")
        after = rss_kib(server.pid)
        times.sort()
        median = statistics.median(times) / 1000
        p99 = times[int(len(times) * 0.99) - 1] / 1000
        print(f"{name}: {count} requests, median {median:.1f} us, p99 {p99:.1f} us, "
              f"RSS before {before} KiB, after {after} KiB (growth {after - before} KiB)")

    server.stdin.close()
    server.wait(timeout=30)


if __name__ == "__main__":
    main()
