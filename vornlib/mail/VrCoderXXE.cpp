/*
 * Both coders take over the UU framing and line logic unchanged; each constructor replaces the
 * coding table that the base constructor has just set.
 */
#include "vornlib/mail/VrCoderXXE.h"

namespace vorn {

TVrXXEncoder::TVrXXEncoder(TComponent* AOwner) : TVrUUEncoder(AOwner) { SetCodingTable(std::string(XXCodingTable)); }

TVrXXDecoder::TVrXXDecoder(TComponent* AOwner) : TVrUUDecoder(AOwner) { SetCodingTable(std::string(XXCodingTable)); }

void RegisterCodersXXE(TVrCoderCollection& ARegistry) {
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrXXEncoder), ckEncoder, 8, "", "x-xx");
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrXXDecoder), ckDecoder, 8, "", "x-xx");
}

} // namespace vorn
