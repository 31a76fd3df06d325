#pragma once
// The chunked transfer coding of HTTP/1.1 over a connection: a reader that takes a chunked
// body within its bounds (sizes, extensions, trailers), and a writer that sends one. Used
// by the server for request bodies and for answers of unknown length, and by clients for
// the answers they read.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/rtl/VrStreams.h"

namespace vorn {

/// What went wrong with a chunked body.
enum class TVrChunkedFault {
  /// A chunk-size line, a chunk's end or a trailer line does not follow the coding.
  Malformed,
  /// The chunks together are larger than MaxContentLength.
  TooLarge,
  /// The trailer block is larger than MaxTrailerSize or has more than MaxTrailerLines lines.
  TrailerTooLarge,
  /// The peer closed, a read failed to come before the deadline, or the writer was used
  /// after Finish.
  Incomplete,
};

/// A chunked body that cannot be taken (reading) or continued (writing). What was read
/// of the connection up to the fault is consumed; the rest stays buffered, but a reader
/// should not trust the connection's framing afterwards.
class EVrHTTPChunkedError : public EVrException {
public:
  explicit EVrHTTPChunkedError(TVrChunkedFault AFault);
  TVrChunkedFault Fault() const { return FFault; }

private:
  TVrChunkedFault FFault;
};

/// The bounds of one chunked body; 0 means no limit.
struct TVrChunkedLimits {
  /// The sum of the chunks' sizes, in bytes.
  int64_t MaxContentLength = 1 << 20;
  /// A chunk-size line with its extensions, in bytes without CR LF.
  int32_t MaxLineLength = 4096;
  /// The trailer block, in bytes with the CR LF of each line.
  int32_t MaxTrailerSize = 8192;
  int32_t MaxTrailerLines = 100;
};

/// Reads one chunked body from a connection (a socket's or the memory transport's), from
/// the first chunk-size line to the blank line after the trailers. Lines end in CR LF only;
/// a bare LF or CR is malformed, so that no other reader can see the body end elsewhere.
/// Sizes are hexadecimal, checked for overflow and against MaxContentLength before a byte
/// of their chunk is read; extensions are checked for control characters and ignored;
/// trailers are read within their bounds and dropped. What follows the body stays in the
/// connection's input buffer.
///
/// Every call blocks the connection's thread until it has what it needs, the peer closes
/// or ADeadline passes (EVrHTTPChunkedError Incomplete); the input buffer never holds
/// more than a line's bound or a receive.
class TVrHTTPChunkedReader {
public:
  using TClock = std::chrono::steady_clock;

  /// AConnection is not owned. ADeadline: TClock::time_point::max() for none.
  TVrHTTPChunkedReader(TVrTCPConnection& AConnection, const TVrChunkedLimits& ALimits,
                       TClock::time_point ADeadline = TClock::time_point::max());

  /// Appends the next chunk's data to AOut and returns true; at the last chunk reads and
  /// drops the trailers and returns false (and false again after that).
  bool ReadChunk(std::string& AOut);
  /// Every chunk that is left, appended to AOut, up to the end of the body.
  void ReadBody(std::string& AOut);
  /// The body read whole.
  std::string ReadBody();

  /// Whether the last chunk and the trailers have been read.
  bool Finished() const { return FFinished; }
  /// The bytes of chunk data read so far.
  int64_t ContentLength() const { return FTotal; }

  /// A chunk-size line's size (its hexadecimal digits, before any extensions); throws
  /// EVrHTTPChunkedError Malformed when it is not one or does not fit 63 bits.
  static int64_t ParseChunkSize(std::string_view ALine);

private:
  // One receive within the time left; false at the deadline or the close.
  bool Receive();
  // The next CR LF-ended line of at most ALimit bytes (0: no limit), without its CR LF;
  // ATooLong is the fault of a longer one.
  std::string Line(size_t ALimit, TVrChunkedFault ATooLong);
  void ReadTrailers();

  TVrTCPConnection& FConnection;
  TVrChunkedLimits FLimits;
  TClock::time_point FDeadline;
  int64_t FTotal = 0;
  bool FFinished = false;
};

/// Sends a body in the chunked coding on a connection, one chunk per Write, and the last
/// chunk (with no trailers) on Finish. Each call blocks until its bytes are handed to the
/// connection, which throws what it throws when the peer is gone.
class TVrHTTPChunkedWriter {
public:
  /// AConnection is not owned.
  explicit TVrHTTPChunkedWriter(TVrTCPConnection& AConnection);

  /// Sends ABytes as one chunk; nothing when it is empty (an empty chunk would end the
  /// body). EVrHTTPChunkedError Incomplete after Finish.
  void Write(std::string_view ABytes);
  /// Sends AStream from its position to its end, in chunks of the connection's
  /// SendBufferSize; returns the bytes sent.
  int64_t WriteStream(TStream& AStream);
  /// Sends the last chunk; nothing the second time.
  void Finish();
  bool Finished() const { return FFinished; }
  /// The bytes of chunk data sent so far.
  int64_t ContentLength() const { return FTotal; }

  /// ABytes as one chunk, in the coding ("" for none).
  static std::string EncodeChunk(std::string_view ABytes);
  /// The last chunk with no trailers.
  static constexpr std::string_view LastChunk() { return "0\r\n\r\n"; }

private:
  TVrTCPConnection& FConnection;
  int64_t FTotal = 0;
  bool FFinished = false;
};

/// A write-only stream whose writes leave as chunks through a TVrHTTPChunkedWriter: for a
/// handler that writes its answer as it makes it. Reading and seeking are not supported
/// (Seek reports the count written, so Position works).
class TVrHTTPChunkedStream : public TStream {
public:
  /// AWriter is not owned and outlives the stream.
  explicit TVrHTTPChunkedStream(TVrHTTPChunkedWriter& AWriter) : FWriter(AWriter) {}
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;

private:
  TVrHTTPChunkedWriter& FWriter;
};

} // namespace vorn
