#pragma once
// The whois client (RFC 3912 over TCP): one query line to the server, then its whole answer,
// which ends when the server closes.

#include <cstdint>
#include <string>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrTCPClient.h"

namespace vorn {

VR_DECLARE_EXCEPTION(EVrWhoisError, EVrException);
/// A query that holds CR or LF, which would put a second line before the server.
VR_DECLARE_EXCEPTION(EVrWhoisInvalidQuery, EVrWhoisError);
/// An answer that grew past MaxAnswerSize.
VR_DECLARE_EXCEPTION(EVrWhoisAnswerTooLong, EVrWhoisError);

/// A whois client; Port defaults to 43.
///
/// Threads: used by one thread, which WhoIs blocks; events run on that thread. Another
/// thread may end a blocked query with CloseConnection (an idle watch, say).
class TVrWhois : public TVrTCPClient {
public:
  explicit TVrWhois(TComponent* AOwner);

  /// The port whois servers listen on.
  static constexpr int32_t kDefaultPort = 43;
  /// The default bound on an answer: far above what registries send.
  static constexpr int32_t kDefaultMaxAnswerSize = 1024 * 1024;

  /// Connects to Host:Port, sends AQuery as one line, reads until the server closes and
  /// returns every byte of the answer; the connection is closed afterwards (also on
  /// failure). Reads count as read work, so an idle watch sees the answer arrive.
  ///
  /// Throws EVrWhoisInvalidQuery ("A whois query must not contain a line break.") before
  /// connecting when AQuery holds CR or LF; EVrWhoisAnswerTooLong when the answer grows
  /// past MaxAnswerSize (nothing of it is returned); what Connect throws (the socket error
  /// of a failed name lookup, a refused connect); EVrAlreadyConnected when connected.
  virtual std::string WhoIs(const std::string& AQuery);

  /// The most bytes an answer may have (default 1 MiB; at least 0).
  int32_t MaxAnswerSize() const { return FMaxAnswerSize; }
  void SetMaxAnswerSize(int32_t AValue) { FMaxAnswerSize = AValue < 0 ? 0 : AValue; }

private:
  int32_t FMaxAnswerSize = kDefaultMaxAnswerSize;
};

} // namespace vorn
