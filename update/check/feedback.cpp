#include "update/check/feedback.h"

#include <cstdio>

#include "base/codepage.h"
#include "base/md5.h"
#include "platform/command_line.h"
#include "platform/http_client.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "update/base/update_log.h"
#include "update/check/check_codes.h"

namespace update {
namespace {

constexpr size_t kMaxErrorText = 200;
constexpr char kUpdaterFileName[] = "update.exe";

std::string OsText() {
  platform::OsVersion version;
  if (!platform::QueryOsVersion(&version)) return {};
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "  " +
         version.servicePack;
}

std::string FormatAddress(const platform::HardwareAddress& a) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X-%02X%02X-%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

}  // namespace

std::string FeedbackCheckCode(const FeedbackReport& r) {
  std::string joined =
      r.code + r.msg + r.os + r.x86 + r.client + r.Clienttype + std::string(kFeedbackCheckSecret);
  return Md5Hex(codepage::AcpToUtf8(joined));
}

std::string FeedbackBody(const FeedbackReport& r) {
  return "code=" + r.code + "&msg=" + r.msg + "&info=" + r.info +
         "&infolength=" + std::to_string(r.infolength) + "&client=" + r.client + "&os=" + r.os +
         "&x86=" + r.x86 + "&Pcsuitelang=" + r.Pcsuitelang + "&Clienttype=" + r.Clienttype +
         "&checkcode=" + r.checkcode;
}

FeedbackReport BuildFeedbackReport(const ProductProfile& profile, const UpdateManifest& manifest,
                                   const std::string& code, const std::string& msg,
                                   const std::string& info, const std::string& commandLine) {
  FeedbackReport r;
  r.code = code;
  r.msg = msg;
  r.info = info + "|mac:";
  for (const std::string& address : GetAdapterAddresses()) r.info += "   " + address;
  // The command line comes from the layer in UTF-8; the report is in the code page.
  r.info += "|" + codepage::Utf8ToAcp(commandLine);
  // The length of info as it travels (UTF-8), so that a server can find
  // where it ends; counted in the code page, a folder named in Chinese made
  // the report unreadable.
  r.infolength = codepage::AcpToUtf8(r.info).size();
  r.client = std::string(profile.edition->clientType) + "|" +
             GetFileVersionText(GetAppDir() + profile.edition->launcherExe) + "|" +
             manifest.versionCode + "|" + GetFileVersionText(GetAppDir() + kUpdaterFileName);
  r.os = OsText();
  r.x86 = platform::registry::IsWow64() ? "0" : "1";
  r.Pcsuitelang = profile.langType;
  r.checkcode = FeedbackCheckCode(r);
  return r;
}

int SendFeedback(const ProductProfile& profile, const UpdateManifest& manifest,
                 const std::string& code, const std::string& msg, const std::string& info) {
  FeedbackReport report = BuildFeedbackReport(
      profile, manifest, code, msg, info, platform::JoinCommandLine(platform::ProcessArguments()));
  std::string body = FeedbackBody(report);
  LogAcp("发送反馈，内容：", body);
  PostForm(profile.serverHost, kFeedbackPath, codepage::AcpToUtf8(body));
  return 1;
}

int SendFeedback(const std::string& code, const std::string& msg, const std::string& info) {
  return SendFeedback(*GetProductProfile(), GetUpdateManifest(), code, msg, info);
}

int PostForm(const std::string& host, const std::string& path, const std::string& body) {
  // An edition without a feedback server has nowhere to post to.
  if (host.empty()) return 0;
  // A bare host is an http server's; an https server comes with its scheme.
  const std::string server = host.find("://") == std::string::npos ? "http://" + host : host;
  platform::HttpPostResult result = platform::HttpPostForm(server + path, body, kFeedbackAgent);
  if (!result.transferred) {
    std::printf("%s\n", result.error.substr(0, kMaxErrorText).c_str());
    std::fflush(stdout);
    return 0;
  }
  if (result.status != 200) return 0;
  std::printf("%s\n", result.body.c_str());
  std::fflush(stdout);
  return 1;
}

std::vector<std::string> GetAdapterAddresses() {
  std::vector<platform::HardwareAddress> adapters;
  const bool listed = platform::ListAdapterAddresses(&adapters);
  std::vector<std::string> out;
  // The adapter-status return codes, as the system's adapter query prints them.
  std::printf("The NCBENUM return code is:    0x%x \n", listed ? 0u : 1u);
  for (const auto& adapter : adapters) {
    std::printf("The NCBRESET return code is:0x%x \n", 0u);
    std::printf("The NCBASTAT return code is: 0x%x \n", 0u);
    out.push_back(FormatAddress(adapter));
  }
  std::fflush(stdout);
  return out;
}

}  // namespace update
