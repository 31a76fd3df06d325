#pragma once
// The xxencode form: the uuencode framing with a table of letters, digits, "+" and "-",
// which survives gateways that mangle punctuation.

#include <string_view>

#include "vornlib/mail/VrCoderUUE.h"

namespace vorn {

/// The xxencode table.
inline constexpr std::string_view XXCodingTable = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

/// XX encoder: the UU encoder with the xxencode table ("h" begins a full line, "+" is the
/// zero-length line).
class TVrXXEncoder : public TVrUUEncoder {
public:
  explicit TVrXXEncoder(TComponent* AOwner);
};

/// XX decoder: the UU decoder with the xxencode table; a blank is no value here.
class TVrXXDecoder : public TVrUUDecoder {
public:
  explicit TVrXXDecoder(TComponent* AOwner);

protected:
  bool BlankIsZero() const override { return false; }
};

/// Registers the XX coders under the transfer encoding "x-xx".
void RegisterCodersXXE(TVrCoderCollection& ARegistry);

} // namespace vorn
