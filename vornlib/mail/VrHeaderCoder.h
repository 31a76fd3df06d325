#pragma once
// Header texts and address lists made safe for a mail header, and read back: words with
// bytes outside printable ASCII become RFC 2047 encoded words ("=?charset?B-or-Q?text?="),
// with the charset chosen from the system locale, and Japanese text is converted between the
// local double-byte code page (Shift_JIS) and ISO-2022-JP.
//
// Every routine is plain code over bytes: reentrant, no exceptions of its own, bounded by
// the length of its input.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

class TVrEMailAddressItem;
class TVrEMailAddressList;

/// How text goes into encoded words: as it is, or converted from Shift_JIS to ISO-2022-JP.
enum class TVrTransferMode : uint8_t { tmPlain, tmJIS };

/// A set of byte values.
using TVrByteSet = std::bitset<256>;

/// The thirteen characters that force a display name to be encoded: " ( ) , . : ; < > @ [ ] \.
const TVrByteSet& AddressSpecials();

/// Charset, encoding letter ('B' or 'Q') and transfer mode for the system locale's language
/// family (SystemLanguageFamily): GB2312, Big5, ISO-2022-JP (JIS), EUC-KR with B, else
/// ISO-8859-1 with Q.
void SelectHeaderCharset(TVrTransferMode& ATransfer, char& AEncoding, std::string& ACharSet);
/// The same for a given family (0..4; anything else counts as 4).
void SelectHeaderCharsetForFamily(int AFamily, TVrTransferMode& ATransfer, char& AEncoding, std::string& ACharSet);

/// AText with every run of words that hold a control or 8-bit byte, or a byte of ASpecials,
/// written as encoded words of at most 75 characters, folded with CR LF and a space so that
/// no line holding encoded words passes 76 columns. AColumn is the number of columns the
/// line already holds where AText starts (the header name, colon and blank); 0 says it is
/// not known, and only the words' own length is limited.
/// Text that is well-formed UTF-8 with 8-bit bytes is labelled "UTF-8" (Q when AEncoding is
/// Q, else B) and never goes through the Japanese conversion; any other text uses ACharSet,
/// converted with LocalToJis first in JIS mode. Words are split only between characters,
/// and each ISO-2022-JP word returns to ASCII before it ends. A CR or LF between words that
/// stay unencoded is written as a space, so the result holds no line break but its folds.
std::string EncodeHeaderText(std::string_view AText, const TVrByteSet& ASpecials, char AEncoding,
                             TVrTransferMode ATransfer, const std::string& ACharSet, size_t AColumn = 0);
/// EncodeHeaderText appended to AOut.
void AppendHeaderText(std::string& AOut, std::string_view AText, const TVrByteSet& ASpecials, char AEncoding,
                      TVrTransferMode ATransfer, const std::string& ACharSet, size_t AColumn = 0);
/// One address for a header: the bare address when the name is empty; else the name, encoded
/// when it holds a control or 8-bit byte and quoted (with \ before " and \) otherwise,
/// followed by " <" address ">".
std::string EncodeAddressText(const TVrEMailAddressItem& AItem, char AEncoding, TVrTransferMode ATransfer,
                              const std::string& ACharSet, size_t AColumn = 0);
/// The items' EncodeAddressText joined by ", "; empty for an empty list.
std::string EncodeAddressListText(const TVrEMailAddressList& AList, char AEncoding, TVrTransferMode ATransfer,
                                  const std::string& ACharSet, size_t AColumn = 0);

/// Decodes every encoded word whose charset begins with "ISO" or is "UTF-8" in place,
/// keeping the text around it and dropping only the whitespace between two adjacent
/// encoded words. A text holding no such word is returned unchanged; words of other
/// charsets, unterminated words and malformed escapes pass through as they are. The bytes
/// are returned as encoded, except that ISO-2022-JP is converted with JisToLocal.
std::string DecodeHeaderText(std::string_view AText);
/// Reads one written address (as TVrEMailAddressItem::SetText does), then unquotes a quoted
/// display name and decodes its encoded words, so that the address itself is never lost.
void DecodeAddressText(std::string_view AText, TVrEMailAddressItem& AItem);
/// Splits a comma-separated list as TVrEMailAddressList::SetEMailAddresses does, each
/// element read by DecodeAddressText.
void DecodeAddressListText(std::string_view AText, TVrEMailAddressList& AList);

/// Shift_JIS to ISO-2022-JP (ESC "$B" ... ESC "(B" around JIS X 0208 text; half-width
/// katakana become full-width ones). Bytes without a JIS form are dropped, escapes (ESC)
/// of the input too, so the result switches modes only where it says and always ends in
/// ASCII mode.
std::string LocalToJis(std::string_view AText);
/// ISO-2022-JP to Shift_JIS. Other escape sequences are skipped; an escape or a pair cut by
/// the end of the text, and a kanji byte not followed by a second one, are dropped.
std::string JisToLocal(std::string_view AText);

/// True when AText is well-formed UTF-8 (no overlong forms, surrogates or values above
/// U+10FFFF); AHas8Bit tells whether it holds any byte above 127.
bool IsWellFormedUtf8(std::string_view AText, bool& AHas8Bit);

} // namespace vorn
