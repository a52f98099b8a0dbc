/*
 * The server runs as a child process started on port 0, and its first output line supplies the
 * host:port that every URL helper builds on. A server whose first line does not match the expected
 * text counts as not running. RunServerCommand runs one-shot subcommands such as publish. The
 * fixtures derive from TempMachineRoot, and UpdateCheckTest's Publish writes a release folder
 * under root_ and publishes it to root_/server.
 */
#pragma once
// Shared by the update-check, feedback and statistics tests: the reference
// update server as a real process on a free loopback port, the log lines the
// updater writes, and the fixtures of the check and feedback cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/path_rules.h"
#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/child_process.h"
#include "update/base/testing/log_capture.h"
#include "update/check/feedback.h"
#include "update/check/update_check.h"

namespace update::testing {

namespace fs = std::filesystem;

// Runs update-server with `args`; its exit code, standard output in *out.
inline int RunServerCommand(const std::vector<std::string>& args, std::string* out = nullptr) {
  platform::testing::ChildProcess child(UPDATE_SERVER, args);
  std::string line, all;
  while (child.ReadLine(&line)) all += line + "\n";
  if (out) *out = all;
  return child.Wait();
}

class ReferenceServer {
 public:
  explicit ReferenceServer(fs::path root, std::vector<std::string> extra = {}) : root_(std::move(root)) {
    fs::create_directories(root_);
    // Port 0 lets the system pick a free port; the one chosen is learned from the server's first
    // line.
    std::vector<std::string> args = {"serve", "--root", platform::PathText(root_), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    child_ = std::make_unique<platform::testing::ChildProcess>(UPDATE_SERVER, args);
    std::string line;
    const std::string prefix = "update-server listening on http://";
    if (child_->ReadLine(&line) && line.starts_with(prefix)) hostPort_ = line.substr(prefix.size());
  }
  ~ReferenceServer() { Stop(); }

  bool running() const { return !hostPort_.empty(); }
  const std::string& hostPort() const { return hostPort_; }
  std::string url() const { return "http://" + hostPort_; }
  std::string checkUrl() const { return url() + "/upgrade/controller.ashx?action=checkupdate"; }
  const fs::path& root() const { return root_; }

  std::map<std::string, long> Counters() const {
    std::map<std::string, long> out;
    // The counters endpoint answers with name=value lines; lines without '=' are skipped, and
    // std::stol throws on a value that is not a number.
    std::istringstream in(platform::HttpGetText(url() + "/_counters"));
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = std::stol(line.substr(eq + 1));
    }
    return out;
  }

  void Stop() {
    if (child_) {
      // The stop request comes before Wait; after reset, the destructor's second call to Stop
      // finds child_ null and does nothing.
      child_->RequestStop();
      child_->Wait();
      child_.reset();
    }
  }

 private:
  fs::path root_;
  std::unique_ptr<platform::testing::ChildProcess> child_;
  std::string hostPort_;
};

// host:port where a server listened a moment ago and nothing listens now.
inline std::string UnreachableHostPort(const fs::path& scratch) {
  // gone's destructor stops the server as the function returns, leaving the returned port without
  // a listener.
  ReferenceServer gone(scratch);
  EXPECT_TRUE(gone.running());
  return gone.hostPort();
}

inline UpdateCheckRequest BaseRequest() {
  UpdateCheckRequest r;
  r.client = "3.0.0.0";
  r.os = "win7";
  r.x86 = "1";
  r.downType = "0";
  r.pcsuitelang = "ZH-CN";
  r.clienttype = "3.x";
  r.productid = "1";
  // The check code is computed last, after every field is set; a test that changes a field
  // afterwards needs a new UpdateCheckCode.
  r.checkcode = UpdateCheckCode(r);
  return r;
}

inline size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

class UpdateCheckTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    profile_.langType = "ZH-CN";  // edition 1 by default
  }

  // Publishes a release of edition 1 made from a small folder.
  void Publish(const std::string& version, std::vector<std::string> extra = {}) {
    const std::string folder = root_ + "/release-" + version;
    // One file in a subfolder and one of 2000 bytes give the published release nested paths and
    // some size.
    WriteFileText(folder + "/Setup.exe", "setup of " + version);
    WriteFileText(folder + "/bin/readme.txt", std::string(2000, 'x'));
    std::vector<std::string> args = {"publish", "--root", root_ + "/server",
                                     "--edition", "1", "--version", version, "--from-folder", folder};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out;
    // An ASSERT in this void helper returns only from Publish; the calling test goes on unless it
    // checks for a fatal failure.
    ASSERT_EQ(RunServerCommand(args, &out), 0) << out;
  }

  ProductProfile profile_;
  UpdateManifest manifest_;
  OptionFlags options_;
};

class FeedbackTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    WriteRootFile("machine.ini",
                  "[System]\nWindowsVersion=6.1\nServicePack=Service Pack 1\n"
                  "[Network]\nAdapters=00-1a-2B-3c-4D-5e, AA:BB:CC:DD:EE:0F\n");
    profile_.langType = "ZH-CN";  // edition 1 by default
    manifest_.versionCode = "3.1.0.0";
  }
  ProductProfile profile_;
  UpdateManifest manifest_;
};

}  // namespace update::testing
