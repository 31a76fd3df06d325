#!/usr/bin/python3
"""Mail exchangers for tests (Debian: python3-aiosmtpd): one asyncio loop serving every exchanger named
on the command line; prints "ready" once all of them listen. Accepted mails go to
DIR/<address>/NNN.eml and NNN.json (with "tls": the version, or null).

  vorn_mail_exchangers.py PORT DIR [--cert=FILE --key=FILE [--key-password=P]] ADDRESS=KIND...

KIND: accepts, refuses (every RCPT), greets554, silent, starttls (offers STARTTLS with the
certificate given, and takes no mail before it), or starttls454 (offers STARTTLS, answers it
"454 4.7.0 TLS not available due to temporary reason" and takes mail in clear)."""
import asyncio, json, os, signal, ssl, sys
from aiosmtpd.smtp import SMTP, syntax

port, out = int(sys.argv[1]), sys.argv[2]
options = dict(a[2:].split("=", 1) for a in sys.argv[3:] if a.startswith("--"))
specs = [a for a in sys.argv[3:] if not a.startswith("--")]

def tls_context():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(options["cert"], options["key"], options.get("key-password"))
    return ctx

class Smtp454(SMTP):
    @syntax("STARTTLS", when="tls_context")
    async def smtp_STARTTLS(self, arg):
        await self.push("454 4.7.0 TLS not available due to temporary reason")

def tls_version(server):
    t = server.transport
    so = t.get_extra_info("ssl_object") if t else None
    return so.version() if so else None

class Keeper:
    def __init__(self, address, refuse):
        self.address, self.refuse, self.n = address, refuse, 0
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse:
            return "550 5.7.1 <%s>: Relaying denied at %s" % (address, self.address)
        envelope.rcpt_tos.append(address)
        return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        base = os.path.join(out, self.address, "%03d" % self.n)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "tls": tls_version(server)}, f)
        return "250 2.0.0 Ok: queued as %03d at %s" % (self.n, self.address)

def greeting_554(address):
    async def serve(reader, writer):
        writer.write(("554 5.3.2 %s takes no mail\r\n" % address).encode())
        while True:
            line = await reader.readline()
            if not line or line.strip().upper() == b"QUIT":
                break
            writer.write(b"503 5.5.1 Bad sequence of commands\r\n")
        writer.close()
    return serve

async def silent(reader, writer):
    while await reader.read(4096):
        pass
    writer.close()

async def main():
    servers = []
    for spec in specs:
        address, kind = spec.split("=")
        os.makedirs(os.path.join(out, address), exist_ok=True)
        if kind in ("accepts", "refuses"):
            keeper = Keeper(address, kind == "refuses")
            servers.append(await asyncio.get_running_loop().create_server(
                lambda k=keeper, a=address: SMTP(k, hostname="mx-" + a), address, port))
        elif kind == "starttls":
            keeper, ctx = Keeper(address, False), tls_context()
            servers.append(await asyncio.get_running_loop().create_server(
                lambda k=keeper, a=address: SMTP(k, hostname="mx-" + a, tls_context=ctx,
                                                 require_starttls=True), address, port))
        elif kind == "starttls454":
            keeper, ctx = Keeper(address, False), tls_context()
            servers.append(await asyncio.get_running_loop().create_server(
                lambda k=keeper, a=address: Smtp454(k, hostname="mx-" + a, tls_context=ctx), address, port))
        elif kind == "greets554":
            servers.append(await asyncio.start_server(greeting_554(address), address, port))
        else:
            servers.append(await asyncio.start_server(silent, address, port))
    stop = asyncio.Event()
    for s in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(s, stop.set)
    print("ready", flush=True)
    await stop.wait()
    for s in servers:
        s.close()

asyncio.run(main())
