#pragma once
// A real tray host for tests: an X server (Xvfb) with a system tray (trayer),
// and a look at the X window tree for the icons docked in it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"

namespace update::testing {

namespace fs = std::filesystem;
using platform::testing::ChildProcess;
using platform::testing::Eventually;

inline std::string Which(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');)
    if (!dir.empty() && fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
  return {};
}

// Ends a peer politely, so the X server takes its lock and socket files away.
inline void Stop(ChildProcess& peer) {
  peer.Kill(SIGTERM);
  peer.Wait();
}

class TrayHostTest : public ::testing::Test {
 public:
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "trayer", "xwininfo"})
      ASSERT_FALSE(Which(tool).empty()) << tool << " is missing: run ./run deps (xvfb, trayer, x11-utils)";
    server_ = std::make_unique<ChildProcess>(
        Which("Xvfb"), std::vector<std::string>{"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    std::string number;
    ASSERT_TRUE(server_->ReadLine(&number)) << "Xvfb did not start";
    display_ = "DISPLAY=:" + number;
  }
  void TearDown() override {
    if (server_) Stop(*server_);
  }

  std::unique_ptr<ChildProcess> StartTrayHost() {
    return std::make_unique<ChildProcess>(Which("trayer"), std::vector<std::string>{}, Env());
  }

  std::vector<std::string> Env() const {
    // The X11 tray, not a desktop bus one.
    return {display_, "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  }

  // Whether a window of `program` sits inside the tray host's panel, as the
  // X server's window tree shows it.
  bool InTrayHost(const std::string& program) {
    ChildProcess tree(Which("xwininfo"), {"-root", "-tree"}, Env());
    std::vector<std::string> lines;
    for (std::string line; tree.ReadLine(&line);) lines.push_back(line);
    tree.Wait();
    auto indent = [](const std::string& l) { return l.find_first_not_of(' '); };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("(\"panel\" \"trayer\")") == std::string::npos) continue;
      for (std::size_t j = i + 1; j < lines.size() && indent(lines[j]) > indent(lines[i]); ++j)
        if (lines[j].find("(\"" + program + "\" \"" + program + "\")") != std::string::npos) return true;
    }
    return false;
  }

  // Reads the probe's report lines until `wanted` came.
  static bool ProbeSays(ChildProcess& probe, const std::string& wanted) {
    for (std::string line; probe.ReadLine(&line);)
      if (line == wanted) return true;
    return false;
  }

  bool ProbeInTrayHost() { return InTrayHost("tray_probe"); }

 protected:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

}  // namespace update::testing
