#include "protocol/WireFormat.h"

#include "platform/base/Errors.h"

namespace ss::protocol {

void CheckMarker(com::LONG actionWord) {
  const com::LONG marker = actionWord & kMarkerMask;
  if (marker != CallMarker && marker != ReplyMarker) throw EError(kInvalidDataPacket);
}

}  // namespace ss::protocol
