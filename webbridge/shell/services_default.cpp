// Stand-ins until the services are linked in; see services.h.
#include "webbridge/shell/services.h"

namespace webbridge {

__attribute__((weak)) void StartJsonpServer() {}
__attribute__((weak)) void SetWatcherWindow(platform::WindowHandle) {}
__attribute__((weak)) void ApplyWatchSetting() {}

}  // namespace webbridge
