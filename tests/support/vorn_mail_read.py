#!/usr/bin/python3
"""How Python's email package reads a stored mail: one "name: value" line per header asked for
(decoded), then the body's text as decoded (its CR LF kept), each value in JSON."""
import email, email.policy, json, sys
m = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
for name in ("From", "Sender", "To", "Subject", "Content-Type", "X-Mailer"):
    print(name + ": " + json.dumps(m[name]))
print("defects: " + json.dumps([type(d).__name__ for d in m.defects]))
print("body: " + json.dumps(m.get_content()))
