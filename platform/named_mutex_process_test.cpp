// Named mutexes seen from several processes.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/testing/child_process.h"

namespace platform {
namespace {

using testing::ChildProcess;

// The pid keeps parallel test processes apart, the counter keeps repeated runs
// (--gtest_repeat) of one process apart.
std::string Unique(const std::string& base) {
  // Static, so each call in this process gets a fresh suffix; e.g. Unique("race") in pid 1200
  // yields "race.1200.1", then "race.1200.2".
  static int serial = 0;
  return base + "." + std::to_string(CurrentProcessId()) + "." + std::to_string(++serial);
}

// Reads the helper's answer after it was told to create.
std::string CreateIn(ChildProcess& child) {
  std::string answer;
  // A failed write or read, such as from a helper that exited early, yields "no answer", which no
  // check against "created" or "existed" accepts.
  if (!child.WriteLine("go") || !child.ReadLine(&answer)) return "no answer";
  return answer;
}

TEST(NamedMutex, TwoProcessesRacingToCreateGetExactlyOneCreator) {
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const std::string name = Unique("race") + "." + std::to_string(round);
    ChildProcess a(WIN_MUTEX, {name});
    ChildProcess b(WIN_MUTEX, {name});
    ASSERT_TRUE(a.started() && b.started());
    // Both are released together; each answers once it has created.
    ASSERT_TRUE(a.WriteLine("go"));
    ASSERT_TRUE(b.WriteLine("go"));
    std::string ra, rb;
    ASSERT_TRUE(a.ReadLine(&ra));
    ASSERT_TRUE(b.ReadLine(&rb));
    EXPECT_TRUE((ra == "created" && rb == "existed") || (ra == "existed" && rb == "created"))
        << ra << " / " << rb;
    EXPECT_TRUE(NamedMutex::Exists(name));
    // Closing input lets each helper end normally; once both have exited with 0, nobody holds the
    // name, so Exists must turn false.
    a.CloseInput();
    b.CloseInput();
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    EXPECT_FALSE(NamedMutex::Exists(name));
  }
}

TEST(NamedMutex, NameIsFreedWhenTheHolderIsKilled) {
  const std::string name = Unique("killed");
  ChildProcess holder(WIN_MUTEX, {name});
  ASSERT_EQ(CreateIn(holder), "created");
  EXPECT_TRUE(NamedMutex::Exists(name));

  // A kill gives the helper no chance to clean up; the name must still vanish, and a fresh Create
  // here must report it free.
  holder.Terminate();
  EXPECT_EQ(holder.Wait(), ChildProcess::kTerminatedExitCode);
  EXPECT_FALSE(NamedMutex::Exists(name));
  bool existed = true;
  EXPECT_NE(NamedMutex::Create(name, false, &existed), nullptr);
  EXPECT_FALSE(existed);
}

TEST(NamedMutex, OwnerProcessIdIsTheCreatorsPid) {
  // A short name and a 300-character one, so a long name is checked as well as a short one.
  for (const std::string& base : {std::string("owner"), std::string(300, 'O')}) {
    const std::string name = Unique(base);
    SCOPED_TRACE(name.size());
    EXPECT_EQ(NamedMutex::OwnerProcessId(name), std::nullopt);
    ChildProcess holder(WIN_MUTEX, {name});
    ASSERT_EQ(CreateIn(holder), "created");
    auto opened = NamedMutex::Open(name);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(NamedMutex::OwnerProcessId(name), holder.pid()) << "an opener is not the owner";
    opened.reset();  // on Windows an open handle would keep the name

    holder.CloseInput();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(NamedMutex::OwnerProcessId(name), std::nullopt);
    bool existed = true;
    // After the helper's exit the name is free again, and taking it makes this test process the
    // owner.
    auto mine = NamedMutex::Create(name, false, &existed);
    ASSERT_NE(mine, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(NamedMutex::OwnerProcessId(name), CurrentProcessId());
  }
}

TEST(NamedMutex, ChildProcessesDoNotKeepTheCreatorsName) {
  const std::string name = Unique("inherit");
  bool existed = true;
  auto mine = NamedMutex::Create(name, false, &existed);
  ASSERT_NE(mine, nullptr);
  // Started while this process holds the name and still running after the reset; the name must
  // vanish anyway, so the child keeps nothing alive.
  ChildProcess child(WIN_MUTEX, {Unique("unrelated")});  // alive while we let go
  ASSERT_TRUE(child.started());
  mine.reset();
  EXPECT_FALSE(NamedMutex::Exists(name));
}

TEST(NamedMutex, MachineRootsDoNotSeeEachOthersNames) {
  const std::string name = Unique("rooted");
  const std::string rootA = "LUMITRACK_SYSROOT=" + testing::OtherMachineRoot("a");
  const std::string rootB = "LUMITRACK_SYSROOT=" + testing::OtherMachineRoot("b");
  ChildProcess inA(WIN_MUTEX, {name}, {rootA});
  ASSERT_EQ(CreateIn(inA), "created");

  ChildProcess inB(WIN_MUTEX, {name}, {rootB});
  // Each root is its own scope, so the same name is free in root B although root A's helper holds
  // it.
  EXPECT_EQ(CreateIn(inB), "created");
  EXPECT_FALSE(NamedMutex::Exists(name)) << "the test's own root is a third one";
  // A second helper in root A sees the first one's name, since inA is still alive.
  ChildProcess againInA(WIN_MUTEX, {name}, {rootA});
  EXPECT_EQ(CreateIn(againInA), "existed");
}

}  // namespace
}  // namespace platform
