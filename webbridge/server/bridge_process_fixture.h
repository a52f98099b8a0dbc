#pragma once
// The real bridge program on top of a machine-root fixture: started in the
// root (where a main program it starts records) and answering on its port;
// gone again before the next test takes the ports.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/process.h"
#include "platform/testing/eventually.h"
#include "webbridge/server/jsonp_test_support.h"

namespace webbridge::testing {

template <class RootFixture>
class BridgeProcessFixture : public RootFixture {
 protected:
  void TearDown() override {
    if (bridge_ && bridge_->ExitCode() == platform::kStillActive) bridge_->Terminate(0);
    if (bridge_) {
      EXPECT_TRUE(bridge_->Wait(10000));
    }
    RootFixture::TearDown();
  }

  void StartBridge(uint16_t port) {
    std::string error;
    bridge_ = platform::StartProcess(WEBBRIDGE_EXE, "", this->root_, platform::ShowWindow::Hidden, &error);
    ASSERT_NE(bridge_, nullptr) << error;
    ASSERT_TRUE(platform::testing::Eventually([&] { return Get(port, "/").starts_with("HTTP/1.1 200 OK"); }))
        << "bridge not listening on " << port;
  }

  std::unique_ptr<platform::Process> bridge_;
};

}  // namespace webbridge::testing
