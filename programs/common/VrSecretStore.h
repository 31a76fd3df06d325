#pragma once
// Secrets a program keeps in its settings (a server password, a key's pass phrase): never in
// clear in the file. They go to the desktop's secret service when one answers in time, and
// the file holds only a marker that names them; otherwise they are sealed with AES-256-GCM
// under a random per-user key kept in a file only that user may read, and the file holds the
// sealed value. A value without a marker is one written in clear by an older version: it is
// still read, and the reading helper rewrites it protected.

#include <cstdint>
#include <string>

#include "vornlib/core/VrException.h"

namespace vorn {

class TIniFile;

/// A protected value that cannot be read back: changed in the file, sealed under another
/// key, or kept by a secret service that no longer answers or no longer has it.
VR_DECLARE_EXCEPTION(EVrSecretStoreError, EVrException);

/// Where a protected value is kept, as its stored form tells.
enum class TVrSecretKind : uint8_t {
  /// No marker: the value itself, as older versions wrote it.
  skClear,
  /// Sealed under the key file's key; the stored form carries it.
  skSealed,
  /// Kept by the desktop's secret service; the stored form only names it.
  skSecretService,
};

/// The store of one program's secrets. Use it from one thread at a time.
class TVrSecretStore {
public:
  /// AProgramName labels the values in the secret service (with the name of each value).
  /// AKeyFile is the key's file, made (mode 0600) when a value is first sealed; empty takes
  /// VrDefaultSecretKeyFile().
  explicit TVrSecretStore(std::string AProgramName, std::string AKeyFile = std::string());

  /// The form to store in place of AClear, under the name AName (the setting's "Section/Key":
  /// a sealed value is bound to it and does not open under another name). An empty value
  /// stays empty. Raises EVrSecretStoreError when the key file can be neither read nor made.
  std::string Protect(const std::string& AName, const std::string& AClear);
  /// The clear value of a stored form; a clear one is returned as it is. Raises
  /// EVrSecretStoreError when a protected one cannot be read back.
  std::string Reveal(const std::string& AName, const std::string& AStored);
  static TVrSecretKind KindOf(const std::string& AStored);

  /// Whether to try the desktop's secret service before the key file (default true). Off, or
  /// without a session bus, values are only sealed.
  bool UseSecretService() const { return FUseSecretService; }
  void SetUseSecretService(bool AValue) { FUseSecretService = AValue; }
  /// How long one exchange with the secret service may take, in milliseconds (default
  /// 3000): a bus or service that does not answer costs no more than that, once; the store
  /// then seals values for the rest of its life.
  int ServiceTimeOut() const { return FServiceTimeOut; }
  void SetServiceTimeOut(int AValue) { FServiceTimeOut = AValue; }
  const std::string& KeyFile() const { return FKeyFile; }

  /// The markers that begin a protected stored form.
  static constexpr const char* kSealedMarker = "{aes-256-gcm}";
  static constexpr const char* kSecretServiceMarker = "{secret-service}";

private:
  std::string LoadOrMakeKey(bool AMake);
  std::string Seal(const std::string& AName, const std::string& AClear);
  std::string Unseal(const std::string& AName, const std::string& ASealed);

  std::string FProgramName;
  std::string FKeyFile;
  bool FUseSecretService = true;
  // Set once the secret service failed to answer: it is not asked again.
  bool FServiceFailed = false;
  int FServiceTimeOut = 3000;
};

/// The key file of the user's secrets: "vorn/secret.key" in UserConfigFolder().
std::string VrDefaultSecretKeyFile();
/// Makes the settings file AFileName (and its folder) exist with mode 0600 before anything is
/// written to it, so that not even a moment passes in which others could read it; an
/// existing file is made 0600 too. A failure is left to the write that follows to report.
void VrMakeSettingsFilePrivate(const std::string& AFileName);

/// Reads a protected setting: ADefault when the key is missing. A value stored in clear is
/// rewritten protected at once (the clear one is returned). Raises EVrSecretStoreError when a
/// protected value cannot be read back.
std::string VrReadProtectedString(TIniFile& AIni, TVrSecretStore& AStore, const std::string& ASection,
                                  const std::string& AIdent, const std::string& ADefault);
/// Writes a setting protected.
void VrWriteProtectedString(TIniFile& AIni, TVrSecretStore& AStore, const std::string& ASection,
                            const std::string& AIdent, const std::string& AValue);

} // namespace vorn
