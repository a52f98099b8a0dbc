/*
 * Creates the application once per suite. For each test it makes a temporary folder and a shown
 * window holding a static with id IDC_CHANGE_LOG at {10,20,400,300}, which
 * CHtmlCtrl::CreateFromStatic replaces.
 */
#pragma once
// A window with the change-log placeholder, and a private folder for pages.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"
#include "update/ui/html_ctrl.h"

namespace update::testing {

class ChangeLogView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::testing::EnsureApplication(); }

  void SetUp() override {
    // An empty path means the folder was not made, and dir_ would then be meaningless.
    ASSERT_FALSE(folder_.path().empty());
    window_.AddStatic(IDC_CHANGE_LOG, {10, 20, 400, 300}, L"placeholder");
    window_.Show(true);
  }

  platform::testing::TempFolder folder_{"lt_changelog"};
  // Declared after folder_, because members are built in declaration order.
  const std::filesystem::path dir_ = folder_.path();
  platform::StaticControlWindow window_{500, 400};
};

}  // namespace update::testing
