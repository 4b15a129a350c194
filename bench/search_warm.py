#!/usr/bin/env python3
"""Times one page of search results: a search_messages call through a warm
`vornel-bridge mcp` session against imaplib on a warm, logged-in connection
sending the same UID SORT (UID SEARCH without SORT) and the UID FETCH of
the page's summaries. The two alternate, run after run; both answers are
checked to name the same uids. Prints each side's median and p90 and the
ratio of the medians.

Usage: search_warm.py BINARY VORNEL_HOME IMAPS_PORT RUNS
"""
import imaplib
import ssl
import statistics
import sys
import time

from mcp_session import McpSession

FOLDER, SENDER, LIMIT = "Big", "carol", 50
SUMMARY_ITEMS = "(UID FLAGS INTERNALDATE RFC822.HEADER)"


class Bridge(McpSession):
    def search(self):
        page = self.tool("search_messages", {"account": "bench@example.org", "folder": FOLDER,
                                             "from": SENDER, "limit": LIMIT})
        return [m["uid"] for m in page["messages"]], page["total"], page["order"]


class Imaplib:
    def __init__(self, port):
        self.imap = imaplib.IMAP4_SSL("localhost", port, ssl_context=ssl.create_default_context())
        self.imap.login("bench", "bench-pw")
        self.imap.select(FOLDER)
        # The capabilities before login may leave out SORT: ask again.
        status, data = self.imap.capability()
        self.sort = status == "OK" and "SORT" in data[0].decode().upper().split()

    def search(self):
        if self.sort:
            status, data = self.imap.uid("SORT", "(REVERSE DATE)", "UTF-8", f'FROM "{SENDER}"')
            uids = data[0].split()
        else:
            status, data = self.imap.uid("SEARCH", f'FROM "{SENDER}"')
            uids = sorted(data[0].split(), key=int, reverse=True)
        if status != "OK":
            raise SystemExit("imaplib search failed")
        page = uids[:LIMIT]
        status, data = self.imap.uid("FETCH", b",".join(page).decode(), SUMMARY_ITEMS)
        if status != "OK":
            raise SystemExit("imaplib fetch failed")
        return [int(u) for u in page], len(uids)


def timed(function):
    start = time.perf_counter_ns()
    value = function()
    return (time.perf_counter_ns() - start) / 1e6, value


def summary(times):
    times = sorted(times)
    return statistics.median(times), times[int(len(times) * 0.9) - 1]


def main():
    binary, home, port, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    bridge, client = Bridge(binary, home), Imaplib(port)
    for _ in range(5):  # warm both sides and the server's caches
        bridge.search()
        client.search()
    bridge_ms, imaplib_ms = [], []
    for _ in range(runs):
        t, (uids, total, order) = timed(bridge.search)
        bridge_ms.append(t)
        t, (reference, reference_total) = timed(client.search)
        imaplib_ms.append(t)
        if uids != reference or total != reference_total:
            raise SystemExit(f"the answers differ: {uids[:5]}... ({total}) against "
                             f"{reference[:5]}... ({reference_total})")
    bridge.close()
    b, bp = summary(bridge_ms)
    i, ip = summary(imaplib_ms)
    print(f"{runs} searches of {total} matches, pages of {LIMIT}, order {order}:")
    print(f"  vornel-bridge mcp search_messages: median {b:.2f} ms, p90 {bp:.2f} ms")
    print(f"  imaplib UID {'SORT' if client.sort else 'SEARCH'} + UID FETCH: "
          f"median {i:.2f} ms, p90 {ip:.2f} ms")
    print(f"  ratio of the medians: {b / i:.2f}")


if __name__ == "__main__":
    main()
