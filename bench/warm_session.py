#!/usr/bin/env python3
"""The warm-session comparison behind warm_session_bench.sh: one kept
`vornel-bridge mcp` session against imaplib on one kept, logged-in
connection doing what a client without a kept selection does (SELECT, then
FETCH n:m (UID FLAGS INTERNALDATE RFC822.HEADER) per listing, SELECT, then
UID FETCH n BODY.PEEK[] per read, LIST for the folders). The two alternate,
call after call; each pair of answers is checked to agree. Also measures
the server's cold start to the initialize answer, its idle resident memory
and its peak resident memory (VmHWM) after reading the large message.

Usage: warm_session.py BINARY VORNEL_HOME IMAPS_PORT RUNS
"""
import imaplib
import re
import ssl
import statistics
import sys
import time

from mcp_session import McpSession

ACCOUNT, FOLDER, LIMIT = "bench@example.org", "INBOX", 200
SUMMARY_ITEMS = "(UID FLAGS INTERNALDATE RFC822.HEADER)"
# "(attributes) delimiter name", the name quoted or not.
LIST_LINE = re.compile(rb'\((.*?)\) (NIL|"(?:[^"\\]|\\.)*") (.*)')


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


class Bridge(McpSession):
    def tool(self, name, **arguments):
        return super().tool(name, dict(arguments, account=ACCOUNT))

    def newest(self):
        listing = self.tool("list_messages", folder=FOLDER, limit=LIMIT)
        return sorted(m["uid"] for m in listing["messages"])

    def read(self, uid):
        return self.tool("read_message", folder=FOLDER, uid=uid)["uid"]

    def folders(self):
        return sorted(f["path"] for f in self.tool("list_folders")["folders"])


class Floor:
    def __init__(self, port):
        self.imap = imaplib.IMAP4_SSL("localhost", port, ssl_context=ssl.create_default_context())
        self.imap.login("bench", "bench-pw")

    def select(self):
        status, data = self.imap.select(FOLDER)
        if status != "OK":
            raise SystemExit("imaplib select failed")
        return int(data[0])

    def newest(self):
        exists = self.select()
        status, data = self.imap.fetch(f"{max(1, exists - LIMIT + 1)}:{exists}", SUMMARY_ITEMS)
        if status != "OK":
            raise SystemExit("imaplib fetch failed")
        uids = []
        for item in data:
            if isinstance(item, tuple):
                words = item[0].split()
                uids.append(int(words[words.index(b"(UID") + 1]))
        return sorted(uids)

    def read(self, uid):
        self.select()
        status, data = self.imap.uid("FETCH", str(uid), "BODY.PEEK[]")
        if status != "OK" or not isinstance(data[0], tuple):
            raise SystemExit("imaplib read failed")
        return uid

    def folders(self):
        status, data = self.imap.list()
        if status != "OK":
            raise SystemExit("imaplib list failed")
        names = []
        for line in data:
            name = LIST_LINE.match(line).group(3)
            if name.startswith(b'"'):
                name = re.sub(rb'\\(.)', rb'\1', name[1:-1])
            names.append(name.decode())
        return sorted(names)

    def large_uid(self):
        self.select()
        status, data = self.imap.uid("SEARCH", "LARGER", "1000000")
        return int(data[0].split()[0])


def timed(function, *args):
    start = time.perf_counter_ns()
    value = function(*args)
    return (time.perf_counter_ns() - start) / 1e6, value


def compare(runs, name, ours, floor, *args):
    ours_ms, floor_ms = [], []
    for _ in range(2):  # warm both sides and the server's caches
        ours(*args)
        floor(*args)
    for _ in range(runs):
        t, answer = timed(ours, *args)
        ours_ms.append(t)
        t, reference = timed(floor, *args)
        floor_ms.append(t)
        if answer != reference:
            raise SystemExit(f"{name}: the answers differ")
    return statistics.median(ours_ms), statistics.median(floor_ms)


def cold_start(binary, home, runs):
    times = []
    for _ in range(runs):
        bridge = Bridge(binary, home)
        times.append(bridge.start_ms)
        bridge.close()
    return statistics.median(times)


def main():
    binary, home, port, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    start_ms = cold_start(binary, home, runs)
    bridge, floor = Bridge(binary, home), Floor(port)
    time.sleep(0.5)
    idle_kib = status_kib(bridge.proc.pid, "VmRSS")
    large = floor.large_uid()
    ordinary = large + 5000 if large < 5000 else large - 5000
    rows = [
        ("list newest 200", *compare(runs, "list", bridge.newest, floor.newest)),
        ("read one message", *compare(runs, "read", bridge.read, floor.read, ordinary)),
        ("read the 20 MB message", *compare(runs, "large", bridge.read, floor.read, large)),
        ("list folders", *compare(runs, "folders", bridge.folders, floor.folders)),
    ]
    peak_kib = status_kib(bridge.proc.pid, "VmHWM")
    bridge.close()
    status, data = floor.imap.uid("FETCH", str(large), "RFC822.SIZE")
    size = int(data[0].split(b"RFC822.SIZE ")[1].split(b")")[0])

    print(f"median of {runs} calls each, one warm session on each side")
    print(f"| operation | imaplib floor | vornel-bridge mcp | ratio |")
    print(f"|---|---|---|---|")
    for name, ours, reference in rows:
        print(f"| {name} | {reference:.2f} ms | {ours:.2f} ms | {ours / reference:.2f}x |")
    print(f"cold start to the initialize answer: {start_ms:.1f} ms (target < 20 ms)")
    print(f"idle RSS after initialize: {idle_kib / 1024:.1f} MB (target < 15 MB)")
    print(f"peak RSS (VmHWM) after reading the {size}-byte message: {peak_kib / 1024:.1f} MB = "
          f"{peak_kib * 1024 / size:.2f}x the message (target < 3x)")
    (list_ours, list_floor), (read_ours, read_floor) = rows[0][1:], rows[1][1:]
    print("targets: list newest 200 <= 0.5x floor: "
          f"{'met' if list_ours <= 0.5 * list_floor else 'missed'}; "
          f"read one <= 0.3x floor: {'met' if read_ours <= 0.3 * read_floor else 'missed'}; "
          f"read 20 MB <= floor: {'met' if rows[2][1] <= rows[2][2] else 'missed'}; "
          f"list folders <= floor + 1 ms: {'met' if rows[3][1] <= rows[3][2] + 1 else 'missed'}")


if __name__ == "__main__":
    main()
