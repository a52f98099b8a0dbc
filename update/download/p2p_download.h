#pragma once
// The peer-to-peer route of a download: the library shipped beside the
// updater is copied into the edition's update folder, loaded from there once
// per run when it is still the same bytes, initialised and asked for the package. Every failure is a plain 0
// with a log line; the caller then takes its own downloader.
#include <string>

#include "platform/message_window.h"
#include "update/profile/product_profile.h"

namespace update {

// The maker's tracker; the library takes it as given.
inline constexpr char kP2PTrackerHost[] = "p2p.lumitrack.com";
inline constexpr int kP2PTrackerPort = 18912;
inline constexpr char kP2PLibraryName[] = "p2pdll.dll";

// Copies GetAppDir() + "p2pdll.dll" over the profile's p2pLibraryPath. 1/0.
int PrepareP2P(const ProductProfile& profile);

// Loads the placed library and binds its four entry points (once per run),
// only when its bytes are still those beside the updater, and from the handle
// they were compared through. 1/0.
int LoadP2P(const ProductProfile& profile);

// The whole attempt: place, load, initialise, download `url` into
// `packagePath`, stop. 1 when the library delivered the package.
int TryP2PDownload(const ProductProfile& profile, const std::string& url, const std::string& packagePath,
                   platform::WindowHandle progressWindow);

}  // namespace update
