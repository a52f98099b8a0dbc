/*
 * Tests NamedMutex against names a backend might mangle: namespace-like prefixes, backslashes,
 * non-ASCII text and lengths of a few hundred bytes. Each case probes Exists, Open and
 * OwnerProcessId before and after creating, then drops the creator and checks that the name and
 * its owner vanish with it (on Windows only once the last handle closes).
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/process.h"

namespace platform {
namespace {

// The pid keeps parallel test processes apart, the counter keeps repeated runs
// (--gtest_repeat) of one process apart.
std::string Unique(const std::string& base) {
  // Counts calls across the process, so two calls with one base differ: in process 4242, two calls
  // of Unique("plain") give "plain.4242.1" and then "plain.4242.2".
  static int serial = 0;
  return base + "." + std::to_string(CurrentProcessId()) + "." + std::to_string(++serial);
}

TEST(NamedMutex, CreateOpenAndExistsFollowTheCreatorsLifetime) {
  const std::string cases[] = {
      Unique("plain"),
      Unique("Global\\TZB9EA8B_69BF"),
      Unique("Local\\back\\slashes"),
      Unique("互斥量名称"),
      Unique(std::string(300, 'L')),  // longer than an abstract address
  };
  for (const auto& name : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(NamedMutex::Exists(name));
    EXPECT_EQ(NamedMutex::Open(name), nullptr);

    // Starts true so the test shows that Create writes false for a new name.
    bool existed = true;
    auto creator = NamedMutex::Create(name, true, &existed);
    ASSERT_NE(creator, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(creator->holdsName());
    EXPECT_TRUE(NamedMutex::Exists(name));
    EXPECT_NE(NamedMutex::Open(name), nullptr);
    EXPECT_EQ(NamedMutex::OwnerProcessId(name), CurrentProcessId());

    auto second = NamedMutex::Create(name, false, &existed);
    ASSERT_NE(second, nullptr) << "an existing name still answers a handle";
    EXPECT_TRUE(existed);
    EXPECT_FALSE(second->holdsName());

    // The second Create found the name and asked for no ownership, so the published owner is still
    // the creator's process.
    EXPECT_EQ(NamedMutex::OwnerProcessId(name), CurrentProcessId()) << "an opener is not the owner";

    creator.reset();
#ifdef _WIN32
    EXPECT_TRUE(NamedMutex::Exists(name)) << "every open handle keeps the name";
    EXPECT_EQ(NamedMutex::OwnerProcessId(name), std::nullopt) << "its creator has let go";
    second.reset();
#endif
    EXPECT_FALSE(NamedMutex::Exists(name)) << "only the creator keeps the name";
    EXPECT_EQ(NamedMutex::OwnerProcessId(name), std::nullopt);
    EXPECT_EQ(NamedMutex::Open(name), nullptr);
  }
}

TEST(NamedMutex, LongNamesThatDifferOnlyAtTheEndStayDistinct) {
  // Each call takes its own serial, so the two names also differ in their counter digits, and both
  // run past 200 characters.
  std::string a = Unique(std::string(200, 'x')) + "a";
  std::string b = Unique(std::string(200, 'x')) + "b";
  bool existed = true;
  auto ma = NamedMutex::Create(a, false, &existed);
  ASSERT_NE(ma, nullptr);
  EXPECT_FALSE(existed);
  auto mb = NamedMutex::Create(b, false, &existed);
  ASSERT_NE(mb, nullptr);
  EXPECT_FALSE(existed);
}

}  // namespace
}  // namespace platform
