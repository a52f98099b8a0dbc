/*
 * Wraps a statistics library that is loaded at run time. The constructor loads it from a folder
 * and resolves its three entry points. CountEvent forwards numbered events through the resolved
 * EventCount function, and the destructor hands the instance back to the library. One
 * function-local static client serves the free functions, which map update-flow points to log text
 * and log only the points the library accepted.
 */
#include "update/check/statistics.h"

#include <cstdio>

#include "update/base/update_log.h"
#include "update/profile/product_profile.h"

namespace update {

StatisticsClient::StatisticsClient(const std::string& folder, const std::string& launcherPath) {
  const std::string path = folder + kStatisticsLibraryName;
  platform::LoadError loadError;
  library_ = platform::DynamicLibrary::Load(path, &loadError);
  // When loading fails, every function pointer stays null, so CountEvent returns false and the
  // destructor calls nothing.
  if (!library_) {
    Log("加载EVRC.dll失败，错误码为：", std::to_string(loadError.code));
    return;
  }
  auto* getInstance = library_->Function<GetEvrcInstanceFn>("GetEvrcInstance");
  destroy_ = library_->Function<DestoryEvrcFn>("DestoryEvrc");
  eventCount_ = library_->Function<EventCountFn>("EventCount");
  if (getInstance) {
    std::string version = GetFileVersionText(launcherPath);
    Log("助手版本号为：", version);
    instance_ = getInstance(kStatisticsAppNumber, kStatisticsAppKey, version.c_str());
  }
}

StatisticsClient::~StatisticsClient() {
  if (destroy_) destroy_(instance_);
}

bool StatisticsClient::CountEvent(int event) {
  if (!eventCount_) return false;
  eventCount_(instance_, event);
  return true;
}

StatisticsClient& GetStatisticsClient() {
  // The client is built on the first call; its launcher path is the app folder plus the edition's
  // launcher name, and that file's version is the one reported to the library.
  static StatisticsClient client(GetAppDir(), GetAppDir() + GetProductProfile()->edition->launcherExe);
  return client;
}

bool CountEvent(int event) { return GetStatisticsClient().CountEvent(event); }

void CountStatisticsPoint(int point) {
  const char* text = "";
  switch (point) {
    case kPointShown: text = "弹出总次数打点"; break;
    case kPointUpdateNow: text = "点击【立即升级】打点"; break;
    case kPointLater: text = "点击【稍后再说】打点"; break;
    case kPointClose: text = "点击【关闭】打点"; break;
    case kPointInstalled: text = "安装成功打点"; break;
    case kPointUpdateFailed: text = "升级失败打点"; break;
    case kPointDownloadFailed: text = "下载失败打点"; break;
    case kPointInstallFailed: text = "安装失败打点"; break;
  }
  // An unknown point keeps the empty text, so its log line is two blanks and then the number;
  // snprintf cuts any longer line at 95 bytes.
  if (!CountEvent(point)) return;
  char line[96];
  std::snprintf(line, sizeof line, "%s  %d", text, point);
  Log(line);
}

}  // namespace update
