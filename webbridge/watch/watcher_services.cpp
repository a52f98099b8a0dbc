// The shell's hooks for the download watcher (see webbridge/shell/services.h).
#include "webbridge/shell/services.h"
#include "webbridge/watch/app_watcher.h"

namespace webbridge {

void SetWatcherWindow(platform::WindowHandle window) { TheAppWatcher().SetWindow(window); }

void ApplyWatchSetting() { TheAppWatcher().ApplyWatchSetting(); }

}  // namespace webbridge
