#pragma once
// Header texts checked by Python's email package (/usr/bin/python3): one Python process
// reads a table of cases and says, line by line, whether what we wrote reads back as the
// text that was encoded. Python decodes every encoded word on its own, so a word that ends
// inside a character, or an ISO-2022-JP word that does not return to ASCII, fails there.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"

namespace vorn::test {

/// One case. Kind "text": Value is a Subject value, Expected its text. "addr": Value is a To
/// value, Expected the display names and addresses joined by NUL. "block": Value is a whole
/// header block, Expected the fields to compare, each "name" \x02 "text", joined by \x01
/// (address fields as for "addr"). "jis": Value is ISO-2022-JP, Expected the Shift_JIS text.
/// Codec names the charset of Expected ("utf-8", "latin-1", "shift_jis").
struct TPyCase {
  std::string Kind;
  std::string Value;
  std::string Expected;
  std::string Codec = "utf-8";
};

inline constexpr const char* kPythonEmailCheck = R"PY(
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
)PY";

inline std::string ToHex(std::string_view AText) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(AText.size() * 2);
  for (char c : AText) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

/// Python's verdict on each case, "OK" or "FAIL ..." (one entry per case, in order).
inline std::vector<std::string> CheckWithPython(const std::vector<TPyCase>& ACases) {
  TTempDir dir;
  const std::string file = dir / "cases.txt";
  {
    std::ofstream out(file, std::ios::binary);
    for (const TPyCase& c : ACases)
      out << c.Kind << '\t' << ToHex(c.Value) << '\t' << ToHex(c.Expected) << '\t' << c.Codec << '\n';
  }
  int exitCode = -1;
  const std::string output = RunForOutput({"/usr/bin/python3", "-c", kPythonEmailCheck, file}, &exitCode, 60000);
  EXPECT_EQ(exitCode, 0) << output;
  std::vector<std::string> verdicts;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    verdicts.push_back(output.substr(pos, end - pos));
    pos = end + 1;
  }
  return verdicts;
}

/// Runs the cases through Python and reports every one it does not read back, with ALabel(i)
/// saying which case it was.
template <typename TLabel>
void ExpectPythonReadsBack(const std::vector<TPyCase>& ACases, TLabel ALabel) {
  const std::vector<std::string> verdicts = CheckWithPython(ACases);
  ASSERT_EQ(verdicts.size(), ACases.size());
  int failures = 0;
  for (size_t i = 0; i < ACases.size() && failures < 20; ++i)
    if (verdicts[i] != "OK") {
      ++failures;
      ADD_FAILURE() << ALabel(i) << ": " << verdicts[i];
    }
}

} // namespace vorn::test
