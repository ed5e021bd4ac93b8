// Data packet values as text, the way socketclient prints them: numbers in
// decimal (NUMERIC with its scale), dates as YYYY-MM-DD, times as
// HH:MM:SS with four decimal places when the time has a fraction, booleans
// as true/false, text as it is (UTF-8) and bytes as \x followed by hex
// digits. Functions only; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "appserver/packet/DataPacket.h"

namespace ss::socketclient {

// The value of a field of this descriptor as text ("" for NULL).
std::string ValueText(const appserver::packet::TPacketField& field, const appserver::packet::TPacketValue& value);
// True for values printed as plain numbers (right-aligned, unquoted in JSON).
bool IsNumeric(const appserver::packet::TPacketField& field) noexcept;
// True for values printed as bytes in hex.
bool IsBinary(const appserver::packet::TPacketField& field) noexcept;

// Days since 17 November 1858 as YYYY-MM-DD; ticks (1/10000 s) as HH:MM:SS[.ffff].
std::string DateText(std::int32_t days);
std::string TimeText(std::uint32_t ticks);
// An unscaled integer at a power of ten (scale <= 0) as decimal text.
std::string ScaledText(std::int64_t unscaled, int scale);

}  // namespace ss::socketclient
