#!/usr/bin/python3
"""Loopback SMTP peer with TLS for tests (Debian 12: python3-aiosmtpd 1.4.3, /usr/bin/python3).

  vorn_smtpd_tls.py --cert server-chain.pem --key server.key [--key-password P]
               [--mode starttls|implicit|plain] [--port 0] [--host 127.0.0.1 --host ::1]
               [--user bob --password secret] [--dir OUT] [--strip-starttls] [--starttls-454]
               [--pipelining] [--auth-required] [--size BYTES]

--mode starttls (default): STARTTLS offered, require_starttls=True (every command but
    EHLO/NOOP/STARTTLS/QUIT gets "530 Must issue a STARTTLS command first" before TLS),
    AUTH PLAIN/LOGIN offered only after TLS.
--mode implicit: TLS from the first byte (as on port 465); AUTH offered at once.
--mode plain: no TLS at all; AUTH offered in clear (only with --user); a STARTTLS command
    gets aiosmtpd's own "454 TLS not available".
--strip-starttls: a downgrade peer: STARTTLS is not in the EHLO keywords, TLS is not
    required and AUTH is offered in clear, so a client that insists on TLS must give up;
    stderr ("auth {...}") shows whether credentials came in clear. Like a middlebox that
    only strips the keyword, a STARTTLS sent anyway is still answered 220 and TLS starts.
--starttls-454: STARTTLS is advertised but answered "454 4.7.0 TLS not available due to
    temporary reason".
--pipelining: adds "PIPELINING" to the EHLO keywords (aiosmtpd reads commands from a
    stream, so pipelined groups are answered in order anyway).
--size: the SIZE announced and enforced (aiosmtpd's data_size_limit).
The port (0 = any free one) is the same on every --host; "ready PORT" is printed once all
listen. Each message is stored as DIR/NNN.eml (DATA bytes as received, unstuffed) and
DIR/NNN.json (envelope, helo, tls version, authenticated, logins). Ends on SIGTERM/SIGINT.
"""
import argparse, asyncio, errno, json, os, signal, socket, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, syntax

ap = argparse.ArgumentParser()
ap.add_argument("--mode", choices=["starttls", "implicit", "plain"], default="starttls")
ap.add_argument("--cert"); ap.add_argument("--key")
ap.add_argument("--port", type=int, default=0)
ap.add_argument("--host", action="append")
ap.add_argument("--dir", default="")
ap.add_argument("--user", default=""); ap.add_argument("--password", default="")
ap.add_argument("--strip-starttls", action="store_true")
ap.add_argument("--starttls-454", action="store_true")
ap.add_argument("--pipelining", action="store_true")
ap.add_argument("--auth-required", action="store_true")
ap.add_argument("--size", type=int, default=33554432)
ap.add_argument("--key-password", default=None)
a = ap.parse_args()
hosts = a.host or ["127.0.0.1", "::1"]
logins = []

def log(*x):
    print(*x, file=sys.stderr, flush=True)

ctx = None
if a.mode != "plain":
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)   # TLS 1.2+, no client cert
    ctx.load_cert_chain(a.cert, a.key, a.key_password)

def tls_version(server):
    t = server.transport
    so = t.get_extra_info("ssl_object") if t else None
    return so.version() if so else None

class Handler:
    n = 0
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if a.strip_starttls:
            responses = [r for r in responses if r[4:].upper() != "STARTTLS"]
        if a.pipelining:
            responses.insert(1, "250-PIPELINING")
        return responses
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refuse"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        Handler.n += 1
        if a.dir:
            base = os.path.join(a.dir, "%03d" % Handler.n)
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content)
            with open(base + ".json", "w") as f:
                json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                           "mail_options": envelope.mail_options,
                           "helo": session.host_name, "tls": tls_version(server),
                           "authenticated": bool(session.authenticated), "logins": logins}, f)
        return "250 2.0.0 Ok: queued as %03d" % Handler.n

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == a.user.encode()
          and auth_data.password == a.password.encode())
    rec = {"mechanism": mechanism, "ok": ok, "tls": tls_version(server)}
    logins.append(rec); log("auth", json.dumps(rec))
    return AuthResult(success=ok, handled=False)

class Smtp454(SMTP):
    @syntax("STARTTLS", when="tls_context")
    async def smtp_STARTTLS(self, arg):
        await self.push("454 4.7.0 TLS not available due to temporary reason")

def factory():
    kw = dict(hostname="sink.vorn.test", enable_SMTPUTF8=True, data_size_limit=a.size)
    if a.user:
        kw.update(authenticator=authenticator, auth_required=a.auth_required)
    if a.mode == "starttls":
        kw.update(tls_context=ctx, require_starttls=not a.strip_starttls)
        # aiosmtpd offers AUTH before TLS only with auth_require_tls=False
        kw.update(auth_require_tls=not a.strip_starttls)
    else:
        # implicit TLS: aiosmtpd does not know the socket is TLS, so it would answer AUTH with
        # "538 Encryption required" unless auth_require_tls=False
        kw.update(auth_require_tls=False)
    return (Smtp454 if a.starttls_454 else SMTP)(Handler(), **kw)

def bind_all(port):
    """Bind every host on one port; with port 0 take the first host's port and retry."""
    for attempt in range(50):
        socks = []
        try:
            p = port
            for h in hosts:
                fam = socket.AF_INET6 if ":" in h else socket.AF_INET
                s = socket.socket(fam, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                if fam == socket.AF_INET6:
                    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                socks.append(s)
                s.bind((h, p)); s.listen(128)
                p = s.getsockname()[1]
            return socks, p
        except OSError as e:
            for s in socks:
                s.close()
            if port != 0 or e.errno != errno.EADDRINUSE:
                raise
    raise OSError("no common free port")

async def main():
    loop = asyncio.get_running_loop()
    socks, port = bind_all(a.port)
    servers = [await loop.create_server(factory, sock=s,
                                        ssl=ctx if a.mode == "implicit" else None)
               for s in socks]
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set_result, None)
    print("ready", port, flush=True)
    await stop
    for s in servers:
        s.close()

asyncio.run(main())
