#pragma once
// A watch manager started as the hand-off starts it, in a machine root with
// drive C, recording what its signals carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/eventually.h"
#include "webbridge/watch/watch_directory_manager.h"

namespace webbridge::testing {

using platform::testing::Eventually;

// What a signal carried.
using Report = RaisedSignal;

class WatchManagerTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    c_ = root_ + "/drives/c";
    std::filesystem::create_directories(c_);
  }
  void TearDown() override {
    manager_.Stop();
    TempMachineRoot::TearDown();
  }

  // Started the way the hand-off starts it, recording what the signals carry.
  void StartManager() {
    manager_.Start(0);
    for (const wchar_t* e : {L"apk", L"npk", L"ipa", L"pxl"}) manager_.AddFinishedExtension(e);
    for (const wchar_t* e : {L"crdownload", L"partial", L"td"}) manager_.AddPartialExtension(e);
    for (WatchSignal signal : {WatchSignal::kCacheFile, WatchSignal::kRenamed}) {
      manager_.ConnectSlot(signal, [this, signal](const std::string& a, const std::string& b) {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back({signal, a, b});
      });
    }
  }
  void Watch(const std::wstring& path) {
    ASSERT_TRUE(manager_.AddWatchDirectory(path));
    ASSERT_TRUE(Eventually([&] { return manager_.IsWatching(path); }));
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  // A rename that is always reported, after everything done before it; the
  // reports up to it, without those of sentinels and probes.
  std::vector<Report> ReportsUpToSentinel(const std::string& folder) {
    std::string sentinel = folder + "/sentinel" + std::to_string(markers_++) + ".apk";
    Rename(sentinel + ".td", sentinel);
    std::string last = sentinel;
    EXPECT_TRUE(Eventually([&] {
      for (const Report& r : Reports())
        if (r.second == last) return true;
      return false;
    }));
    std::vector<Report> kept;
    for (const Report& r : Reports()) {
      std::string name = std::filesystem::path(r.second).filename().string();
      if (!name.starts_with("sentinel") && !name.starts_with("probe")) kept.push_back(r);
    }
    return kept;
  }
  // A folder made after watching began is watched once a rename in it is
  // reported: probes are renamed until one is.
  void WaitUntilWatched(const std::string& folder) {
    ASSERT_TRUE(Eventually([&] {
      std::string probe = folder + "/probe" + std::to_string(markers_++) + ".apk";
      Rename(probe + ".td", probe);
      for (const Report& r : Reports())
        if (std::filesystem::path(r.second).filename().string().starts_with("probe")) return true;
      return false;
    }));
  }
  static void Touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "package";
  }
  static std::wstring W(const std::string& path) { return std::filesystem::path(path).wstring(); }
  static void Rename(const std::string& from, const std::string& to) {
    Touch(from);
    std::filesystem::rename(from, to);
  }

  std::string c_;
  IWatchDirectoryManager manager_;
  std::mutex mutex_;
  std::vector<Report> reports_;
  int markers_ = 0;
};

}  // namespace webbridge::testing
