#!/usr/bin/python3
"""Small messages made by Python's email package, written into the folder given, and how Python
parses each message in that folder: an .expect file per message, one line per leaf part,
"type \t filename \t hex(payload)". Prints each message's name."""
import sys, os, random, email, email.policy
from email.message import EmailMessage
out = sys.argv[1]; rnd = random.Random(5); msgs = []
m = EmailMessage(); m["From"] = "a@vorn.test"; m["Subject"] = "plain"
m.set_content("caf\u00e9 line one\nline two = three\n.dot line\n", cte="quoted-printable"); msgs.append(m.as_bytes())
m = EmailMessage(); m["From"] = "a@vorn.test"; m["Subject"] = "mixed"
m.set_content("text part\nsecond line\n")
m.add_attachment(bytes(rnd.randrange(256) for _ in range(120)), maintype="application", subtype="octet-stream", filename="a.bin")
m.add_attachment(b"GIF89a" + bytes(rnd.randrange(256) for _ in range(40)), maintype="image", subtype="gif", filename="b w.gif")
m.preamble = "This is a preamble.\n"; msgs.append(m.as_bytes())
m = EmailMessage(); m["Subject"] = "nested"
m.set_content("plain alternative\n"); m.add_alternative("<p>html alternative</p>\n", subtype="html")
m.add_attachment(bytes(rnd.randrange(256) for _ in range(60)), maintype="application", subtype="zip", filename="c.zip")
msgs.append(m.as_bytes())
msgs.append(b"Subject: hand\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=abc\n\n"
  b"preamble abc --abc not at a line start\n--abc\nContent-Type: text/plain\n\n"
  b"text that holds abc and --abc inside, and\n --abc after a blank\n--abcdef is no delimiter\n"
  b"--abc\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
  b"Content-Disposition: attachment; filename=\"d.bin\"\n\nAAEC AwQF\nBgcI CQoL\n"
  b"--abc\n\nno header lines here\n--abc\nContent-Type: multipart/alternative; boundary=\"abc-inner\"\n\n"
  b"--abc-inner\nContent-Type: text/plain\n\ninner text\n--abc-inner--\n--abc--\nepilogue text\n")
m = EmailMessage(); m["Subject"] = "=?utf-8?q?Gr=C3=BC=C3=9Fe?="
m.set_content("K\u00f6ln\n"); m.add_attachment(b"\x00\xff" * 40, maintype="application", subtype="octet-stream",
  filename="K\u00f6ln \u00fc.bin"); msgs.append(m.as_bytes())
for i, raw in enumerate(msgs):
    open(os.path.join(out, "%d.eml" % i), "wb").write(raw.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
UU = "`" + "".join(chr(c) for c in range(33, 96))
XX = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
def payload(part):
    cte = str(part.get("content-transfer-encoding", "")).strip().lower()
    if cte in ("x-uu", "x-xx"):
        lines, inside = [], False
        for line in part.get_payload(decode=False).splitlines():
            low = line.lower()
            if low.startswith("begin "): inside = True
            elif low.strip() == "end": inside = False
            elif inside and cte == "x-xx": line = line.translate(str.maketrans(XX, UU))
            lines.append(line)
        del part["content-transfer-encoding"]; part["Content-Transfer-Encoding"] = "x-uuencode"
        part.set_payload("\n".join(lines) + "\n")
    return part.get_payload(decode=True) or b""
for name in sorted(n for n in os.listdir(out) if n.endswith(".eml")):
    raw = open(os.path.join(out, name), "rb").read()
    p = email.message_from_bytes(raw, policy=email.policy.default); lines = []
    for part in p.walk():
        if part.is_multipart(): continue
        lines.append("%s\t%s\t%s" % (part.get_content_type(), part.get_filename() or "", payload(part).hex()))
    open(os.path.join(out, name[:-4] + ".expect"), "w").write("\n".join(lines) + "\n")
    print(name)
