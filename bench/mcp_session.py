"""One `vornel-bridge mcp` session kept open for the benchmarks: started,
initialized (the time to the initialize answer kept as start_ms), then
called one JSON-RPC request at a time over its standard input and output.
"""
import json
import os
import subprocess
import time


class McpSession:
    def __init__(self, binary, home):
        env = dict(os.environ, VORNEL_HOME=home)
        start = time.perf_counter_ns()
        self.proc = subprocess.Popen([binary, "mcp"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.next_id = 0
        self.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                 "clientInfo": {"name": "bench", "version": "1"}})
        self.start_ms = (time.perf_counter_ns() - start) / 1e6
        self.proc.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
        self.proc.stdin.flush()

    def call(self, method, params):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        # Buffered both ways: an unbuffered pipe would read the answer a
        # byte at a time, timing the client instead of the server.
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit("the MCP server ended early")
        return json.loads(line)

    def tool(self, name, arguments):
        """The tool's JSON answer; stops the benchmark when it is an error."""
        result = self.call("tools/call", {"name": name, "arguments": arguments})["result"]
        if result.get("isError"):
            raise SystemExit(f"{name} failed: " + result["content"][0]["text"])
        return json.loads(result["content"][0]["text"])

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
