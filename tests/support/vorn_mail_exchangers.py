#!/usr/bin/python3
"""Mail exchangers for tests (Debian: python3-aiosmtpd): one asyncio loop serving every exchanger named
on the command line; prints "ready" once all of them listen. Accepted mails go to
DIR/<address>/NNN.eml and NNN.json."""
import asyncio, json, os, signal, sys
from aiosmtpd.smtp import SMTP

port, out = int(sys.argv[1]), sys.argv[2]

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
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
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
    for spec in sys.argv[3:]:
        address, kind = spec.split("=")
        os.makedirs(os.path.join(out, address), exist_ok=True)
        if kind in ("accepts", "refuses"):
            keeper = Keeper(address, kind == "refuses")
            servers.append(await asyncio.get_running_loop().create_server(
                lambda k=keeper, a=address: SMTP(k, hostname="mx-" + a), address, port))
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
