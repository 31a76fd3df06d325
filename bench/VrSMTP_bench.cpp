// Mail sending against references in the same run:
//  - messages per second over one connection to postfix's smtp-sink, the same 4 KiB
//    message each time (Rset and one transaction per message), TVrSMTP (pipelining, which
//    smtp-sink offers) against Python's smtplib sending the very bytes TVrSMTP writes;
//  - the same over STARTTLS to aiosmtpd offering PIPELINING (smtp-sink has no TLS), 100
//    messages on one verified TLS connection, against smtplib's starttls and sendmail;
//  - composing a message with a 10 MiB attachment (Base64) into memory, the message writer
//    against GMime writing the same structure from the same file.
// A benchmark whose peer or reference is missing is skipped with a message.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifdef VORN_HAVE_GMIME
#include <gmime/gmime.h>
#endif

#include "bench/VrBenchPeers.h"
#include "bench/VrBenchRatio.h"
#include "vornlib/core/VrMemoryIntercept.h"
#include "vornlib/mail/VrSMTP.h"
#include "vornlib/server/VrTCPServer.h"

namespace {

using namespace vorn;
using vorn::bench::CommandOutput;
using vorn::bench::FreePort;

// Both plain SMTP benchmarks send this many messages per iteration, so their timings cover equal
// work.
constexpr int kBatch = 500;
constexpr size_t kAttachmentSize = 10 * 1024 * 1024;

// A mail server on 127.0.0.1:Port for the whole run, in a process group of its own (its
// output dropped), ready once it accepts a connection.
class TMailPeer {
public:
  ~TMailPeer() {
    // Pid is positive only in a parent whose fork succeeded. The minus sign signals the whole
    // process group, so children of the server stop too. waitpid then reaps the direct child.
    if (Pid > 0) {
      kill(-Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
  // Starts AArgs (a full path first) and waits, bounded, until Port accepts.
  void Start(const std::vector<std::string>& AArgs) {
    // Port must be set before this call, because the probe loop below connects to it. The child
    // turns into the server, and the parent only watches for the port to open.
    Pid = fork();
    if (Pid == 0) {
      // Makes the child's pid its group id as well, which is what lets the destructor signal the
      // group through -Pid.
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      // execv wants non-const pointers. They point into AArgs, which stays alive until the program
      // image is replaced.
      for (const std::string& arg : AArgs) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and static destructors that the
      // child copied from the benchmark process.
      _exit(127);
    }
    // At most 1000 probes with 10 ms after each failed one, so about 10 seconds plus the time
    // spent connecting. If none succeeds, Ready stays false and the benchmarks that need this
    // server are skipped.
    for (int i = 0; i < 1000 && !Ready; ++i) {
      try {
        TVrTCPClient probe(nullptr);
        probe.SetHost("127.0.0.1");
        probe.SetPort(Port);
        probe.Connect();
        probe.Disconnect();
        Ready = true;
      } catch (const std::exception&) {
        usleep(10000); // the server's start-up, not a measured wait
      }
    }
  }
  int Port = 0;
  pid_t Pid = -1;
  // The one flag the benchmarks test. It stays false when the program is absent, when preparation
  // failed and when the port never opened.
  bool Ready = false;
};

// postfix's smtp-sink.
class TSink : public TMailPeer {
public:
  TSink() {
    if (access("/usr/sbin/smtp-sink", X_OK) != 0) return;
    Port = FreePort();
    const std::string address = "127.0.0.1:" + std::to_string(Port);
    // smtp-sink insists on a user to switch to when it is started as root, hence the extra -u in
    // this branch. The last argument is its listen backlog.
    if (geteuid() == 0) Start({"/usr/sbin/smtp-sink", "-u", "nobody", address, "256"});
    else Start({"/usr/sbin/smtp-sink", address, "256"});
  }
};

// The server starts at the first call, by whichever benchmark gets here first, and is stopped when
// the static is destroyed at exit.
TSink& Sink() {
  static TSink sink;
  return sink;
}

// Every SMTP benchmark sends this same message. The body grows by whole lines until its text
// reaches 4000 bytes, so it can overshoot by part of a line.
void FillMessage(TVrMessage& AMsg) {
  AMsg.From().SetAddress("a@vorn.test");
  AMsg.Recipients().Add()->SetAddress("b@vorn.test");
  AMsg.SetSubject("bench");
  AMsg.SetDate(46000.5);
  while (AMsg.Body().Text().size() < 4000) AMsg.Body().Add("a line of text, as in any letter, with some words in it.");
}

// The process id keeps two simultaneous runs apart. Within one run the same AName gives the same
// path again, which the attachment's clean-up relies on.
std::string TempPath(const std::string& AName) {
  return std::string("/tmp/vorn-bench-smtp-") + AName + "-" + std::to_string(getpid());
}

void BM_SmtpSendVorn(benchmark::State& state) {
  if (!Sink().Ready) {
    state.SkipWithError("smtp-sink is not installed (scripts/install-deps.sh --bench)");
    return;
  }
  TVrMessage msg;
  FillMessage(msg);
  TVrSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(Sink().Port);
  smtp.SetUseExtensions(true);
  smtp.Connect();
  for (auto _ : state) {
    // Only the sends are timed. Connecting happens before the loop and disconnecting after it,
    // matching the script below, which starts its clock after the greeting.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) smtp.Send(msg);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  smtp.Disconnect();
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The explicit ehlo before the clock starts keeps sendmail from greeting the server inside the
// timed part. The elapsed time is printed before quit, so closing is not counted either.
constexpr const char* kSmtplib = R"PY(
import smtplib, sys, time
port, n, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
raw = open(path, 'rb').read()
s = smtplib.SMTP('127.0.0.1', port)
s.ehlo('vm')
t = time.perf_counter()
for i in range(n):
    s.rset()
    s.sendmail('a@vorn.test', ['b@vorn.test'], raw)
print(time.perf_counter() - t, flush=True)
s.quit()
)PY";

// Runs the Python script AScript (its arguments: the port, ABatch, the message file, then
// AExtra) once per iteration on the very data bytes TVrSMTP sends, unstuffed as smtplib stuffs
// them itself; the script prints the seconds its own timed part took.
void RunSmtplib(benchmark::State& state, const char* AName, const char* AScript, int APort, int ABatch,
                const std::string& AExtra = "") {
  TVrMessage msg;
  FillMessage(msg);
  // The message is written through a client whose transport is memory, so no server is involved.
  // TakeSent then hands over the bytes for the data file.
  TVrMessageClient writer(nullptr);
  TVrMemoryIntercept* transport = TVrMemoryIntercept::CreateFor(writer);
  writer.WriteMessage(msg);
  const std::string script = TempPath(std::string(AName) + ".py");
  const std::string data = TempPath(std::string(AName) + ".eml");
  std::ofstream(script, std::ios::binary) << AScript;
  std::ofstream(data, std::ios::binary) << transport->TakeSent();
  // The order must match sys.argv in the scripts: port, count, message file, then the CA file for
  // TLS. The parts are joined unquoted, which relies on the paths having no spaces.
  std::string cmd = "/usr/bin/python3 " + script + " " + std::to_string(APort) + " " + std::to_string(ABatch) + " " +
                    data;
  if (!AExtra.empty()) cmd += " " + AExtra;
  for (auto _ : state) {
    const double seconds = std::atof(CommandOutput(cmd).c_str());
    // atof returns 0 for empty or non-numeric output, so a script that died before printing its
    // time ends up here.
    if (seconds <= 0) {
      state.SkipWithError("smtplib run failed");
      // Leaves the loop rather than the function, so that both temporary files are still removed
      // below.
      break;
    }
    state.SetIterationTime(seconds);
  }
  std::remove(script.c_str());
  std::remove(data.c_str());
  state.SetItemsProcessed(state.iterations() * ABatch);
}

void BM_SmtpSendSmtplib(benchmark::State& state) {
  if (!Sink().Ready) {
    state.SkipWithError("smtp-sink is not installed (scripts/install-deps.sh --bench)");
    return;
  }
  RunSmtplib(state, "smtplib", kSmtplib, Sink().Port, kBatch);
}

// aiosmtpd with STARTTLS and PIPELINING (the tests' peer script), under a throw-away CA.
class TTLSSmtpd : public TMailPeer {
public:
  TTLSSmtpd() {
    if (access("/usr/bin/python3", X_OK) != 0) return;
    // Set before anything is created, so the destructor also clears a directory left half filled
    // by a failed openssl step.
    Dir = TempPath("tls");
    // Makes a CA, then a server key and request, then a certificate signed by that CA for
    // localhost and 127.0.0.1. The steps are chained with &&, so the final ok appears only if all
    // of them succeeded.
    const std::string make =
        "mkdir -p " + Dir + " && cd " + Dir +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
        " -days 2 -subj '/CN=Vorn bench CA' -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem -out s.csr"
        " -subj /CN=localhost >/dev/null 2>&1"
        " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf"
        " && openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cert.pem -days 2"
        " -extfile ext.cnf >/dev/null 2>&1 && echo ok";
    if (CommandOutput(make).find("ok") == std::string::npos) return;
    Port = FreePort();
    Start({"/usr/bin/python3", VORN_TEST_SUPPORT_DIR "/vorn_smtpd.py", "--port", std::to_string(Port), "--host",
           "127.0.0.1", "--cert", Dir + "/cert.pem", "--key", Dir + "/key.pem", "--mode", "starttls", "--pipelining"});
  }
  // Runs before the base destructor, so the directory is removed first and the server is stopped
  // afterwards.
  ~TTLSSmtpd() {
    if (!Dir.empty()) CommandOutput("rm -rf " + Dir);
  }
  std::string Dir;
};

TTLSSmtpd& TLSSmtpd() {
  static TTLSSmtpd smtpd;
  return smtpd;
}

// Messages per TLS connection. The connection set-up is timed in these two benchmarks, so its cost
// is spread over this many messages.
constexpr int kTLSBatch = 100;

void BM_SmtpStartTLSSendVorn(benchmark::State& state) {
  if (!TLSSmtpd().Ready) {
    state.SkipWithError("aiosmtpd did not start (scripts/install-deps.sh)");
    return;
  }
  TVrMessage msg;
  FillMessage(msg);
  for (auto _ : state) {
    // Connect, STARTTLS and the messages, as smtplib's run below does.
    const auto start = std::chrono::steady_clock::now();
    TVrSMTP smtp;
    // The name must be one the certificate carries. The CA file set below is what lets the client
    // verify that certificate.
    smtp.SetHost("localhost");
    smtp.SetPort(TLSSmtpd().Port);
    smtp.SetUseTLS(TVrUseTLS::utStartTLS);
    smtp.SetUseExtensions(true);
    smtp.TLS().SSLOptions().SetRootCertFile(TLSSmtpd().Dir + "/ca.pem");
    smtp.Connect();
    for (int i = 0; i < kTLSBatch; ++i) smtp.Send(msg);
    // Inside the timed part, because the script also calls quit before it reads its clock.
    smtp.Disconnect();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kTLSBatch);
}

// Unlike the plain script, the clock starts before connecting and stops after quit, so the
// handshake counts. The CA context is built beforehand.
constexpr const char* kSmtplibTLS = R"PY(
import smtplib, ssl, sys, time
port, n, path, ca = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
raw = open(path, 'rb').read()
context = ssl.create_default_context(cafile=ca)
t = time.perf_counter()
s = smtplib.SMTP('localhost', port)
s.starttls(context=context)
for i in range(n):
    s.rset()
    s.sendmail('a@vorn.test', ['b@vorn.test'], raw)
s.quit()
print(time.perf_counter() - t, flush=True)
)PY";

void BM_SmtpStartTLSSendSmtplib(benchmark::State& state) {
  if (!TLSSmtpd().Ready) {
    state.SkipWithError("aiosmtpd did not start (scripts/install-deps.sh)");
    return;
  }
  RunSmtplib(state, "smtplib-tls", kSmtplibTLS, TLSSmtpd().Port, kTLSBatch, TLSSmtpd().Dir + "/ca.pem");
}

// The file is generated once, at the first call, and both compose benchmarks read it. The fixed
// seed gives the same bytes in every run.
const std::string& AttachmentFile() {
  static const std::string path = [] {
    const std::string p = TempPath("attachment.bin");
    std::string data(kAttachmentSize, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
      // Unsigned arithmetic wraps modulo 2^32, and the top byte is used because the low bits of
      // such a generator repeat quickly. The first step turns 12345 into 3554416254, whose top
      // byte is 211.
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    std::ofstream(p, std::ios::binary) << data;
    // atexit takes a plain function, so the lambda cannot capture p. It rebuilds the path instead
    // of using the static, which is already destroyed by then because its destructor is registered
    // after this handler.
    std::atexit([] { std::remove(TempPath("attachment.bin").c_str()); });
    return p;
  }();
  return path;
}

void BM_ComposeVorn(benchmark::State& state) {
  TVrMessage msg;
  msg.From().SetAddress("a@vorn.test");
  msg.Recipients().Add()->SetAddress("b@vorn.test");
  msg.SetSubject("bench");
  msg.SetDate(46000.5);
  msg.Body().Add("See the attachment.");
  // Asking for the path here creates the file, if need be, before the timed loop.
  new TVrAttachment(&msg.Parts(), AttachmentFile());
  TVrMessageClient writer(nullptr);
  TVrMemoryIntercept* transport = TVrMemoryIntercept::CreateFor(writer);
  size_t size = 0;
  for (auto _ : state) {
    writer.WriteMessage(msg);
    const std::string out = transport->TakeSent();
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // The size of the whole encoded message, for comparing the two writers' output. Base64 alone
  // turns the 10485760 attachment bytes into 13981016 characters, before line breaks.
  state.counters["message_bytes"] = static_cast<double>(size);
  // Throughput counts the raw attachment bytes, not the longer encoded output, so both writers are
  // measured against the same input.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAttachmentSize));
}

#ifdef VORN_HAVE_GMIME
void BM_ComposeGMime(benchmark::State& state) {
  // The library can call a benchmark function several times while it settles the iteration count.
  // The static limits the initialisation to the first call.
  static const bool initialised = [] {
    g_mime_init();
    return true;
  }();
  (void)initialised;
  size_t size = 0;
  for (auto _ : state) {
    GMimeMessage* msg = g_mime_message_new(TRUE);
    g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_FROM, "", "a@vorn.test");
    g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_TO, "", "b@vorn.test");
    g_mime_message_set_subject(msg, "bench", nullptr);
    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    GMimeTextPart* text = g_mime_text_part_new_with_subtype("plain");
    g_mime_text_part_set_text(text, "See the attachment.\n");
    g_mime_multipart_add(mixed, GMIME_OBJECT(text));
    GMimePart* attachment = g_mime_part_new_with_type("application", "octet-stream");
    g_mime_part_set_filename(attachment, "attachment.bin");
    GMimeStream* file = g_mime_stream_file_open(AttachmentFile().c_str(), "r", nullptr);
    // The default encoding marks the stream as raw bytes. The Base64 encoding set on the part
    // below is applied when the message is written.
    GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(file, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(attachment, content);
    g_mime_part_set_content_encoding(attachment, GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(mixed, GMIME_OBJECT(attachment));
    g_mime_message_set_mime_part(msg, GMIME_OBJECT(mixed));
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(msg), nullptr, out);
    size = static_cast<size_t>(g_mime_stream_length(out));
    // The containers hold references of their own, so each reference obtained at creation is
    // dropped here. Without this every iteration would leak a message and its encoded output.
    g_object_unref(out);
    g_object_unref(content);
    g_object_unref(file);
    g_object_unref(attachment);
    g_object_unref(text);
    g_object_unref(mixed);
    g_object_unref(msg);
  }
  state.counters["message_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAttachmentSize));
}
BENCHMARK(BM_ComposeGMime)->Unit(benchmark::kMillisecond);
// Kept inside the #ifdef with its reference benchmark, since the ratio names a benchmark that
// exists only when GMime is available.
VORN_BENCH_RATIO("compose_vs_gmime", "BM_ComposeVorn", "BM_ComposeGMime");
#endif

// Manual time makes the library use the values given to SetIterationTime. The Python runs need
// this to leave out interpreter start-up.
BENCHMARK(BM_SmtpSendVorn)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmtpSendSmtplib)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeVorn)->Unit(benchmark::kMillisecond);
// The names must equal the registered ones, including the /manual_time suffix that UseManualTime
// adds.
VORN_BENCH_RATIO("smtp_send_vs_smtplib", "BM_SmtpSendVorn/manual_time", "BM_SmtpSendSmtplib/manual_time");
BENCHMARK(BM_SmtpStartTLSSendVorn)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmtpStartTLSSendSmtplib)->UseManualTime()->Unit(benchmark::kMillisecond);
VORN_BENCH_RATIO("smtp_starttls_send_vs_smtplib", "BM_SmtpStartTLSSendVorn/manual_time",
                 "BM_SmtpStartTLSSendSmtplib/manual_time");

} // namespace

VORN_BENCH_RATIO_MAIN();
