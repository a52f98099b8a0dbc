// The bridge's one server, started by the shell (replaces the shell's
// do-nothing StartJsonpServer).
#include "webbridge/server/jsonp_server.h"
#include "webbridge/shell/services.h"

namespace webbridge {

namespace {
HttpWatchManager g_httpWatchManager;
}  // namespace

void StartJsonpServer() { g_httpWatchManager.Start(); }

}  // namespace webbridge
