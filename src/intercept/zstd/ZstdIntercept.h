// The zstd interceptor's class: its class id, ProgID and settings, and the
// reading of those settings from the class key. The library itself
// (ZstdIntercept.cpp) exports only the Dll* functions.
//
// Settings (string values under HKEY_CLASSES_ROOT\CLSID\{class id}):
//   Level           zstd level, -7 to 19 (default 1)
//   Threshold       bytes below which a payload travels stored (default 128)
//   MaxPayloadSize  largest payload compressed or accepted expanded, in bytes
//                   (default 33554432)
//   MaxRatio        payload bytes a block above 1 MiB may declare for each
//                   compressed byte (default 64); larger ratios go stored
//   MaxInFlight     decompressed bytes of incoming blocks the process holds
//                   at one time, all connections together (default 134217728)
//   Streaming       1: one stream per direction across blocks (default); 0:
//                   each block compressed on its own
#pragma once

#include "intercept/zstd/ZstdCodec.h"
#include "platform/com/ComTypes.h"

namespace ss::intercept {

// {32F8980A-E712-4D60-A9B6-8B8A29C3FBFC}
inline constexpr com::CLSID CLSID_ZstdIntercept{0x32F8980A, 0xE712, 0x4D60,
                                                {0xA9, 0xB6, 0x8B, 0x8A, 0x29, 0xC3, 0xFB, 0xFC}};
inline constexpr const char* kZstdInterceptProgId = "SocketServer.ZstdIntercept";
inline constexpr const char* kZstdInterceptSource = "ss_zstd_intercept";

// The settings in the class key, defaults for those missing. Raises EError
// naming a value that holds no number in its range.
TZstdSettings ReadZstdSettings();

}  // namespace ss::intercept
