#!/usr/bin/python3
"""Header texts checked by Python's email package: reads the cases file (one case a line, kind
and hex fields separated by tabs) and prints one verdict a case, "OK" or "FAIL ..."."""
import sys, re, binascii, base64, unicodedata, email, email.policy, email.utils, email.header
WORD = re.compile(rb'=\?([^?]+)\?([BbQq])\?([^?]*)\?=')
ADDRESS_FIELDS = ('from', 'to', 'cc', 'reply-to', 'sender', 'disposition-notification-to')
def word_bytes(enc, text):
    if enc in b'Bb':
        return base64.b64decode(text + b'=' * (-len(text) % 4), validate=True)
    return binascii.a2b_qp(text, header=True)
def check_words(v):
    for m in WORD.finditer(v):
        if len(m.group(0)) > 75:
            return 'word longer than 75 characters: %r' % m.group(0)
        cs = m.group(1).decode('ascii').lower()
        raw = word_bytes(m.group(2), m.group(3))
        try:
            raw.decode(cs, 'strict')
        except Exception as e:
            return 'word %r does not decode alone: %s' % (m.group(0), e)
        if cs == 'iso-2022-jp':
            last = raw.rfind(b'\x1b')
            if last >= 0 and raw[last:last + 3] not in (b'\x1b(B', b'\x1b(J'):
                return 'ISO-2022-JP word ends in kanji mode: %r' % m.group(0)
    return None
def norm(s, codec):
    return unicodedata.normalize('NFKC', s) if codec == 'shift_jis' else s
def parse(block):
    return email.message_from_bytes(block, policy=email.policy.default)
# Display names are read with the package's RFC 2047 decoder: its newer address parser puts
# a space between adjacent encoded words of a phrase, where RFC 2047 drops the whitespace.
# The newer parser still has to find the same mailboxes.
def addrs_of(value, modern):
    unfolded = value.replace(b'\r\n', b'').decode('ascii')
    pairs = email.utils.getaddresses([unfolded])
    names = [(str(email.header.make_header(email.header.decode_header(n))), a) for n, a in pairs]
    if modern is not None and [a.addr_spec for a in modern.addresses] != [a for n, a in names]:
        return 'FAIL mailboxes differ: %r' % [a.addr_spec for a in modern.addresses]
    return '\0'.join(x for n, a in names for x in (n, a))
def raw_field(block, name):
    for line in re.split(rb'\r\n(?![ \t])', block):
        if line.lower().startswith(name.encode() + b':'):
            return line[len(name) + 1:].lstrip()
    return b''
def field(msg, name, block):
    if name in ADDRESS_FIELDS:
        return addrs_of(raw_field(block, name), msg[name])
    v = msg[name]
    return '' if v is None else str(v)
def run(kind, value, expected, codec):
    if kind == 'jis':
        return norm(value.decode('iso2022_jp'), codec), norm(expected.decode(codec), codec)
    err = check_words(value)
    if err:
        return 'FAIL ' + err, None
    want = norm(expected.decode(codec), codec)
    if kind == 'text':
        return norm(str(parse(b'Subject: ' + value + b'\r\n\r\n')['subject']), codec), want
    if kind == 'addr':
        return norm(addrs_of(value, parse(b'To: ' + value + b'\r\n\r\n')['to']), codec), want
    msg = parse(value + b'\r\n')
    got, wanted = [], []
    for f in want.split('\1'):
        name, text = f.split('\2')
        got.append(name + '=' + field(msg, name.lower(), value))
        wanted.append(name + '=' + text)
    return '\1'.join(got), '\1'.join(wanted)
for line in open(sys.argv[1], 'rb'):
    kind, value, expected, codec = line.rstrip(b'\n').split(b'\t')
    try:
        got, want = run(kind.decode(), binascii.unhexlify(value), binascii.unhexlify(expected), codec.decode())
        if want is None:
            print(got)
        elif got == want:
            print('OK')
        else:
            print('FAIL got %r want %r' % (got, want))
    except Exception as e:
        print('FAIL %s: %s' % (type(e).__name__, e))
