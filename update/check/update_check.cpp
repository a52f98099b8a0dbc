/*
 * Builds the update-check request, sends it in at most two attempts, parses the XML answer into an
 * UpdateManifest and decides whether the prompt is shown. CompleteUpdateCheckRequest fills in the
 * machine facts and the MD5 check code, and UpdateCheckAddress puts them into the query.
 * CheckForUpdate fetches and parses each answer and verifies its signature when a key is deployed,
 * then ShouldOfferUpdate applies the version, option, installed-suite and show-interval rules. The
 * manifest is shared state: fields absent from an answer keep their earlier values, and only
 * needUpdate and responseText are reset before each parse.
 */
#include "update/check/update_check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/codepage.h"
#include "base/ini.h"
#include "base/md5.h"
#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/file_io.h"
#include "platform/http_client.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "update/base/update_log.h"
#include "update/check/answer_signature.h"
#include "update/check/check_codes.h"
#include "update/check/release_signature.h"
#include "update/xml/xml_document.h"

namespace update {
namespace {

constexpr int kMaxCheckAttempts = 2;
constexpr auto kRetryWait = std::chrono::milliseconds(3000);
constexpr int kDefaultShowDays = 3;
constexpr int kSecondsPerDay = 86400;
constexpr size_t kShowTimeBufferSize = 50;

// With the maker's key deployed, a signed answer must hold, and once one has
// held for the edition every later answer must be signed.
bool AnswerSignatureHolds(const std::string& edition, const UpdateManifest& m) {
  const std::string keyPath = GetAppDir() + kReleasePublicKeyFile;
  // With no deployed public key, every answer is accepted, signed or not.
  if (!platform::FileExists(keyPath)) return true;
  const bool required = SignedAnswersRequired(edition);
  // An unsigned answer is accepted until a signed one has been recorded for this edition.
  if (m.answerSignature.empty() && !required) return true;
  std::string key;
  platform::ReadWholeFile(keyPath, &key);
  // The offered answer carries the version only when needUpdate is 1, so a no-update answer is
  // checked with an empty version.
  const SignedAnswer offered{edition, m.needUpdate, m.needUpdate == 1 ? m.versionCode : "", 0};
  const std::string reason = CheckSignedAnswer(key, offered, m.answerSignature, platform::NowEpoch());
  if (!reason.empty()) {
    Log("检查结果签名校验失败：", reason);
    return false;
  }
  Log("检查结果签名校验通过");
  // The first signed answer that holds is recorded; after that, SignedAnswersRequired makes
  // unsigned answers fail for this edition.
  if (!required && !RecordSignedAnswersSeen(edition)) Log("无法记录已收到签名的检查结果");
  return true;
}

// atoi: the leading decimal number, 0 when there is none.
int LeadingNumber(const std::string& text) { return std::atoi(text.c_str()); }

std::string OsName() {
  platform::OsVersion version;
  if (!platform::QueryOsVersion(&version)) return "Unknown";
  if (version.major == 6) return "win7";
  if (version.major == 5) return "xp";
  return "Unknown";
}


}  // namespace

std::string UpdateCheckCode(const UpdateCheckRequest& r) {
  // The fields are joined in a fixed order that differs from the address: downType follows
  // productid here but precedes pcsuitelang in the query. The secret is appended only here, and
  // the joined string is converted from the ANSI code page to UTF-8 before hashing.
  std::string joined = r.client + r.os + r.x86 + r.pcsuitelang + r.clienttype + r.productid +
                       r.downType + std::string(kUpdateCheckSecret);
  return Md5Hex(codepage::AcpToUtf8(joined));
}

void CompleteUpdateCheckRequest(UpdateCheckRequest* request, const ProductProfile& profile,
                                const std::string& rawCommandLine) {
  request->client = GetFileVersionText(GetAppDir() + profile.edition->launcherExe);
  // A launcher without a version, or a run with /filemissing, reports the fallback version
  // 0.0.0.1.
  if (request->client.empty() || rawCommandLine.find("/filemissing") != std::string::npos) {
    request->client = kFallbackClientVersion;
  }
  request->os = OsName();
  request->x86 = platform::registry::IsWow64() ? "0" : "1";
  request->productid = profile.edition->clientType;
  // The code is computed last, over every field including those the caller set beforehand;
  // changing a field afterwards leaves the code stale.
  request->checkcode = UpdateCheckCode(*request);
}

std::string UpdateCheckAddress(const std::string& checkUrl, const UpdateCheckRequest& r) {
  return checkUrl + "&client=" + r.client + "&os=" + r.os + "&x86=" + r.x86 +
         "&DownType=" + r.downType + "&pcsuitelang=" + r.pcsuitelang +
         "&clienttype=" + r.clienttype + "&productid=" + r.productid +
         "&checkcode=" + r.checkcode;
}

bool ParseManifest(std::string_view text, UpdateManifest* m) {
  XmlDocument doc;
  if (!doc.ParseText(text)) return false;
  // A document with no element at all parses without touching the manifest.
  if (!doc.FindNextElement()) return true;
  // Forward only: an element counts only after every element found before it.
  auto text_of = [&doc](const char* name, std::string* out) {
    if (doc.FindNextChild(name)) *out = doc.ChildText();
  };
  auto number_of = [&doc](const char* name, int* out) {
    // atoi skips leading blanks and stops at the first non-digit: " 1x" gives 1 and "yes" gives 0.
    if (doc.FindNextChild(name)) *out = LeadingNumber(doc.ChildText());
  };
  number_of("NeedUpdate", &m->needUpdate);
  number_of("ForceUpdate", &m->forceUpdate);
  text_of("UpdateDate", &m->updateDate);
  number_of("P2PEnabled", &m->p2pEnabled);
  text_of("VersionCode", &m->versionCode);
  number_of("UpdateType", &m->updateType);
  text_of("ChangeLog", &m->changeLog);
  text_of("DownloadUrl", &m->downloadUrl);
  text_of("CheckCode", &m->checkCode);
  text_of("Size", &m->size);
  number_of("Frequency", &m->frequency);
  text_of(kReleaseSignatureElement, &m->releaseSignature);
  text_of(kAnswerSignatureElement, &m->answerSignature);
  return true;
}

bool ParseManifest(std::string_view text) { return ParseManifest(text, &GetUpdateManifest()); }

bool LoadManifestFromFile(const std::string& path, UpdateManifest* manifest) {
  manifest->sourcePath = path;
  std::string raw;
  if (!platform::ReadWholeFile(path, &raw)) return false;
  // Every line ends in CR LF, as the check's answer has them.
  std::string text;
  // Splits on LF, drops a CR in front of it, and ends every line with CR LF, the last one too:
  // "a\nb" becomes "a\r\nb\r\n".
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string_view line(raw.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.append(line);
    text += "\r\n";
    start = end + 1;
  }
  // These fields are reset only after a successful read; a missing file leaves needUpdate as it
  // was, although sourcePath is already set.
  manifest->needUpdate = -1;
  manifest->responseText = text;
  return ParseManifest(text, manifest);
}

bool LoadManifestFromFile(const std::string& path) {
  return LoadManifestFromFile(path, &GetUpdateManifest());
}

bool CheckForUpdate(UpdateCheckRequest& request, const ProductProfile& profile, UpdateManifest& manifest,
                    OptionFlags& options) {
  LogAcp("当前版本号：", request.client);
  LogAcp("操作系统:", request.os);
  const std::string address = UpdateCheckAddress(profile.checkUrl, request);
  LogAcp("发送验证数据", address);

  for (int attempt = 1; attempt <= kMaxCheckAttempts; ++attempt) {
    std::string error;
    // The answer is converted from UTF-8 to the ANSI code page before it is logged and parsed.
    std::string text = codepage::Utf8ToAcp(platform::HttpGetText(address, &error));
    // Why nothing came back (an https server's certificate refused, say).
    if (!error.empty()) Log("检查更新请求失败：", error);
    LogAcp("服务器返回数据", text);
    // An answer that fails to parse leaves needUpdate at -1 and keeps every other field from
    // earlier parses.
    manifest.needUpdate = -1;
    manifest.responseText = text;
    ParseManifest(text, &manifest);
    // Signatures are checked only for answers that state 0 or 1.
    if ((manifest.needUpdate == 0 || manifest.needUpdate == 1) &&
        !AnswerSignatureHolds(request.productid, manifest)) {
      manifest = UpdateManifest{};  // nothing of a refused answer is used
      return false;
    }
    if (manifest.needUpdate == 0) return false;
    if (manifest.needUpdate == 1) break;
    // Any other needUpdate is tried again, with the three-second wait only when downloadUrl is
    // empty. After the last attempt, the offer rules run on whatever the manifest holds, including
    // fields from earlier parses.
    if (attempt < kMaxCheckAttempts && manifest.downloadUrl.empty()) {
      std::this_thread::sleep_for(kRetryWait);
    }
  }
  return ShouldOfferUpdate(profile, manifest, options);
}

bool CheckForUpdate(UpdateCheckRequest& request, OptionFlags& options) {
  return CheckForUpdate(request, *GetProductProfile(), GetUpdateManifest(), options);
}

bool ShouldOfferUpdate(const ProductProfile& profile, const UpdateManifest& manifest, OptionFlags& options) {
  // A version starting with "3" is offered at once without setting kOptUpdateToV5; an empty
  // version never matches.
  if (manifest.versionCode.starts_with('3')) return true;
  if (options.Has(kOptFileMissing)) {
    options.Set(kOptUpdateToV5, true);
    return true;
  }
  // This runs before the manual and interval rules, so an installed new-generation suite blocks
  // every path except a "3" version or /filemissing.
  if (IsNewGenerationSuiteInstalled()) {
    Log("V5存在且不是V3包的话，不更新");
    return false;
  }
  if (options.Has(kOptManual)) {
    options.Set(kOptUpdateToV5, true);
    return true;
  }
  // A negative frequency, such as -1, means the default of 3 days.
  if (IsShowTimeReached(manifest.frequency < 0 ? kDefaultShowDays : manifest.frequency, profile)) {
    options.Set(kOptUpdateToV5, true);
    return true;
  }
  Log("未到下次显示时间");
  return false;
}

bool IsShowTimeReached(int days, const ProductProfile& profile) {
  // When no deploy file is configured, it counts as no recorded prompt.
  std::string shown = profile.updateDeployFile.empty()
                          ? std::string()
                          : ini::GetString(profile.updateDeployFile, "update", "showtime", "",
                                           kShowTimeBufferSize);
  if (shown.empty()) {
    Log("读取配置文件为空");
    return true;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // A record that does not read as a time cannot hold the prompt back.
  if (std::sscanf(shown.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6) {
    return true;
  }
  // A result of -1 marks a time that could not be converted, and it is treated like an unreadable
  // record.
  const int64_t then = platform::LocalTimeToEpoch(year, month, day, hour, minute, second);
  if (then == -1) return true;
  const int64_t elapsed = platform::NowEpoch() - then;
  // With 7 days the prompt waits 604800 seconds. With 0 days it is due at once, unless the clock
  // is behind the record and elapsed is negative.
  if (static_cast<int64_t>(days) * kSecondsPerDay <= elapsed) return true;
  Log("未到下次弹出时间");
  return false;
}

bool IsShowTimeReached(int days) { return IsShowTimeReached(days, *GetProductProfile()); }

bool IsNewGenerationSuiteInstalled() {
  auto location = platform::registry::ReadString(platform::registry::Hive::LocalMachine,
                                                 kNewGenerationUninstallKey, "InstallLocation");
  if (!location || location->empty()) return false;
  // The install location is joined to the file names as read, so it must end with a separator;
  // either of the two executables counts.
  return platform::FileExists(platform::ToLocalPath(*location + "ViRozaze.exe")) ||
         platform::FileExists(platform::ToLocalPath(*location + "DoRevide.exe"));
}

}  // namespace update
