#pragma once
// The one place the app's identity lives.
namespace morquel {
inline constexpr const char* kProductName = "Morquel";
inline constexpr const char* kVersion = MORQUEL_VERSION;  // "1.2.4", from CMake
inline constexpr const char* kBundleId = "nl.morquel.client";
inline constexpr const char* kPackageName = "morquel-client";
inline constexpr const char* kUserAgent = "MorquelClient/" MORQUEL_VERSION;
inline constexpr const char* kShortcut = "CmdOrCtrl+Shift+R";
}  // namespace morquel
