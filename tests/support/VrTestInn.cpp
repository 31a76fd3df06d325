/*
 * Runs a private INN news server for the tests, with four listening ports and a few known articles
 * in it. The constructor calls StartOn, up to four times, which has a shell script build the
 * server's folder, starts innd and three reader daemons on it and waits until every port responds.
 * Post then sends the sample articles over innd's own port. A failed step leaves its reason in
 * FFailure, and StopAll takes down whatever was started, for failed starts and the destructor
 * alike.
 */
#include "tests/support/VrTestInn.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "tests/support/VrTestPeer.h"

namespace vorn::test {

namespace {

// The set-up script spells this folder out again for makedbz, so the two change together.
const char* const kInnBin = "/usr/lib/news/bin";

// Builds the private tree: DIR PORT, INN's own configuration copied and pointed at DIR,
// fresh groups and history, a CA with the server's certificate, the login file. Everything
// belongs to news, which INN runs as.
const char* const kSetUp = R"SH(set -eu
D=$1 P=$2
# What an attempt on other ports left.
rm -rf "$D"/etc "$D"/db "$D"/spool "$D"/log "$D"/run "$D"/http
mkdir -p "$D"/etc "$D"/db "$D"/spool/archive "$D"/spool/articles "$D"/spool/incoming/tmp \
  "$D"/spool/outgoing "$D"/spool/overview "$D"/log "$D"/run "$D"/http
cp -a /etc/news/. "$D/etc/"
cfg=$D/etc/inn.conf
sed -i -e "s#^pathetc:.*#pathetc: $D/etc#" -e "s#^pathdb:.*#pathdb: $D/db#" \
  -e "s#^patharchive:.*#patharchive: $D/spool/archive#" -e "s#^patharticles:.*#patharticles: $D/spool/articles#" \
  -e "s#^pathhttp:.*#pathhttp: $D/http#" -e "s#^pathincoming:.*#pathincoming: $D/spool/incoming#" \
  -e "s#^pathlog:.*#pathlog: $D/log#" -e "s#^pathoutgoing:.*#pathoutgoing: $D/spool/outgoing#" \
  -e "s#^pathoverview:.*#pathoverview: $D/spool/overview#" -e "s#^pathrun:.*#pathrun: $D/run#" \
  -e "s#^pathspool:.*#pathspool: $D/spool#" -e "s#^pathtmp:.*#pathtmp: $D/spool/incoming/tmp#" \
  -e "s#^pathhost:.*#pathhost: vorn.test#" -e "s#^port:.*#port: $P#" \
  -e "s#^nnrpdloadlimit:.*#nnrpdloadlimit: 0#" -e "s#^\#*domain:.*#domain: vorn.test#" "$cfg"
# Keys an older copy may lack.
grep -q '^domain:' "$cfg" || echo 'domain: vorn.test' >> "$cfg"
grep -q '^nnrpdloadlimit:' "$cfg" || echo 'nnrpdloadlimit: 0' >> "$cfg"
cat >> "$cfg" <<EOC
bindaddress: 127.0.0.1
tlscafile: $D/ca.pem
tlscertfile: $D/etc/news.crt
tlskeyfile: $D/etc/news.key
EOC
printf '%s\n' 'control 0000000000 0000000001 n' 'control.cancel 0000000000 0000000001 n' \
  'junk 0000000000 0000000001 n' 'local.test 0000000000 0000000001 y' 'local.empty 0000000000 0000000001 y' \
  'local.readonly 0000000000 0000000001 n' 'local.moderated 0000000000 0000000001 m' > "$D/db/active"
# Enough groups that the list spans many TLS records' worth of reads.
for i in $(seq -w 1 300); do echo "local.bulk.$i 0000000000 0000000001 y"; done >> "$D/db/active"
: > "$D/db/newsgroups"
: > "$D/db/history"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$D/ca.key" -out "$D/ca.pem" \
  -days 2 -subj "/CN=Vorn Test News CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$D/etc/news.key" \
  -out "$D/news.csr" -subj "/CN=localhost" 2>/dev/null
printf '%s\n' 'subjectAltName=DNS:localhost,IP:127.0.0.1' 'basicConstraints=CA:FALSE' \
  'keyUsage=digitalSignature,keyEncipherment' 'extendedKeyUsage=serverAuth' > "$D/ext.cnf"
openssl x509 -req -in "$D/news.csr" -CA "$D/ca.pem" -CAkey "$D/ca.key" -CAcreateserial \
  -out "$D/etc/news.crt" -days 2 -extfile "$D/ext.cnf" 2>/dev/null
echo "bob:$(openssl passwd -6 secret)" > "$D/etc/newsusers"
cat > "$D/etc/readers-auth.conf" <<EOC
auth "users" { auth: "ckpasswd -f $D/etc/newsusers" }
access "users" { users: "bob"  newsgroups: "*"  access: RPA }
EOC
cat > "$D/etc/readers-tls.conf" <<EOC
auth "users" { require_encryption: true  auth: "ckpasswd -f $D/etc/newsusers" }
access "users" { users: "bob"  newsgroups: "*"  access: RPA }
EOC
chown -R news:news "$D"
chmod 755 "$D"
chmod 640 "$D/etc/news.key"
INNCONF=$cfg runuser -u news -- /usr/lib/news/bin/makedbz -i -o -f "$D/db/history"
)SH";

// Must not begin a line of any article text. Base64 has no "-", so the attachment can't collide
// with it.
const char* const kBoundary = "vorn-news-boundary";

// Turns each 3 bytes into 4 digits and breaks lines at 76 digits, which is 57 bytes. The 1024
// attachment bytes give 17 full lines (969 bytes) and 55 bytes more; their 19 groups fill an 18th
// line that ends in "/w==" for the lone last byte 0xFF. Empty input gives an empty string.
std::string Base64Lines(const std::string& AData) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::string line;
  for (size_t i = 0; i < AData.size(); i += 3) {
    // The cast to uint8_t matters: where char is signed, a byte such as 0xFF would otherwise be
    // negative and set all the higher bits.
    uint32_t v = static_cast<uint8_t>(AData[i]) << 16;
    if (i + 1 < AData.size()) v |= static_cast<uint8_t>(AData[i + 1]) << 8;
    if (i + 2 < AData.size()) v |= static_cast<uint8_t>(AData[i + 2]);
    line += digits[(v >> 18) & 63];
    line += digits[(v >> 12) & 63];
    line += i + 1 < AData.size() ? digits[(v >> 6) & 63] : '=';
    line += i + 2 < AData.size() ? digits[v & 63] : '=';
    // An exact comparison is enough, because the line grows by four and 76 is a multiple of four.
    if (line.size() == 76) {
      out += line + "\r\n";
      line.clear();
    }
  }
  if (!line.empty()) out += line + "\r\n";
  return out;
}

// ASeconds before now, written in the zone AOffsetMinutes east of UTC: the server refuses
// articles dated far in the past (or in the future).
std::string DateBefore(long ASeconds, int AOffsetMinutes) {
  // Adding the offset before gmtime_r makes the UTC fields read as the zone's local time. At 12:00
  // UTC, 3 hours back with -300 minutes is written as 04:00:00 -0500, which is 09:00 UTC.
  const time_t when = ::time(nullptr) - ASeconds + AOffsetMinutes * 60;
  tm parts{};
  ::gmtime_r(&when, &parts);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The sign is printed on its own, so the hours and minutes must come from the absolute value;
  // -90 would otherwise split into -1 and -30.
  const int offset = AOffsetMinutes < 0 ? -AOffsetMinutes : AOffsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", days[parts.tm_wday], parts.tm_mday,
                months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec,
                AOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

// Fills the separate fields and the wire text from the same values, so a test can compare what it
// reads with what was posted. AText needs CR LF line ends, one after the last line too, since a
// boundary or the closing dot follows directly. It must be plain ASCII, as it is declared 7bit.
TTestInnArticle MakeArticle(std::string AId, std::string ASubject, std::string ADate, std::string AReferences,
                            std::string AText, bool AAttach) {
  TTestInnArticle a;
  a.MessageId = std::move(AId);
  a.Subject = std::move(ASubject);
  a.From = "Tester <tester@vorn.test>";
  a.Date = std::move(ADate);
  a.References = std::move(AReferences);
  a.Text = std::move(AText);
  a.Attachment = AAttach ? "a.bin" : "";
  std::string w = "From: " + a.From + "\r\nNewsgroups: local.test\r\nSubject: " + a.Subject + "\r\nDate: " + a.Date +
                  "\r\nMessage-ID: " + a.MessageId + "\r\n";
  if (!a.References.empty()) w += "References: " + a.References + "\r\n";
  w += "MIME-Version: 1.0\r\n";
  if (!AAttach) {
    w += "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + a.Text;
  } else {
    const std::string b = kBoundary;
    // In MIME the CR LF before a boundary belongs to the boundary, so a decoder yields this text
    // part without its last line end.
    w += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b +
         "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + a.Text + "--" +
         b +
         "\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\n" +
         Base64Lines(TTestInn::AttachmentBytes()) + "--" + b + "--\r\n";
  }
  // Kept without dot-stuffing, which belongs to the transfer and is added by Post.
  a.Wire = w;
  return a;
}

// One line (without CR LF) from AFd, within ATimeoutMs; false on close or time-out.
bool ReadLineFrom(int AFd, std::string& ABuffer, std::string& ALine, int ATimeoutMs = kPeerTimeoutMs) {
  // One deadline covers all the reads, so a peer that sends byte by byte can't stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    // The buffer is searched before the socket is read: an earlier read may have brought several
    // lines. With "200 ok\r\n205" the caller gets "200 ok" and "205" stays for the next call, so
    // one connection must keep one buffer.
    const size_t lf = ABuffer.find('\n');
    if (lf != std::string::npos) {
      // The test for lf > 0 keeps a line that is only "\n" from looking at the character before
      // the buffer.
      ALine = ABuffer.substr(0, lf > 0 && ABuffer[lf - 1] == '\r' ? lf - 1 : lf);
      ABuffer.erase(0, lf + 1);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{AFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(AFd, chunk, sizeof chunk);
    if (n <= 0) return false;
    ABuffer.append(chunk, static_cast<size_t>(n));
  }
}

// Connects to APort and reads its greeting; the socket (the caller closes it) or -1.
int Greeted(int APort, std::string& ABuffer, std::string& AGreeting, int ATimeoutMs) {
  const int fd = ConnectLoopback(APort);
  if (fd < 0) return -1;
  // The socket is closed here on any failure, so a caller that gets -1 has nothing to release.
  if (!ReadLineFrom(fd, ABuffer, AGreeting, ATimeoutMs) || AGreeting.empty() || AGreeting[0] != '2') {
    close(fd);
    return -1;
  }
  return fd;
}

// Tries until APort greets with a 2xx line, AProcess exits, or ATimeoutMs passes.
bool Greets(int APort, TTestProcess& AProcess, int ATimeoutMs) {
  // The deadline is checked only between attempts, so one begun just before it may wait up to 2
  // seconds more for its greeting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (std::chrono::steady_clock::now() < deadline && AProcess.Running()) {
    std::string buffer, greeting;
    const int fd = Greeted(APort, buffer, greeting, 2000);
    if (fd >= 0) {
      WriteAll(fd, "QUIT\r\n");
      close(fd);
      return true;
    }
    poll(nullptr, 0, 50); // the daemon's start-up pace, bounded by the deadline
  }
  return false;
}

// A file that can't be opened gives an empty string, which Logs uses to leave it out.
std::string Tail(const std::string& AFile, size_t ABytes = 2000) {
  std::ifstream in(AFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  return s.size() > ABytes ? s.substr(s.size() - ABytes) : s;
}

} // namespace

const std::vector<TTestInnArticle>& TTestInn::Articles() {
  // Built once per process, so the dates posted and the dates compared later are the same strings.
  // They run from four hours ago to one hour ago, which puts the reply after the article it refers
  // to. The first text has lines that begin with dots to exercise the stuffing in Post.
  static const std::vector<TTestInnArticle> articles = {
      MakeArticle("<plain.1@vorn.test>", "Plain hello", DateBefore(4 * 3600, 0), "",
                  "line one\r\n.dotline\r\n..twodots\r\nlast\r\n", false),
      MakeArticle("<subject.2@vorn.test>", "=?UTF-8?Q?Caf=C3=A9_cr=C3=A8me?=", DateBefore(3 * 3600, -5 * 60), "",
                  "non-ascii subject\r\n", false),
      MakeArticle("<attach.3@vorn.test>", "With attachment", DateBefore(2 * 3600, 0), "", "see attached\r\n", true),
      MakeArticle("<reply.4@vorn.test>", "Re: Plain hello", DateBefore(3600, 60), "<plain.1@vorn.test>", "a reply\r\n",
                  false),
  };
  return articles;
}

// Every byte value four times, 1024 bytes in all. NUL, CR and LF are among them, so the result
// must be handled by its length and not as a C string.
std::string TTestInn::AttachmentBytes() {
  std::string bytes;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TTestInn::TTestInn() {
  if (::access((std::string(kInnBin) + "/innd").c_str(), X_OK) != 0) {
    FFailure = "INN is not installed (scripts/install-deps.sh installs inn2)";
    return;
  }
  if (::geteuid() != 0) {
    FFailure = "INN runs as the user news: the fixture must start it as root";
    return;
  }
  // Each port was free a moment ago; another process may take one first, so try a few.
  for (int attempt = 0; attempt < 4 && !FReady; ++attempt) {
    // The ports may be given out in any order; StartOn itself checks that they differ.
    FReady = StartOn(FreePort(), FreePort(), FreePort(), FreePort());
  }
  if (!FReady) return;
  // Each Post waits for the server's answer before the next begins, so the articles arrive in list
  // order and the reply follows its parent.
  for (const TTestInnArticle& article : Articles()) {
    if (!Post(article.Wire)) {
      FReady = false;
      FFailure = "posting " + article.MessageId + " failed: " + FFailure + "\n" + Logs();
      StopAll();
      return;
    }
  }
}

// The body runs before any member is destroyed, so the configuration that ctlinnd reads is still
// there.
TTestInn::~TTestInn() { StopAll(); }

// Built on first use and kept until the process ends, so what one test changes on the server is
// seen by those after it. A failed start is not tried again.
TTestInn& TTestInn::Shared() {
  static TTestInn server;
  return server;
}

bool TTestInn::StartOn(int APort, int AAuthPort, int ATlsPort, int AStartTlsPort) {
  // Six comparisons cover every pair of the four ports.
  if (APort == AAuthPort || APort == ATlsPort || AAuthPort == ATlsPort || AStartTlsPort == APort ||
      AStartTlsPort == AAuthPort || AStartTlsPort == ATlsPort) {
    FFailure = "the free ports found were not four";
    return false;
  }
  FPort = APort;
  FAuthPort = AAuthPort;
  FTlsPort = ATlsPort;
  FStartTlsPort = AStartTlsPort;
  const std::string d = FDir.Path();
  int code = -1;
  // After the script come its $0, $1 and $2. Only innd's port goes into inn.conf; the readers get
  // theirs with -p. The script stops at a failing command because of set -e, and begins by
  // clearing what an earlier attempt left.
  RunForOutput({"bash", "-c", kSetUp, "inn-setup", d, std::to_string(APort)}, &code, 60000);
  if (code != 0) {
    FFailure = "setting up INN's tree failed (exit " + std::to_string(code) + ")";
    return false;
  }
  // Points every INN program at the private configuration instead of the one under /etc/news.
  const std::string env = "INNCONF=" + d + "/etc/inn.conf";
  const std::string bin = kInnBin;
  // Each daemon runs under a shell that stays root: INN's switch to the user news drops the
  // signal the system sends when the test ends, the shell keeps it and takes its whole
  // process group down (innd ignores SIGTERM for long, hence SIGKILL).
  const auto supervised = [&](const std::vector<std::string>& ACommand) {
    // The folder arrives as $0 and the command as "$@". The daemon runs in the background because
    // bash delays a trap while a foreground command runs, but not during wait. When the daemon
    // exits, wait returns and the shell ends, which the Running checks below notice. Since kill 0
    // hits the whole process group, the shell must have a group apart from the test's.
    std::vector<std::string> args = {"bash", "-c", "cd \"$0\" || exit 1; trap 'kill -KILL 0' TERM; \"$@\" & wait", d};
    args.insert(args.end(), ACommand.begin(), ACommand.end());
    return args;
  };
  // The output files must keep the names that Logs looks for. The -S reader speaks TLS from the
  // first byte, while readers-tls.conf accepts the login only once the connection is encrypted.
  if (!FInnd.Start(supervised({"env", env, bin + "/innd", "-d", "-c0"}), d + "/log/innd.out") ||
      !FReaderAuth.Start(supervised({"env", env, bin + "/nnrpd", "-D", "-f", "-b", "127.0.0.1", "-p",
                                     std::to_string(AAuthPort), "-c", "readers-auth.conf"}),
                         d + "/log/nnrpd-auth.out") ||
      !FReaderTls.Start(supervised({"env", env, bin + "/nnrpd", "-D", "-f", "-b", "127.0.0.1", "-p",
                                    std::to_string(ATlsPort), "-S", "-c", "readers-auth.conf"}),
                        d + "/log/nnrpd-tls.out") ||
      !FReaderStartTls.Start(supervised({"env", env, bin + "/nnrpd", "-D", "-f", "-b", "127.0.0.1", "-p",
                                         std::to_string(AStartTlsPort), "-c", "readers-tls.conf"}),
                             d + "/log/nnrpd-stls.out")) {
    FFailure = "cannot start INN: " + FInnd.Failure() + FReaderAuth.Failure() + FReaderTls.Failure() +
               FReaderStartTls.Failure();
    StopAll();
    return false;
  }
  if (!Greets(APort, FInnd, 20000) || !Greets(AAuthPort, FReaderAuth, 10000) ||
      !Greets(AStartTlsPort, FReaderStartTls, 10000)) {
    // The logs are read while the folder still holds this attempt's files; the next attempt's
    // script deletes them.
    FFailure = "INN did not answer on ports " + std::to_string(APort) + ", " + std::to_string(AAuthPort) + " and " +
               std::to_string(AStartTlsPort) + ":\n" + Logs();
    StopAll();
    return false;
  }
  // The TLS door speaks TLS at once: it counts as ready when it accepts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int fd = -1;
  while (fd < 0 && std::chrono::steady_clock::now() < deadline && FReaderTls.Running()) {
    fd = ConnectLoopback(ATlsPort);
    if (fd < 0) poll(nullptr, 0, 50);
  }
  if (fd < 0) {
    FFailure = "INN's TLS reader did not listen on port " + std::to_string(ATlsPort) + ":\n" + Logs();
    StopAll();
    return false;
  }
  close(fd);
  return true;
}

// Sends one article and returns true only if the server accepts it with 240. AArticle is the
// unstuffed text and must end in CR LF, so that the closing dot stands on a line of its own.
bool TTestInn::Post(const std::string& AArticle) {
  std::string buffer, line;
  const int fd = Greeted(FPort, buffer, line, kPeerTimeoutMs);
  if (fd < 0) {
    FFailure = "no greeting";
    return false;
  }
  std::string stuffed;
  size_t pos = 0;
  while (pos < AArticle.size()) {
    size_t end = AArticle.find("\r\n", pos);
    end = end == std::string::npos ? AArticle.size() : end + 2;
    // A line that begins with a dot gets one more, so it can't be taken for the end of the
    // article: ".dotline" goes out as "..dotline" and "..twodots" as "...twodots".
    if (AArticle[pos] == '.') stuffed += '.';
    stuffed.append(AArticle, pos, end - pos);
    pos = end;
  }
  // Stops at the first unexpected answer, so the text is sent only after 340 has asked for it. The
  // prefix "20" takes both 200 and 201 as the answer to MODE READER.
  bool ok = WriteAll(fd, "MODE READER\r\n") && ReadLineFrom(fd, buffer, line) && line.rfind("20", 0) == 0 &&
            WriteAll(fd, "POST\r\n") && ReadLineFrom(fd, buffer, line) && line.rfind("340", 0) == 0 &&
            WriteAll(fd, stuffed + ".\r\n") && ReadLineFrom(fd, buffer, line) && line.rfind("240", 0) == 0;
  // Quotes the last line read; if no answer to the article came, that is still the 340 line.
  if (!ok) FFailure = "the server answered \"" + line + "\"";
  WriteAll(fd, "QUIT\r\n");
  close(fd);
  return ok;
}

// May run more than once and before anything was started, so Stop has to cope with a process that
// isn't running.
void TTestInn::StopAll() {
  if (FInnd.Running()) {
    // Asks innd for an orderly shutdown first. The result is ignored, because the Stop calls below
    // end whatever is left.
    RunForOutput({"env", "INNCONF=" + FDir / "etc/inn.conf", std::string(kInnBin) + "/ctlinnd", "-t", "5", "shutdown",
                  "tests done"},
                 nullptr, 10000);
  }
  FReaderStartTls.Stop(3000);
  FReaderTls.Stop(3000);
  FReaderAuth.Stop(3000);
  FInnd.Stop(3000);
}

std::string TTestInn::Logs() const {
  std::string text;
  // At most the last 2000 bytes of each file are quoted, under a heading with its name; absent and
  // empty files are skipped.
  for (const char* name :
       {"innd.out", "nnrpd-auth.out", "nnrpd-tls.out", "nnrpd-stls.out", "news.err", "news.notice"}) {
    const std::string tail = Tail(FDir / ("log/" + std::string(name)));
    if (!tail.empty()) text += std::string("--- ") + name + "\n" + tail + "\n";
  }
  return text;
}

} // namespace vorn::test
