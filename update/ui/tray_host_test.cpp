// The tray icon under a real tray host: an X server (Xvfb) with a system tray
// (trayer), and the probe program showing the updater's icon in it.
#include "update/ui/testing/tray_host_fixture.h"

namespace {

using namespace update::testing;

TEST_F(TrayHostTest, IconAppearsComesBackWithANewHostAndGoes) {
  auto host = StartTrayHost();
  ChildProcess probe(TRAY_PROBE, {}, Env());
  ASSERT_TRUE(ProbeSays(probe, "icon: in host"));
  ASSERT_TRUE(Eventually([&] { return ProbeInTrayHost(); }));

  // The host goes: the icon goes with it; a new host gets it back.
  Stop(*host);
  ASSERT_TRUE(ProbeSays(probe, "host: none"));
  EXPECT_FALSE(ProbeInTrayHost());
  host = StartTrayHost();
  ASSERT_TRUE(ProbeSays(probe, "icon: in host"));
  ASSERT_TRUE(Eventually([&] { return ProbeInTrayHost(); }));

  // Removed from another thread of the probe.
  ASSERT_TRUE(probe.WriteLine("remove"));
  ASSERT_TRUE(ProbeSays(probe, "icon: none"));
  ASSERT_TRUE(Eventually([&] { return !ProbeInTrayHost(); }));

  ASSERT_TRUE(probe.WriteLine("quit"));
  EXPECT_EQ(probe.Wait(), 0);
  Stop(*host);
}

}  // namespace
