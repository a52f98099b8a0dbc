/*
 * Runs the update server binary as a child process for tests. RunServer runs one command to
 * completion and returns its output and exit code. UpdateServerTest builds a release folder in a
 * temporary directory, publishes it with the publish command and starts serve on a system-chosen
 * port, stopping that server in TearDown. A test publishes before it serves, since serve answers
 * from what is published. CheckPath and ElementText build the check request and read fields out of
 * the manifest answer.
 */
#pragma once
// The reference server's test fixture: a release folder to publish, the
// server run as a process, and the updater's check request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/md5.h"
#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "platform/testing/http_test_client.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_folder.h"

namespace update_server::testing {

namespace fs = std::filesystem;
using platform::testing::HttpAnswer;
using platform::testing::HttpTestClient;
using platform::testing::ReadFile;
using platform::testing::WriteFile;

// Collects every standard output line until the child closes it, then waits for the exit code.
// errors decides whether standard error stays the test's own or is merged into out, which tests
// use to search for refusal messages.
inline int RunServer(const std::vector<std::string>& args, std::string* out = nullptr,
                     platform::testing::ChildProcess::Errors errors = platform::testing::ChildProcess::Errors::kInherited) {
  platform::testing::ChildProcess child(UPDATE_SERVER, args, {}, errors);
  std::string line, all;
  while (child.ReadLine(&line)) all += line + "\n";
  if (out) *out = all;
  return child.Wait();
}

class UpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    root_ = dir_ / "root";
    WriteFile(dir_ / "release/Setup.exe", std::string(100000, 's'));
    WriteFile(dir_ / "release/data/lang.txt", "zh-CN");
  }
  void TearDown() override {
    if (server_) {
      server_->RequestStop();
      server_->Wait();
    }
  }
  // With no extra arguments, the release folder made in SetUp is published.
  int Publish(const std::string& edition, const std::string& version, std::vector<std::string> extra = {},
              std::string* out = nullptr) {
    std::vector<std::string> args = {"publish", "--root", root_.string(), "--edition", edition,
                                     "--version", version};
    if (extra.empty()) extra = {"--from-folder", (dir_ / "release").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunServer(args, out);
  }
  // Starts `serve` and returns a client for it.
  std::unique_ptr<HttpTestClient> Serve(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"serve", "--root", root_.string(), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<platform::testing::ChildProcess>(UPDATE_SERVER, args);
    std::string line;
    const std::string prefix = "update-server listening on http://";
    // The first output line gives host:port. The result is nullptr when serve exits or prints
    // anything else first.
    if (!server_->ReadLine(&line) || !line.starts_with(prefix)) return nullptr;
    return std::make_unique<HttpTestClient>(line.substr(prefix.size()));
  }
  // The checkcode is the MD5 of client, os, x86, language, client type, productid and DownType, in
  // this order, plus a fixed suffix. goodCode false changes only the first hex digit, to '1' if it
  // was '0' and to '0' otherwise, so the code always differs.
  static std::string CheckPath(const std::string& client, const std::string& productid, bool goodCode = true) {
    std::string code = Md5Hex(client + "win71ZH-CN3.x" + productid + "0" + "5678#ZXCV");
    if (!goodCode) code[0] = code[0] == '0' ? '1' : '0';
    return "/upgrade/controller.ashx?action=checkupdate&client=" + client +
           "&os=win7&x86=1&DownType=0&pcsuitelang=ZH-CN&clienttype=3.x&productid=" + productid +
           "&checkcode=" + code;
  }

  platform::testing::TempFolder temp_{"lt-server"};
  fs::path dir_, root_;
  std::unique_ptr<platform::testing::ChildProcess> server_;
};

// Parses "<Name>value</Name>" out of a manifest.
inline std::string ElementText(const std::string& xml, const std::string& name) {
  const size_t open = xml.find("<" + name + ">");
  if (open == std::string::npos) return {};
  // Skips the '<', the name and the '>', so "Size" starts 6 characters after the match. Only the
  // first element of that name is read. A missing closing tag makes find return npos, so
  // everything after the opening tag is returned.
  const size_t start = open + name.size() + 2;
  return xml.substr(start, xml.find("</" + name + ">", start) - start);
}

}  // namespace update_server::testing
