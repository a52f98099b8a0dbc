/*
 * Runs one download job per call in the calling thread. LN_nn registers the job in a process-wide
 * list under its id and rejects an id already running. It then turns the URL list into file tasks
 * with probed sizes (Prepare) and downloads them one after another (Run). LN_Stop finds the job in
 * that list, raises its shared stop counter and waits for the job to report that its workers have
 * ended. Probes and downloads read the same counter, so a stop cuts short whichever step is
 * running, and LN_nn then answers kDownloadStopped.
 */
#include "update/download/segmented_downloader.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text/ascii.h"
#include "platform/file_tree.h"
#include "platform/proxy.h"
#include "update/base/update_log.h"
#include "update/download/file_batch.h"
#include "update/download/ftp_transfer.h"
#include "update/download/http_segment.h"
#include "update/download/job_progress.h"

namespace update {

namespace {

// LN_Stop sleeps this long after the job reports its workers ended, before it answers.
constexpr int kStopSettleMs = 100;

// Held through shared_ptr, so LN_Stop keeps the job alive while it waits, even after LN_nn has
// erased it from the engine's list.
struct DownloadJob {
  DownloadJob(int jobId, platform::WindowHandle window) : id(jobId), progress(window, jobId) {}

  // A counter, not a flag: LN_Stop increments it and any non-zero value means stop. Probes get a
  // pointer to it and DownloadFile a reference, so one stop reaches every step of the job.
  std::atomic<int> stop{0};
  const int id;
  JobProgress progress;
  std::vector<FileTask> files;

  // Set once the job's workers have all ended; LN_Stop waits for it.
  std::mutex endMutex;
  std::condition_variable endChanged;
  bool workersEnded = false;

  // Called by Run and again by LN_nn, so the flag is set even when Prepare fails and Run never
  // starts. Setting it twice is harmless.
  void MarkWorkersEnded() {
    {
      std::lock_guard<std::mutex> lock(endMutex);
      workersEnded = true;
    }
    endChanged.notify_all();
  }
  // The predicate returns at once if the flag was set before the wait, and it absorbs spurious
  // wakeups.
  void WaitWorkersEnded() {
    std::unique_lock<std::mutex> lock(endMutex);
    endChanged.wait(lock, [this] { return workersEnded; });
  }
};

// The running jobs. jobsMutex guards both this list and the reads and writes of a listed job's
// stop counter made under it.
struct Engine {
  std::mutex jobsMutex;
  std::vector<std::shared_ptr<DownloadJob>> jobs;
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// Case-insensitive prefix match. Any other scheme is Protocol::None, which Prepare probes for no
// size.
Protocol JudgeProtocol(std::string_view url) {
  if (str::StartsWithIgnoreAsciiCase(url, "http://")) return Protocol::Http;
  if (str::StartsWithIgnoreAsciiCase(url, "https://")) return Protocol::Https;
  if (str::StartsWithIgnoreAsciiCase(url, "ftp://")) return Protocol::Ftp;
  return Protocol::None;
}

// Creates every missing folder of `folder` (ending in "/"); failures are
// logged and left to the file open to report.
void CreateFolderChain(const std::string& folder) {
  // The search starts at index 1, so a leading "/" yields no empty prefix. For "/a/b/" it creates
  // "/a", then "/a/b". A failure does not stop the loop.
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (!platform::CreateFolders(prefix)) {
      Log("JudgeDir 目录已存在，路经为：");
      Log("", folder);
    }
  }
}

// Splits on "\r\n" and keeps a final line that lacks it. For "a\r\nb" it gives {"a", "b"}, and
// "a\r\n" gives {"a"}. Two adjacent line ends give an empty line, which Prepare's '/' check then
// stops at.
std::vector<std::string> SplitUrlLines(const std::string& list) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end = list.find("\r\n"); end != std::string::npos; end = list.find("\r\n", from)) {
    lines.push_back(list.substr(from, end - from));
    from = end + 2;
  }
  if (from < list.size()) lines.push_back(list.substr(from));
  return lines;
}

// Reads the URL list and target into file tasks with their sizes.
bool Prepare(DownloadJob& job, const std::string& urlList, const std::string& targetPath,
             std::int64_t firstFileSize) {
  // A target ending in "/" is a folder only. Otherwise its last component names the first file:
  // "out/x.bin" gives folder "out/" and name "x.bin", and "x.bin" gives an empty folder.
  if (targetPath.empty()) {
    TraceDebug("input szPath error\n");
    return false;
  }
  std::string folder = targetPath, givenName;
  if (folder.back() != '/') {
    const std::size_t slash = folder.rfind('/');
    givenName = folder.substr(slash == std::string::npos ? 0 : slash + 1);
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  }
  if (!folder.empty()) CreateFolderChain(folder);
  // Even a single URL must end in "\r\n". A list without any line end is refused before any probe.
  if (urlList.find("\r\n") == std::string::npos) {
    TraceDebug("no find \r\n\n");
    return false;
  }
  for (const std::string& url : SplitUrlLines(urlList)) {
    // Break, not return: a bad line ends the list, and the files already collected are still
    // downloaded.
    if (url.find('/') == std::string::npos) {
      TraceDebug("input szUrl error\n");
      break;
    }
    FileTask file;
    file.fileId = NextFileId();
    file.firstUrl = job.files.empty();
    file.url = url;
    file.folder = folder;
    // Later files take the part of the URL after its last "/". A URL ending in "/" gives an empty
    // name, which the check below refuses.
    file.name = file.firstUrl && !givenName.empty() ? givenName : url.substr(url.rfind('/') + 1);
    file.protocol = JudgeProtocol(url);
    if (file.protocol == Protocol::Http || file.protocol == Protocol::Https) {
      HttpUrl where;
      // Only checks that the URL splits; the parts are not used here.
      if (!SplitHttpUrl(url, &where)) {
        TraceDebug("SplitHttpUrl error\n");
        break;
      }
      // The probe gets the stop counter, so LN_Stop can end a slow size request.
      file.size = HttpSizeProbe(url, &job.stop);
    } else if (file.protocol == Protocol::Ftp) {
      FtpUrl where;
      if (!SplitFtpUrl(url, &where)) {
        TraceDebug("SplitHttpUrl error\n");
        break;
      }
      // An HTTP proxy cannot carry our FTP exchange; going around it would
      // break the user's network rules.
      if (platform::ProxyFor("ftp", where.host)) {
        TraceDebug("ftp through a proxy is not supported\n");
        break;
      }
      file.size = FtpSizeProbe(url, &job.stop);
    } else {
      TraceDebug("JudgeProtocol null\n");
    }
    // Without a size there is nothing to split, and an empty file is no download.
    if (file.size < 0 || file.name.empty()) return false;
    // Only the first file is compared, and a negative firstFileSize turns the check off.
    if (file.firstUrl && firstFileSize >= 0 && file.size != firstFileSize) {
      TraceDebug("size %lld is not the expected %lld\n", static_cast<long long>(file.size),
                 static_cast<long long>(firstFileSize));
      return false;
    }
    job.files.push_back(std::move(file));
  }
  // A stop during probing discards the list, so Run never starts and LN_nn reports the stop.
  if (job.stop) job.files.clear();
  return !job.files.empty();
}

// All sizes are summed before progress starts, so every report has the job's full total. Files run
// one at a time, and the first failure or stop ends the loop. The workers are marked ended before
// Finish, and a stop that arrives after the last file still makes the result false.
bool Run(DownloadJob& job, int tickMs) {
  job.progress.SetSizeTotal(0);
  for (const FileTask& file : job.files) job.progress.AddSizeTotal(file.size);
  job.progress.Start(tickMs);
  bool ok = true;
  for (FileTask& file : job.files) {
    if (job.stop || !ok) break;
    ok = DownloadFile(file, job.stop, job.progress);
  }
  job.MarkWorkersEnded();
  ok = ok && !job.stop;
  job.progress.Finish(ok);
  TraceDebug("quit\n");
  return ok;
}

}  // namespace

// Each job starts with no recorded secure failure, so LN_LastSecureFailure describes only this
// job.
int LN_nn(const std::string& urlList, const std::string& targetPath, platform::WindowHandle progressWindow,
          int jobId, int tickMs, std::int64_t firstFileSize) {
  TraceDebug("LN_nn in --> id: %d", jobId);
  ResetLastSecureFailure();
  auto job = std::make_shared<DownloadJob>(jobId, progressWindow);
  Engine& engine = TheEngine();
  {
    std::lock_guard<std::mutex> lock(engine.jobsMutex);
    const bool busy = std::any_of(engine.jobs.begin(), engine.jobs.end(),
                                  [&](const auto& j) { return j->id == jobId; });
    // A duplicate id returns 0 and leaves the running job untouched.
    if (busy) {
      TraceDebug("Init error\n");
      TraceDebug("LN_nn out <-- id: %d, exit: %d", jobId, 0);
      return 0;
    }
    engine.jobs.push_back(job);
  }
  // Short-circuit: Run starts only when Prepare produced at least one file.
  const bool ok = Prepare(*job, urlList, targetPath, firstFileSize) && Run(*job, tickMs);
  job->MarkWorkersEnded();
  int result = ok ? 1 : 0;
  {
    std::lock_guard<std::mutex> lock(engine.jobsMutex);
    // Read under the same lock that LN_Stop holds while it increments. If LN_Stop found this job
    // before the erase below, its increment is seen here and the answer is kDownloadStopped.
    if (job->stop) result = kDownloadStopped;
    // Removes the job by pointer equality. A copy held by LN_Stop keeps the object alive.
    std::erase(engine.jobs, job);
  }
  TraceDebug("LN_nn out <-- id: %d, exit: %d", jobId, result);
  return result;
}

int LN_Stop(int jobId) {
  TraceDebug("LN_Stop in --> id: %d", jobId);
  std::shared_ptr<DownloadJob> job;
  {
    std::lock_guard<std::mutex> lock(TheEngine().jobsMutex);
    for (const auto& j : TheEngine().jobs) {
      // LN_nn never lists two jobs with one id, so at most one job matches.
      if (j->id == jobId) job = j;
    }
    if (job) ++job->stop;
  }
  if (!job) {
    TraceDebug("LN_stop out <-- id: null");
    return 1;
  }
  // Waits outside jobsMutex; LN_nn needs that lock to erase the job and return.
  job->WaitWorkersEnded();
  std::this_thread::sleep_for(std::chrono::milliseconds(kStopSettleMs));
  TraceDebug("LN_stop out <-- id: %d", jobId);
  return 1;
}

int LN_LastHttpStatus() { return LastHttpStatus(); }

std::string LN_LastSecureFailure() { return LastSecureFailure(); }

}  // namespace update
