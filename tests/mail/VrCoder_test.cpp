/*
 * Pins down the rules of the base coder: how input is buffered and counted, how data and notices
 * leave through one queue or through handlers, and how the registry picks a coder class.
 * TScriptedCoder puts entries straight into the output, so the queue is tested without any coding
 * step. Queue entries read "code;text" with code 0 for data, and an empty string means there is
 * nothing to take. The registry tests use the shared table first and then a private collection
 * whose entries are all known.
 */
#include "vornlib/mail/VrCoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/mail/VrCoderText.h"

namespace vorn {
namespace {

// A coder whose tests decide what it emits.
class TScriptedCoder : public TVrCoder {
public:
  using TVrCoder::TVrCoder;
  void Data(const std::string& AText) { OutputData(AText); }
  void Notice(int32_t ACode, const std::string& AText) { OutputNotice(ACode, AText); }
};

// TakeOutput comes first because no coder call has supplied an entry yet. An entry is never empty,
// as even a notice without text carries its code, such as "21;".
std::vector<std::string> Drain(TVrCoder& ACoder) {
  std::vector<std::string> entries;
  for (std::string e;;) {
    ACoder.TakeOutput(e);
    if (e.empty()) return entries;
    entries.push_back(e);
  }
}

TEST(VrCoder, PassThroughBuffersAndCounts) {
  TVrCoder coder(nullptr);
  coder.SetBufferSize(4);
  std::string out, all;
  // With blocks of four, "ab" waits, "cdefghi" brings the total to nine and completes two blocks,
  // and "i" is left for "j" to join. The empty piece must change nothing.
  for (std::string_view piece : {"ab", "cdefghi", "", "j"}) {
    coder.CodeString(piece, out);
    if (!out.empty()) {
      ASSERT_EQ(out.substr(0, 2), "0;");
      all += out.substr(2);
    }
  }
  EXPECT_EQ(all, "abcdefgh"); // two full blocks; "ij" waits
  // Input is counted on arrival but consumed only when it leaves the buffer, hence 10 against 8
  // until Complete.
  EXPECT_EQ(coder.InputBytes(), 10u);
  EXPECT_EQ(coder.ConsumedBytes(), 8u);
  EXPECT_FALSE(coder.Finished());
  coder.Complete(out);
  EXPECT_EQ(out, "0;ij");
  EXPECT_TRUE(coder.Finished());
  EXPECT_EQ(coder.ConsumedBytes(), 10u);
  EXPECT_EQ(coder.OutputBytes(), 10u);

  coder.Reset();
  EXPECT_FALSE(coder.Finished());
  coder.Complete(out);
  EXPECT_EQ(out, ""); // nothing waiting gives no chunk
}

TEST(VrCoder, LineBreakPerChunkAndFinishEachCall) {
  TVrCoder coder(nullptr);
  coder.SetAppendLineBreak(true);
  coder.SetFinishEachCall(true);
  std::string out;
  coder.CodeString("one", out);
  EXPECT_EQ(out, "0;one\r\n");
  coder.CodeString("two", out);
  EXPECT_EQ(out, "0;two\r\n");
  // Two chunks of three letters and a CR LF make 10. The break counts as output, the "0;" prefix
  // does not.
  EXPECT_EQ(coder.OutputBytes(), 10u);

  coder.SetBufferSize(0); // raised to one byte
  EXPECT_EQ(coder.BufferSize(), 1);
  coder.SetFinishEachCall(false);
  // Each one-byte block gets its own line break, and the two chunks are then merged into one queue
  // entry.
  coder.CodeString("xy", out);
  EXPECT_EQ(out, "0;x\r\ny\r\n");
}

TEST(VrCoder, QueueMergesDataAndKeepsNotices) {
  TScriptedCoder coder(nullptr);
  coder.Data("a");
  coder.Data("b");
  coder.Notice(5, "file.txt");
  coder.Data("c");
  coder.Notice(21, "");
  coder.Notice(23, "x;y");
  // Data is not merged across a notice, which keeps the order of events. The first semicolon ends
  // the code, so later ones belong to the text.
  EXPECT_EQ(Drain(coder), (std::vector<std::string>{"0;ab", "5;file.txt", "0;c", "21;", "23;x;y"}));

  coder.Data("a");
  coder.Data("b");
  coder.Notice(5, "n");
  coder.Data("c");
  std::string out;
  coder.TakeData(out);
  EXPECT_EQ(out, "a"); // one chunk at a time
  coder.TakeData(out);
  EXPECT_EQ(out, "b");
  coder.TakeData(out);
  EXPECT_EQ(out, ""); // a notice comes first
  // The notice is still at the head of the queue and blocks TakeData. Dropping notices lets it
  // move past to "c".
  coder.SetDropNotices(true);
  coder.TakeData(out);
  EXPECT_EQ(out, "c");
  EXPECT_EQ(coder.QueuedCount(), 0);

  coder.Data("a");
  coder.Notice(5, "n");
  // Notices are still being dropped, so now both entries are discarded. The call returns nothing
  // but must still empty the queue.
  coder.SetDropData(true);
  coder.TakeOutput(out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(coder.QueuedCount(), 0);
  coder.Data("a");
  coder.TakeData(out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(coder.QueuedCount(), 0);
}

TEST(VrCoder, DeliverByEvent) {
  TScriptedCoder coder(nullptr);
  coder.SetDeliverByEvent(true);
  coder.Data("lost"); // no handler: dropped
  std::vector<std::string> seen;
  coder.OnData = [&](TObject* ASender, const std::string& AText) {
    EXPECT_EQ(ASender, &coder);
    seen.push_back("data " + AText);
  };
  coder.OnNotice = [&](TObject*, int32_t ACode, const std::string& AText) {
    seen.push_back("notice " + std::to_string(ACode) + " " + AText);
  };
  coder.Data("x");
  coder.Notice(5, "f");
  std::string out;
  coder.CodeString("yz", out);
  coder.Complete(out);
  EXPECT_EQ(out, "");
  // Handlers get the text without a code prefix, and "lost" is not kept for a handler set later.
  // "yz" arrives once, although it passed through the buffer.
  EXPECT_EQ(seen, (std::vector<std::string>{"data x", "notice 5 f", "data yz"}));
  EXPECT_EQ(coder.QueuedCount(), 0);
}

TEST(VrCoder, OwnerDeletesCoder) {
  TComponent owner(nullptr);
  // There is no delete here: the owner frees the coder when it goes out of scope, and a second
  // delete would free it twice.
  auto* coder = new TVrBase64Encoder(&owner);
  EXPECT_EQ(coder->Owner(), &owner);
  EXPECT_EQ(owner.ComponentCount(), 1);
}

TEST(VrCoder, CounterOverflowResetsToZero) {
  uint64_t c = UINT64_MAX - 1;
  // Reaching the maximum exactly is not yet an overflow; the next addition passes it and gives 0.
  AddToCounter64(c, 1);
  EXPECT_EQ(c, UINT64_MAX);
  AddToCounter64(c, 1);
  EXPECT_EQ(c, 0u);
  c = uint64_t{0xFFFFFFFF};
  AddToCounter64(c, 1); // carries into the high half
  EXPECT_EQ(c, uint64_t{1} << 32);
}

TEST(VrCoderRegistry, FindCoderTable) {
  struct Case {
    const char* ContentType;
    const char* TransferEncoding;
    uint8_t Kind;
    const char* ClassName;
  };
  // An encoding that is unknown or empty still finds the pass-through TVrCoder, for either kind,
  // so these lookups do not end in null.
  const Case cases[] = {
      {"", "base64", ckDecoder, "TVrBase64Decoder"},
      {"", "BASE64", ckEncoder, "TVrBase64Encoder"},
      {"image/gif", "Base64", ckDecoder, "TVrBase64Decoder"},
      {"text/plain", "quoted-printable", ckDecoder, "TVrQuotedPrintableDecoder"},
      {"text/plain", "Quoted-Printable", ckEncoder, "TVrQuotedPrintableEncoder"},
      {"text/plain", "x-unknown", ckDecoder, "TVrCoder"},
      {"anything/else", "x-unknown", ckEncoder, "TVrCoder"},
      {"", "7bit", ckDecoder, "TVrCoder"},
      {"", "7bit", ckEncoder, "TVrCoder"},
      {"text/plain", "8bit", ckDecoder, "TVrCoder"},
      {"multipart/mixed", "", ckDecoder, "TVrCoder"},
      {"", "", ckEncoder, "TVrCoder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ContentType) + " / " + c.TransferEncoding);
    TVrCoderItem* item = FindCoder(c.ContentType, c.TransferEncoding, c.Kind);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->CoderClass().Name, c.ClassName);
    EXPECT_EQ(item->Kind(), c.Kind);
    std::unique_ptr<TVrCoder> coder = item->CreateCoder();
    EXPECT_EQ(coder->ClassName(), c.ClassName);
  }
  TVrCoderItem* base64 = FindExactCoder("", "Base64", ckDecoder);
  ASSERT_NE(base64, nullptr);
  EXPECT_EQ(base64->Priority(), 8);
  // The exact lookup has no fallback. Base64 is registered with an empty content type, so naming
  // one finds nothing here, though FindCoder accepts it.
  EXPECT_EQ(FindExactCoder("text/plain", "base64", ckDecoder), nullptr);
}

TEST(VrCoderRegistry, LookupOrderInAPrivateRegistry) {
  TVrCoderCollection registry;
  EXPECT_EQ(registry.FindCoder("", "", ckDecoder), nullptr); // no pass-through entry
  // Items keep the order of registration, and the checks below rely on it: 0 is the octet-stream
  // entry, 1 the bare "8bit" one, 2 the "text/" pair.
  registry.RegisterCoder(VR_CODER_CLASS(TVrCoder), ckDecoder, 0, "application/octet-stream", "");
  registry.RegisterCoder(VR_CODER_CLASS(TVrCoder), ckDecoder, 0, "", "8bit");
  registry.RegisterCoder(VR_CODER_CLASS(TVrQuotedPrintableDecoder), ckDecoder, 9, "text/", "8bit");
  // Exact wins; then the transfer encoding; the content type only without one.
  EXPECT_EQ(registry.FindCoder("TEXT/", "8BIT", ckDecoder)->CoderClass().Name, "TVrQuotedPrintableDecoder");
  EXPECT_EQ(registry.FindCoder("text/plain", "8bit", ckDecoder), registry.Items(1));
  EXPECT_EQ(registry.FindCoder("text/", "", ckDecoder), registry.Items(2));
  // An encoding that is given but unknown does not fall back on the "text/" entry, whose data is
  // coded differently, but on octet-stream.
  EXPECT_EQ(registry.FindCoder("text/", "gzip", ckDecoder), registry.Items(0));
  EXPECT_EQ(registry.FindCoder("text/", "", ckEncoder), nullptr);
}

} // namespace
} // namespace vorn
