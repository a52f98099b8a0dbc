#pragma once
// Reports of an update's outcome to the edition's server: one form POST per
// report, with the machine's adapter addresses and the command line in the
// info text and a check code the server verifies.
#include <string>
#include <vector>

#include "update/check/update_manifest.h"
#include "update/profile/product_profile.h"

namespace update {

struct FeedbackReport {
  std::string code;  // "0" success, "1" any failure
  std::string msg;
  std::string info;
  size_t infolength = 0;
  std::string client;
  std::string os;
  std::string x86;
  std::string Pcsuitelang;
  std::string Clienttype;  // always empty
  std::string checkcode;
};

inline constexpr char kFeedbackPath[] = "/upgrade/controller.ashx?action=feedback";
inline constexpr char kFeedbackAgent[] = "your app agent name";

// MD5 over code, msg, os, x86, client, Clienttype and the shared secret.
std::string FeedbackCheckCode(const FeedbackReport& report);

// The form body, values inserted as they are.
std::string FeedbackBody(const FeedbackReport& report);

// The report for (code, msg, info) with every machine fact filled in.
FeedbackReport BuildFeedbackReport(const ProductProfile& profile, const UpdateManifest& manifest,
                                   const std::string& code, const std::string& msg,
                                   const std::string& info, const std::string& commandLine);

// Builds, logs and posts the report; always 1 (a lost report never stops the flow).
int SendFeedback(const ProductProfile& profile, const UpdateManifest& manifest,
                 const std::string& code, const std::string& msg, const std::string& info);
int SendFeedback(const std::string& code, const std::string& msg, const std::string& info);

// 1 when the server answered 200 (its answer goes to standard output), else 0.
// `host` is "host[:port]" of an http server or "https://host[:port]".
int PostForm(const std::string& host, const std::string& path, const std::string& body);

// "XXXX-XXXX-XXXX" per adapter, printing the adapter-status lines.
std::vector<std::string> GetAdapterAddresses();

}  // namespace update
