/*
 * Turns a clear setting into text fit for an ini file, and back. Protect gives the value to the
 * desktop's secret service and returns a bare marker, or, when the service is switched off, absent
 * or failing, seals it with AES-256-GCM under a key file made on first use. Reveal chooses the way
 * back from the marker that starts the stored text. Both ways tie the value to the setting's name,
 * so it must be revealed under the name it was protected with; the ini functions at the end build
 * that name from section and identifier.
 */
#include "programs/common/VrSecretStore.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

#include "programs/common/VrProgramResourceStrings.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"

namespace vorn {

namespace {

// Sizes in bytes for AES-256-GCM. A sealed value is nonce, ciphertext, tag in that order, and Seal
// and Unseal both cut it by these numbers, so values stored earlier stop opening when one changes.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// rfind with position 0 can match at the start alone, so a long text is not searched through.
bool StartsWith(const std::string& AText, const char* APrefix) { return AText.rfind(APrefix, 0) == 0; }

[[noreturn]] void RaiseDamaged() { throw EVrSecretStoreError(RSSecretStoreDamaged); }

[[noreturn]] void RaiseKeyFile(const std::string& AFileName, const std::string& AReason) {
  throw EVrSecretStoreError(RSSecretStoreKeyFile, {AFileName, AReason});
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from what it has; any other error raises.
std::string RandomBytes(size_t ACount) {
  std::string bytes(ACount, '\0');
  size_t got = 0;
  while (got < ACount) {
    const ssize_t n = ::getrandom(bytes.data() + got, ACount - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EVrSecretStoreError(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  return bytes;
}

std::string ToHex(const std::string& ABytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  // Unsigned, so that a byte above 127 still gives indexes from 0 to 15: byte 167 gives 10 and 7,
  // hence "a7".
  for (unsigned char c : ABytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

int HexDigit(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// The key of a key file's text (64 hex digits, blanks around them allowed); empty when the
// text holds none.
std::string KeyFromHex(const std::string& AText) {
  size_t first = AText.find_first_not_of(" \t\r\n");
  size_t last = AText.find_last_not_of(" \t\r\n");
  // A text of blanks alone has no first position. The exact length of 64 also keeps AText[i + 1]
  // inside the digits, as the loop takes them in pairs.
  if (first == std::string::npos || last + 1 - first != 2 * kKeySize) return std::string();
  std::string key;
  for (size_t i = first; i <= last; i += 2) {
    const int high = HexDigit(AText[i]);
    const int low = HexDigit(AText[i + 1]);
    if (high < 0 || low < 0) return std::string();
    // The digits "7f" give 7 * 16 + 15 = 127.
    key += static_cast<char>(high * 16 + low);
  }
  return key;
}

std::string Base64Encode(const std::string& ABytes) {
  // EVP_EncodeBlock writes a zero byte after the text, hence the extra one, cut off again below:
  // 34 bytes give 4 * 12 = 48 characters in a buffer of 49.
  std::string out(4 * ((ABytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(ABytes.data()), static_cast<int>(ABytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The bytes of a base64 text; false for anything else (a wrong length or character).
bool Base64Decode(const std::string& AText, std::string& ABytes) {
  if (AText.empty() || AText.size() % 4 != 0) return false;
  for (char c : AText)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return false;
  // Four characters decode to three bytes, padding included: 48 characters need room for 36.
  std::string out(AText.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(AText.data()), static_cast<int>(AText.size()));
  if (n < 0) return false;
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (size_t i = AText.size(); i > 0 && AText[i - 1] == '='; --i) --size;
  out.resize(size);
  // Only the one canonical form: a changed padding bit is a change too.
  if (Base64Encode(out) != AText) return false;
  ABytes = std::move(out);
  return true;
}

struct TCipherFree {
  void operator()(EVP_CIPHER_CTX* AContext) const { EVP_CIPHER_CTX_free(AContext); }
};
using TCipherPtr = std::unique_ptr<EVP_CIPHER_CTX, TCipherFree>;

// --- the desktop's secret service ---------------------------------------------------------

const SecretSchema& SettingSchema() {
  // With no schema flag set, the schema's name takes part in the match along with both attributes,
  // so renaming any of the three makes values stored earlier impossible to find.
  static const SecretSchema schema = {"org.vorn.Setting",
                                      SECRET_SCHEMA_NONE,
                                      {{"program", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return schema;
}

// Whether there is a session bus to ask: without one, GLib would try to launch one.
bool SessionBusGiven() {
  // A non-empty address is taken at its word; otherwise "bus" in the runtime folder must exist and
  // be a socket.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat info {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A cancellable that cancels itself after AMs: every call to the service is bounded, even
// one to a bus that accepted the connection and never speaks.
class TBoundedCall {
public:
  // The thread starts in the constructor's body, when the lock, condition and flag it uses have
  // been made. It sleeps until the destructor reports the call finished or AMs have passed; the
  // predicate keeps a spurious wake from cancelling early.
  explicit TBoundedCall(int AMs) : FCancellable(g_cancellable_new()) {
    GCancellable* cancellable = FCancellable;
    FTimer = std::thread([this, cancellable, AMs] {
      std::unique_lock<std::mutex> lock(FLock);
      if (!FDone.wait_for(lock, std::chrono::milliseconds(AMs), [this] { return FFinished; }))
        g_cancellable_cancel(cancellable);
    });
  }
  ~TBoundedCall() {
    {
      // Set under the lock, or the timer could test the flag, miss the notification and sleep out
      // the rest of AMs while the destructor waits in join.
      std::lock_guard<std::mutex> lock(FLock);
      FFinished = true;
    }
    FDone.notify_all();
    // Joined before the unref, since the timer may still be using the cancellable.
    FTimer.join();
    g_object_unref(FCancellable);
  }
  TBoundedCall(const TBoundedCall&) = delete;
  TBoundedCall& operator=(const TBoundedCall&) = delete;
  GCancellable* Cancellable() const { return FCancellable; }

private:
  GCancellable* FCancellable;
  std::mutex FLock;
  std::condition_variable FDone;
  bool FFinished = false;
  std::thread FTimer;
};

// Stores under the pair of program and setting, replacing a value stored before under the same
// pair. A time-out, a refusal and a missing service all come back as false.
bool ServiceStore(const std::string& AProgram, const std::string& AName, const std::string& AValue, int AMs) {
  TBoundedCall call(AMs);
  GError* error = nullptr;
  const std::string label = AProgram + ": " + AName;
  const gboolean stored = secret_password_store_sync(&SettingSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     AValue.c_str(), call.Cancellable(), &error, "program",
                                                     AProgram.c_str(), "setting", AName.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  return stored != 0;
}

// False when the service did not answer or does not hold the value.
bool ServiceLookup(const std::string& AProgram, const std::string& AName, int AMs, std::string& AValue) {
  TBoundedCall call(AMs);
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(&SettingSchema(), call.Cancellable(), &error, "program", AProgram.c_str(),
                                             "setting", AName.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  if (value == nullptr) return false;
  // Copied first, since secret_password_free wipes and releases the buffer.
  AValue = value;
  secret_password_free(value);
  return true;
}

} // namespace

std::string VrDefaultSecretKeyFile() { return UserConfigFolder() + "vorn/secret.key"; }

// An empty AKeyFile means the default one. Programs with different names may share a key file,
// while the secret service keeps their values apart by name.
TVrSecretStore::TVrSecretStore(std::string AProgramName, std::string AKeyFile)
    : FProgramName(std::move(AProgramName)),
      FKeyFile(AKeyFile.empty() ? VrDefaultSecretKeyFile() : std::move(AKeyFile)) {}

TVrSecretKind TVrSecretStore::KindOf(const std::string& AStored) {
  if (StartsWith(AStored, kSealedMarker)) return TVrSecretKind::skSealed;
  if (StartsWith(AStored, kSecretServiceMarker)) return TVrSecretKind::skSecretService;
  return TVrSecretKind::skClear;
}

// An empty value stays empty and needs neither key nor service. A failed store sets
// FServiceFailed, so that later calls seal at once instead of waiting out the time-out again.
std::string TVrSecretStore::Protect(const std::string& AName, const std::string& AClear) {
  if (AClear.empty()) return std::string();
  if (FUseSecretService && !FServiceFailed && SessionBusGiven()) {
    if (ServiceStore(FProgramName, AName, AClear, FServiceTimeOut)) return kSecretServiceMarker;
    FServiceFailed = true;
  }
  return Seal(AName, AClear);
}

// Unlike Protect, this asks the service even after a failed store, since a stored marker does not
// contain the value it stands for.
std::string TVrSecretStore::Reveal(const std::string& AName, const std::string& AStored) {
  switch (KindOf(AStored)) {
  case TVrSecretKind::skClear:
    return AStored;
  case TVrSecretKind::skSealed:
    return Unseal(AName, AStored.substr(std::strlen(kSealedMarker)));
  case TVrSecretKind::skSecretService: {
    std::string value;
    if (!FUseSecretService || !SessionBusGiven() || !ServiceLookup(FProgramName, AName, FServiceTimeOut, value))
      throw EVrSecretStoreError(RSSecretStoreServiceLost);
    return value;
  }
  }
  RaiseDamaged();
}

// Returns the 32 key bytes, or an empty string only when the file is missing and AMake is false;
// other trouble raises. The first attempt may find no file and make one, and the second reads it
// back.
std::string TVrSecretStore::LoadOrMakeKey(bool AMake) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NOFOLLOW refuses a key file that is a symbolic link. The checks below use the open
    // descriptor, so they hold for the very file that is read.
    const int fd = ::open(FKeyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat info {};
      // Room for the 64 digits and some blanks; what lies beyond 256 bytes is not looked at.
      std::string text(256, '\0');
      ssize_t n = -1;
      bool ours = false;
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        ours = true;
        // A key file someone made readable to others is taken back.
        if ((info.st_mode & 077) != 0) ::fchmod(fd, 0600);
        do n = ::read(fd, text.data(), text.size());
        while (n < 0 && errno == EINTR);
      }
      ::close(fd);
      if (!ours) RaiseKeyFile(FKeyFile, LoadResString(RSSecretStoreKeyFileOwner));
      if (n < 0) RaiseKeyFile(FKeyFile, std::strerror(errno));
      text.resize(static_cast<size_t>(n));
      std::string key = KeyFromHex(text);
      if (key.empty()) RaiseKeyFile(FKeyFile, LoadResString(RSSecretStoreKeyFileDamaged));
      return key;
    }
    if (errno != ENOENT) RaiseKeyFile(FKeyFile, std::strerror(errno));
    // Unseal asks with AMake false: a fresh key could not open a value sealed under a lost one.
    if (!AMake) return std::string();

    // Written whole under a temporary name and linked into place, so that a second program
    // making the key at the same time never reads half a key: the first link wins.
    const std::string dir = ExtractFileDir(FKeyFile);
    // A folder made here is closed to others; one that exists keeps its mode.
    if (!dir.empty() && !DirectoryExists(dir)) {
      ForceDirectories(dir);
      ::chmod(dir.c_str(), 0700);
    }
    // In the key file's own folder, because a hard link cannot cross file systems. mkostemp
    // replaces the X's in place, so temp then holds the real name.
    std::string temp = FKeyFile + ".XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) RaiseKeyFile(FKeyFile, std::strerror(errno));
    const std::string text = ToHex(RandomBytes(kKeySize)) + "\n";
    // The chain stops at the first failure. Mode and content are set and flushed before the link
    // gives the file its final name.
    const bool written = ::fchmod(out, 0600) == 0 &&
                         ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::fsync(out) == 0;
    // Kept now, as close and unlink may overwrite errno.
    const int writeError = errno;
    ::close(out);
    if (!written) {
      ::unlink(temp.c_str());
      RaiseKeyFile(FKeyFile, std::strerror(writeError));
    }
    // link fails with EEXIST where rename would replace the file, and replacing a key would make
    // values already sealed under it unreadable.
    const int linked = ::link(temp.c_str(), FKeyFile.c_str());
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && linkError != EEXIST) RaiseKeyFile(FKeyFile, std::strerror(linkError));
    // Read back what is now in place (ours, or the one that won).
  }
  // Reached when the file was missing at the second attempt too.
  RaiseKeyFile(FKeyFile, std::strerror(ENOENT));
}

std::string TVrSecretStore::Seal(const std::string& AName, const std::string& AClear) {
  const std::string key = LoadOrMakeKey(true);
  // Fresh for each value: GCM loses both secrecy and authenticity when a nonce is used twice under
  // one key.
  const std::string nonce = RandomBytes(kNonceSize);
  std::string sealed = nonce;
  // The nonce stays in front, and GCM ciphertext is as long as the clear text: "secret" takes 12 +
  // 6 + 16 = 34 bytes.
  sealed.resize(kNonceSize + AClear.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  TCipherPtr context(EVP_CIPHER_CTX_new());
  int n = 0;
  // Holds the count of the value's update, because the final call overwrites n. In the chain
  // below, the nonce length is set before the nonce, the update without an output buffer takes the
  // name, and the tag can be fetched only after the final call.
  int total = 0;
  // The setting's name is authenticated with the value: a sealed value copied to another
  // setting does not open.
  const bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) ==
                      1 &&
                  EVP_EncryptInit_ex(context.get(), nullptr, nullptr,
                                     reinterpret_cast<const unsigned char*>(key.data()),
                                     reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
                  EVP_EncryptUpdate(context.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(AName.data()),
                                    static_cast<int>(AName.size())) == 1 &&
                  EVP_EncryptUpdate(context.get(), out + kNonceSize, &n,
                                    reinterpret_cast<const unsigned char*>(AClear.data()),
                                    static_cast<int>(AClear.size())) == 1 &&
                  (total = n, EVP_EncryptFinal_ex(context.get(), out + kNonceSize + total, &n) == 1) &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                      out + kNonceSize + AClear.size()) == 1;
  if (!ok) throw EVrSecretStoreError(RSSecretStoreDamaged);
  return std::string(kSealedMarker) + Base64Encode(sealed);
}

// Bad base64, a missing key, another key, another name and a changed byte all raise the same
// error.
std::string TVrSecretStore::Unseal(const std::string& AName, const std::string& ASealed) {
  std::string sealed;
  if (!Base64Decode(ASealed, sealed) || sealed.size() < kNonceSize + kTagSize) RaiseDamaged();
  const std::string key = LoadOrMakeKey(false);
  if (key.empty()) RaiseDamaged();
  // Cannot wrap below zero after the length check above: 34 bytes leave 6, and the shortest
  // accepted, 28, leave an empty value.
  const size_t size = sealed.size() - kNonceSize - kTagSize;
  auto* in = reinterpret_cast<unsigned char*>(sealed.data());
  std::string clear(size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(clear.data());
  TCipherPtr context(EVP_CIPHER_CTX_new());
  int n = 0;
  // Mirrors Seal step by step, with the nonce read from the front of the buffer. The update
  // already writes clear text before anything is verified; the final call compares the tag, so it
  // must be set before that.
  const bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) ==
                      1 &&
                  EVP_DecryptInit_ex(context.get(), nullptr, nullptr,
                                     reinterpret_cast<const unsigned char*>(key.data()), in) == 1 &&
                  EVP_DecryptUpdate(context.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(AName.data()),
                                    static_cast<int>(AName.size())) == 1 &&
                  EVP_DecryptUpdate(context.get(), out, &n, in + kNonceSize, static_cast<int>(size)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                      in + kNonceSize + size) == 1 &&
                  EVP_DecryptFinal_ex(context.get(), out + n, &n) == 1;
  // Nothing of a value that fails its tag is given out.
  if (!ok) RaiseDamaged();
  return clear;
}

// A setting that is absent gives ADefault, and nothing is written.
std::string VrReadProtectedString(TIniFile& AIni, TVrSecretStore& AStore, const std::string& ASection,
                                  const std::string& AIdent, const std::string& ADefault) {
  if (!AIni.ValueExists(ASection, AIdent)) return ADefault;
  const std::string stored = AIni.ReadString(ASection, AIdent, ADefault);
  const std::string name = ASection + "/" + AIdent;
  const std::string clear = AStore.Reveal(name, stored);
  // A value found in clear is written back protected, so reading a setting once is enough to
  // convert it. An empty one is left alone, as Protect would return it unchanged.
  if (!clear.empty() && TVrSecretStore::KindOf(stored) == TVrSecretKind::skClear)
    AIni.WriteString(ASection, AIdent, AStore.Protect(name, clear));
  return clear;
}

void VrWriteProtectedString(TIniFile& AIni, TVrSecretStore& AStore, const std::string& ASection,
                            const std::string& AIdent, const std::string& AValue) {
  // The name must be joined just as in VrReadProtectedString, or the value cannot be found or
  // opened again.
  AIni.WriteString(ASection, AIdent, AStore.Protect(ASection + "/" + AIdent, AValue));
}

// Called before settings are written, this makes a missing file with mode 0600 from the start, so
// it never exists with wider rights.
void VrMakeSettingsFilePrivate(const std::string& AFileName) {
  const std::string dir = ExtractFileDir(AFileName);
  if (!dir.empty()) ForceDirectories(dir);
  // Without O_TRUNC an existing file keeps its content and only its mode is changed. When it
  // cannot be opened, a symbolic link included, the function returns without raising.
  const int fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
}

} // namespace vorn
