// fetch: runs the updater's segmented downloader on one URL, as the updater
// does, with its progress on the console. Run it again to resume.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/console.h"
#include "platform/message_window.h"
#include "platform/proxy.h"
#include "platform/termination.h"
#include "update/download/ftp_transfer.h"
#include "update/download/segmented_downloader.h"

namespace {

// The single job's id, given both to the download and to LN_Stop so that a stop reaches this
// download.
constexpr int kJobId = 0;
constexpr int kTickMs = 1000;
// A stopped download gives 130 and keeps its resume file.
constexpr int kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitInterrupted = 130;

const char kUsage[] =
    "usage: fetch URL -o PATH\n"
    "Downloads URL (http://, https:// or ftp://) into PATH with the updater's\n"
    "segmented downloader: five connections for files above 51199 bytes, a\n"
    "resume file PATH.dat while it runs. Running it again resumes an unfinished\n"
    "download. Prints the progress (percent, speed, time left). HTTP goes\n"
    "through the proxy in http_proxy, https through the one in https_proxy (a\n"
    "CONNECT tunnel), unless no_proxy lists the host. An https server must have\n"
    "a certificate for its name from an authority the system trusts\n"
    "(SSL_CERT_FILE and SSL_CERT_DIR name other trusted certificates).\n"
    "Exit codes: 0 done, 1 failed (the last HTTP status, or why https failed,\n"
    "is printed), 2 bad arguments, 130 interrupted (Ctrl+C stops the download;\n"
    "it can resume).\n";

// Shows the reports on the console; ends the program when the job returns.
class ProgressConsole : public platform::MessageWindow {
 public:
  // Posted by the job thread once LN_nn has returned. Quit ends the message loop, and main then
  // reads the result from its own variable.
  static constexpr std::uint32_t kJobEnded = platform::WM_USER + 1;

  explicit ProgressConsole(bool terminal) : terminal_(terminal) {}

 protected:
  // For a progress message, w points at a ProgressReport and l marks the final report.
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
    if (msg == update::UM_SEGMENT_PROGRESS) {
      Show(*reinterpret_cast<const update::ProgressReport*>(w), l == update::kProgressFinal);
      return 0;
    }
    if (msg == kJobEnded) {
      platform::Application::Quit(static_cast<int>(w));
      return 0;
    }
    return MessageWindow::WindowProc(msg, w, l);
  }

 private:
  void Show(const update::ProgressReport& r, bool final) {
    char line[160];
    // The speed is scaled by 1000 / 1e6: for example, r.speed of 2500 prints as 2.50 MB/s.
    std::snprintf(line, sizeof line, "%3d%%  %lld/%lld bytes  %.2f MB/s  %d:%02d:%02d left", r.percent,
                  static_cast<long long>(r.received), static_cast<long long>(r.size), r.speed * 1000 / 1e6,
                  r.hours, r.minutes, r.seconds);
    if (terminal_) {
      // One line that keeps being redrawn.
      std::printf("\r%-70s%s", line, final ? "\n" : "");
    } else {
      std::printf("%s\n", line);
    }
    std::fflush(stdout);
  }

  const bool terminal_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string url, path;
  // -o takes the next argument once, and the first bare argument becomes the URL. Anything else
  // clears url, so usage goes to stderr with exit 2: a second URL, a second -o, -o at the end, or
  // an unknown flag. --help is honoured if no error came before it.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return kExitDone;
    }
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc && path.empty()) {
      path = argv[++i];
    } else if (argv[i][0] != '-' && url.empty()) {
      url = argv[i];
    } else {
      url.clear();
      break;
    }
  }
  if (url.empty() || path.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }

  // Built only once the arguments are valid, so the usage paths never start the application.
  platform::Application app(argc, argv);
  ProgressConsole console(platform::StandardOutputIsTerminal());
  std::atomic<bool> interrupted{false};
  // A termination request marks the run as interrupted and asks the job to stop; the job then ends
  // through its usual path.
  platform::OnTerminationRequest([&] {
    interrupted = true;
    update::LN_Stop(kJobId);
  });
  const platform::WindowHandle window = console.handle();
  int result = 0;
  // The download runs on its own thread while the main thread runs the message loop that shows
  // progress; the URL is passed with "\r\n" after it.
  std::thread job([&] {
    result = update::LN_nn(url + "\r\n", path, window, kJobId, kTickMs);
    platform::PostMessage(window, ProgressConsole::kJobEnded, 0, 0);
  });
  app.Exec();
  // Exec returns after kJobEnded's Quit, so result is final once the thread has been joined.
  job.join();

  if (result == 1) {
    std::printf("fetch: done, %s\n", path.c_str());
    return kExitDone;
  }
  // Either the downloader reports the stop or the termination handler ran.
  if (result == update::kDownloadStopped || interrupted) {
    std::printf("fetch: interrupted; run again to resume\n");
    return kExitInterrupted;
  }
  update::FtpUrl ftp;
  // Checked only after a failure: an ftp URL whose host would be given a proxy gets its own
  // explanation instead of a status.
  if (update::SplitFtpUrl(url, &ftp) && platform::ProxyFor("ftp", ftp.host)) {
    std::printf("fetch: failed: FTP cannot go through the HTTP proxy set for %s (ftp_proxy); "
                "list the host in no_proxy to fetch it directly\n", ftp.host.c_str());
    return kExitFailed;
  }
  // A TLS failure's reason is printed in place of the HTTP status.
  if (const std::string secure = update::LN_LastSecureFailure(); !secure.empty()) {
    std::printf("fetch: failed: %s\n", secure.c_str());
    return kExitFailed;
  }
  std::printf("fetch: failed (last HTTP status %d)\n", update::LN_LastHttpStatus());
  return kExitFailed;
}
