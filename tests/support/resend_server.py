#!/usr/bin/python3
"""Stand-in for the Resend API over HTTPS on 127.0.0.1: checks the bearer
key, records every request as req-N.json, and answers by --mode: ok (200
with extra fields), 401, 422, nonjson (200 with a non-JSON body). Writes its
port to port.txt and exits by itself after --timeout seconds."""
import argparse
import json
import os
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
counter = 0
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        global counter
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with lock:
            counter += 1
            n = counter
        record = {
            "method": "POST",
            "path": self.path,
            "authorization": self.headers.get("Authorization"),
            "content_type": self.headers.get("Content-Type"),
            "body": body.decode("utf-8", "replace"),
        }
        path = os.path.join(args.dir, "req-%d.json" % n)
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(path + ".tmp", path)
        if self.path != "/emails":
            return self.reply(404, '{"message":"not found"}')
        if self.headers.get("Authorization") != "Bearer " + args.api_key or args.mode == "401":
            return self.reply(401, '{"statusCode":401,"message":"API key is invalid","name":"validation_error"}')
        if args.mode == "422":
            return self.reply(422, '{"statusCode":422,"message":"Invalid `from` field.","name":"validation_error"}')
        if args.mode == "nonjson":
            return self.reply(200, "<html>accepted</html>", "text/html")
        self.reply(200, '{"id":"4ef9a417-02e9-4d39-ad75-9611e0fcc33c","object":"email","extra":[1,2]}')


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.keyfile)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    timer = threading.Timer(args.timeout, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    path = os.path.join(args.dir, "port.txt")
    with open(path + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(path + ".tmp", path)
    server.serve_forever()


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--keyfile", required=True)
    p.add_argument("--api-key", required=True)
    p.add_argument("--mode", default="ok")
    p.add_argument("--timeout", type=float, default=300)
    args = p.parse_args()
    main()
