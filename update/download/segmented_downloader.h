#pragma once
// The updater's own downloader: each file of a job is fetched over several
// connections at once, one byte range per worker thread, written straight
// into the target at its offsets, with a resume file beside the target.
#include <cstdint>
#include <string>

#include "platform/message_window.h"
#include "update/download/progress_report.h"

namespace update {

inline constexpr int kDownloadStopped = -99;

// Fetches every URL of `urlList` (http://, https:// or ftp://, each ended by
// "\r\n"; the last may lack it)
// into `targetPath` (a folder ending in "/", or a folder and file name, which
// names the first URL's file). Runs in the calling thread and answers 1 when
// every file is complete, 0 on failure, kDownloadStopped after LN_Stop.
// With a progress window, UM_SEGMENT_PROGRESS reports are sent to it every
// tickMs and once at the end; the window must belong to another thread.
// With `firstFileSize` (from the manifest; -1 for none) the first file must be
// exactly that long: a server that names another size fails the download.
int LN_nn(const std::string& urlList, const std::string& targetPath, platform::WindowHandle progressWindow,
          int jobId, int tickMs, std::int64_t firstFileSize = -1);

// Asks the running job with that id to stop and waits until its workers have
// ended. Always 1.
int LN_Stop(int jobId);

// The status code of the most recent HTTP answer the engine read (0 before one).
int LN_LastHttpStatus();

// Why the latest job's https connection failed or was refused ("" when none
// did): the server's certificate is not trusted or is for another name, the
// handshake failed, or the server redirected to plain http.
std::string LN_LastSecureFailure();

}  // namespace update
