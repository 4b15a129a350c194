#!/usr/bin/python3
"""Test SMTP server on 127.0.0.1 with three listeners (STARTTLS required,
implicit TLS, plain), all requiring AUTH. Each accepted message is saved as
msg-N.eml (the bytes received) and msg-N.json (envelope, listener, AUTH
mechanism). The chosen ports go to ports.json. Exits by itself after
--timeout seconds."""
import argparse
import asyncio
import json
import os
import ssl
import threading

from aiosmtpd.smtp import SMTP, AuthResult

args = None
counter = 0
counter_lock = threading.Lock()


class Handler:
    def __init__(self, listener):
        self.listener = listener

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if args.variant == "refuse-rcpt" and address.startswith("refused"):
            return "550 5.1.1 <%s>: recipient refused" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        global counter
        with counter_lock:
            counter += 1
            n = counter
        base = os.path.join(args.dir, "msg-%d" % n)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.tmp", base + ".eml")
        meta = {
            "listener": self.listener,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mechanism": getattr(session, "vb_mechanism", None),
            "tls": server.transport.get_extra_info("ssl_object") is not None,
        }
        with open(base + ".json.tmp", "w") as f:
            json.dump(meta, f)
        os.rename(base + ".json.tmp", base + ".json")
        if args.variant == "empty-reply":
            return "250"
        return "250 2.0.0 Ok: queued as VB%04d" % n


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (auth_data.login.decode() == args.user and auth_data.password.decode() == args.password)
    if ok:
        session.vb_mechanism = mechanism
    return AuthResult(success=ok, handled=False)


def tls_context():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    return ctx


async def main():
    loop = asyncio.get_running_loop()
    exclude = ["PLAIN"] if args.variant == "login-only" else []

    def factory(listener, **kw):
        return lambda: SMTP(Handler(listener), hostname="mx.test", auth_required=True,
                            authenticator=authenticator, auth_exclude_mechanism=exclude,
                            **kw)

    if args.variant == "no-starttls":
        # STARTTLS is not offered, yet AUTH works in plain text: a client
        # that falls back to plain would succeed here.
        starttls = factory("starttls", auth_require_tls=False)
    else:
        starttls = factory("starttls", tls_context=tls_context(), require_starttls=True)
    servers = {
        "starttls": await loop.create_server(starttls, "127.0.0.1", 0),
        "implicit": await loop.create_server(factory("implicit", auth_require_tls=False),
                                             "127.0.0.1", 0, ssl=tls_context()),
        "plain": await loop.create_server(factory("plain", auth_require_tls=False),
                                          "127.0.0.1", 0),
    }
    ports = {name: s.sockets[0].getsockname()[1] for name, s in servers.items()}
    path = os.path.join(args.dir, "ports.json")
    with open(path + ".tmp", "w") as f:
        json.dump(ports, f)
    os.rename(path + ".tmp", path)
    await asyncio.sleep(args.timeout)
    os._exit(0)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--variant", default="normal")
    p.add_argument("--timeout", type=float, default=300)
    args = p.parse_args()
    asyncio.run(main())
