#!/usr/bin/python3
"""Python's reading of a message: "DEFECT ..." lines, "SUBJECT hex", then one
"PART type hex(filename)|- hex(data)|-" per leaf part, text data with LF line ends."""
import sys, email, email.policy, binascii
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
for part in msg.walk():
    for d in part.defects:
        print('DEFECT', type(d).__name__, d)
    for k, v in part.items():
        for d in getattr(v, 'defects', ()):
            print('DEFECT', k, type(d).__name__, d)
print('SUBJECT', binascii.hexlify(str(msg['subject'] or '').encode('utf-8')).decode())
for part in msg.walk():
    if part.is_multipart():
        continue
    data = part.get_payload(decode=True) or b''
    if part.get_content_maintype() == 'text':
        data = data.replace(b'\r\n', b'\n')
    name = part.get_filename() or ''
    print('PART', part.get_content_type(), binascii.hexlify(name.encode('utf-8')).decode() or '-',
          binascii.hexlify(data).decode() or '-')
