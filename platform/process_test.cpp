/*
 * Tests the process layer by starting helper programs (PROC_CHILD, PROC_ECHO) and checking what
 * comes back: exit codes, piped streams, environment overrides, exact arguments, failed starts,
 * the process list, and ending processes by handle, by id and by image name. The echo helper
 * records the arguments it received in its work folder, and EchoedArgs reads them back, so each
 * test that checks arguments gives it a fresh TempFolder. On non-Windows systems, ZombieChildren
 * scans /proc to show that started and dropped children get reaped.
 */
#include "platform/testing/eventually.h"
#include "platform/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/text/ascii.h"
#include "platform/command_line.h"
#include "platform/testing/environment.h"
#include "platform/testing/files.h"
#include "platform/testing/proc_echo_record.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

using platform::testing::Eventually;
using platform::testing::ReadFile;
using platform::testing::TempFolder;

namespace fs = std::filesystem;

// The arguments proc_echo recorded in `dir`, argv[0] first, once there are any.
std::vector<std::string> EchoedArgs(const fs::path& dir) { return testing::RecordedStart(dir, 10000); }

// What a process ended by image name exits with: killed by a signal here,
// "taskkill /f"'s 1 on Windows.
#ifdef _WIN32
constexpr uint32_t kEndedByNameExitCode = 1;
#else
// The shell's convention of 128 plus the signal number, here signal 9, for a process killed by a
// signal.
constexpr uint32_t kEndedByNameExitCode = 128 + 9;

// Children of this process that have ended but were never collected.
int ZombieChildren() {
  int zombies = 0;
  const std::string self = std::to_string(CurrentProcessId());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // The state and parent pid are read from the text after the last ')', because the command name
    // in parentheses may itself hold spaces or ')'; for "1234 (a b) Z 999 ..." this gives state
    // "Z" and ppid "999".
    std::string stat = ReadFile(entry.path() / "stat");
    size_t paren = stat.rfind(')');
    // Text without a ')' is skipped, so /proc entries that are not processes are not counted.
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state == "Z") ++zombies;
  }
  return zombies;
}
#endif

// Joins the argument vector into one command line, the form StartProcess takes; a failed start is
// reported with its error text but still returns null, so the caller's ASSERT ends the test.
std::unique_ptr<Process> Start(const std::string& exe, const std::vector<std::string>& args,
                               const std::string& dir = "") {
  std::string error;
  auto p = StartProcess(exe, JoinCommandLine(args), dir, ShowWindow::Hidden, &error);
  EXPECT_TRUE(p) << error;
  return p;
}

TEST(Process, ReportsStillActiveUntilItEnds) {
  auto p = Start(PROC_CHILD, {"sleep", "400", "7"});
  ASSERT_TRUE(p);
  // Wait(0) only polls, and Wait(50) times out, while the child sleeps its 400 ms.
  EXPECT_FALSE(p->Wait(0));
  EXPECT_FALSE(p->Wait(50));
  // A running process reports kStillActive rather than a real exit code.
  EXPECT_EQ(p->ExitCode(), kStillActive);
  EXPECT_TRUE(p->Wait(kInfinite));
  EXPECT_EQ(p->ExitCode(), 7u);
  // Terminate on a process that has already ended returns false and leaves the recorded exit code,
  // 7, in place.
  EXPECT_FALSE(p->Terminate(1)) << "an ended process cannot be terminated";
  EXPECT_EQ(p->ExitCode(), 7u);
}

TEST(Process, PipedStreamsAndEnvironmentReachTheProgram) {
  // Runs once with the error stream kept apart and once merged into the output. In the merged run,
  // the helper's "to stderr" line comes before the echoed input.
  for (bool errorsToOutput : {false, true}) {
    StartOptions options;
    // The helper prefixes each input line with the value of the variable named in its argument, so
    // "ours:" in the output proves the override reached it.
    options.environment = {"LT_ECHO_PREFIX=ours:", "LT_ECHO_EXTRA=1"};
    options.pipeStandardStreams = true;
    options.errorsToOutput = errorsToOutput;
    std::string error;
    auto p = StartProcess(PROC_CHILD, JoinCommandLine({"echo", "LT_ECHO_PREFIX"}), "", ShowWindow::Hidden, options,
                          &error);
    ASSERT_TRUE(p) << error;
    ASSERT_TRUE(p->WriteInput("one\ntwo words\n"));
    p->CloseInput();
    EXPECT_FALSE(p->WriteInput("late\n")) << "a closed input takes nothing";
    std::string output;
    char buffer[256];
    // Reads until ReadOutput returns 0 or less, which happens once the child closes its output;
    // each read waits at most 10 s.
    for (int n; (n = p->ReadOutput(buffer, sizeof buffer, 10000)) > 0;) output.append(buffer, static_cast<size_t>(n));
    const std::string echoed = "ours:one\nours:two words\n";
    EXPECT_EQ(output, errorsToOutput ? "to stderr\n" + echoed : echoed);
    ASSERT_TRUE(p->Wait(10000));
    EXPECT_EQ(p->ExitCode(), 2u);
  }
}

TEST(Process, AnOverrideWithoutAValueLeavesOurEnvironmentWhole) {
  platform::testing::ScopedEnvironment inherited("LT_ECHO_INHERITED", "kept:");
  StartOptions options;
  // An entry without '=' is not taken as an override, so the inherited LT_ECHO_INHERITED still
  // reaches the child and the output is "kept:x\n".
  options.environment = {"LT_NOT_AN_ENTRY"};
  options.pipeStandardStreams = true;
  auto p = StartProcess(PROC_CHILD, JoinCommandLine({"echo", "LT_ECHO_INHERITED"}), "", ShowWindow::Hidden, options);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->WriteInput("x\n"));
  p->CloseInput();
  std::string output;
  char buffer[256];
  for (int n; (n = p->ReadOutput(buffer, sizeof buffer, 10000)) > 0;) output.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(output, "kept:x\n");
  EXPECT_TRUE(p->Wait(10000));
}

TEST(Process, OutputThatDoesNotComeTimesOutAndAnUnpipedProcessHasNone) {
  StartOptions options;
  options.pipeStandardStreams = true;
  auto piped = StartProcess(PROC_CHILD, JoinCommandLine({"echo", "X"}), "", ShowWindow::Hidden, options);
  ASSERT_TRUE(piped);
  char buffer[16];
  // kNoOutputYet tells a timeout apart from the end of the stream, which is 0.
  EXPECT_EQ(piped->ReadOutput(buffer, sizeof buffer, 50), Process::kNoOutputYet);
  piped->Terminate(3);
  EXPECT_EQ(piped->ReadOutput(buffer, sizeof buffer, 10000), 0) << "its end closes the output";

  auto plain = Start(PROC_CHILD, {"exit", "0"});
  ASSERT_TRUE(plain);
  // A process started without pipes has no output to read and takes no input.
  EXPECT_EQ(plain->ReadOutput(buffer, sizeof buffer, 50), 0);
  EXPECT_FALSE(plain->WriteInput("x"));
}

TEST(Process, PassesExitCodesThrough) {
  // 255 is the largest value a POSIX exit status carries, so the loop covers both ends of the
  // range.
  for (uint32_t code : {0u, 1u, 42u, 255u}) {
    auto p = Start(PROC_CHILD, {"exit", std::to_string(code)});
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Wait(10000));
    EXPECT_EQ(p->ExitCode(), code);
  }
}

TEST(Process, ArgumentsArriveExactlyAndNothingIsInterpreted) {
  TempFolder dir("pproc");
  // Shell metacharacters, an empty argument, an embedded quote, a trailing backslash, a UNC path
  // and non-ASCII text. If a shell interpreted any of them, the touch commands would create files
  // in the work folder.
  const std::vector<std::string> args = {
      "plain", "with space", "", R"(quote " inside)", R"(C:\Program Files\)", R"(\\server\share)",
      "中文 路径", "a&b", "a|b", "a;b", "$(touch injected)", "`touch injected2`", "*", "$HOME",
      "FromWeb&msg=1"};
  auto p = Start(PROC_ECHO, args, dir.text());
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Wait(10000));
  ASSERT_EQ(p->ExitCode(), 0u);

  // argv[0] is PROC_ECHO as it was given, followed by every argument unchanged.
  std::vector<std::string> expected = {PROC_ECHO};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(EchoedArgs(dir.path()), expected);  // written to the work folder we named
  EXPECT_FALSE(fs::exists(dir / "injected"));
  EXPECT_FALSE(fs::exists(dir / "injected2"));
}

TEST(Process, SplitsWindowsCommandTextAndResolvesRelativeProgramsAgainstOurFolder) {
  TempFolder dir("pproc");
  const std::string relative = fs::relative(PROC_ECHO).string();
  ASSERT_FALSE(fs::path(relative).is_absolute());
  std::string error;
  // Windows command text is split the Windows way: /LangType="zh-CN" arrives as /LangType=zh-CN,
  // and the quoted space in /dir stays inside one argument.
  auto p = StartProcess(relative, R"( /ltsilent /LangType="zh-CN" /dir="C:\Zu ZE Zivud")",
                        dir.text(), ShowWindow::Normal, &error);
  ASSERT_TRUE(p) << error;
  ASSERT_TRUE(p->Wait(10000));
  EXPECT_EQ(EchoedArgs(dir.path()),
            (std::vector<std::string>{relative, "/ltsilent", "/LangType=zh-CN", R"(/dir=C:\Zu ZE Zivud)"}));
}

TEST(Process, StartFailsCleanly) {
  TempFolder dir("pproc");
  { std::ofstream(dir / "notes.txt") << "text"; }
  { std::ofstream(dir / "garbage.exe") << "not a program"; }
  // Gives garbage.exe the execute bit, so its start fails because of its format and not because of
  // its permissions.
  fs::permissions(dir / "garbage.exe", fs::perms::owner_exec, fs::perm_options::add);

  struct Case {
    std::string exe, workDir;
  };
  const Case cases[] = {
      {dir / "missing.exe", ""},
      {dir / "notes.txt", ""},    // not executable
      {dir / "garbage.exe", ""},  // executable bit, but no program format
      {dir.text(), ""},  // a folder
      {PROC_ECHO, dir / "no-such-folder"},
  };
  // Each case must give a null Process together with a non-empty error text.
  for (const Case& c : cases) {
    std::string error;
    auto p = StartProcess(c.exe, "x", c.workDir, ShowWindow::Hidden, &error);
    EXPECT_FALSE(p) << c.exe;
    EXPECT_FALSE(error.empty()) << c.exe;
  }
#ifndef _WIN32
  // A failed start must not leave an uncollected child behind.
  EXPECT_EQ(ZombieChildren(), 0);
#endif
}

// A program checked through its open file is started from that file: what
// is put at its name after the check does not run. Windows refuses the swap
// while the file is open; Linux allows it, and the checked program runs.
TEST(Process, AProgramStartedFromItsCheckedFileIsThatFile) {
  TempFolder dir("pproc");
  const std::string program = dir / "update_before.exe";
  fs::copy_file(PROC_ECHO, program);
  { std::ofstream(dir / "swapped.exe") << "not the checked program"; }
  // Opens the program with ReadOnlyPinned; on Windows, the rename that follows is then refused.
  PositionalFile checked = PositionalFile::Open(program, PositionalFile::Mode::ReadOnlyPinned);
  ASSERT_TRUE(checked.valid());

  std::error_code swapped;
  // The error_code overload reports a refused rename instead of throwing.
  fs::rename(dir / "swapped.exe", program, swapped);
#ifdef _WIN32
  EXPECT_TRUE(swapped) << "the checked program cannot be replaced while it is open";
#else
  ASSERT_FALSE(swapped) << swapped.message();
#endif
  StartOptions options;
  // Points the start at the open file, so the process runs from the checked contents rather than
  // from what the path now names.
  options.image = &checked;
  std::string error;
  auto p = StartProcess(program, "checked", dir.text(), ShowWindow::Hidden, options, &error);
  ASSERT_TRUE(p) << error;
  ASSERT_TRUE(p->Wait(10000));
  EXPECT_EQ(p->ExitCode(), 0u);
  // argv[0] is still the path as it was given, even though the contents came from the open file.
  EXPECT_EQ(EchoedArgs(dir.path()), (std::vector<std::string>{program, "checked"})) << "argv[0] names it as given";
}

TEST(Process, ListsChildrenWithTheirExecutable) {
  auto p = Start(PROC_CHILD, {"sleep", "20000", "0"});
  ASSERT_TRUE(p);
  bool sawChild = false, sawSelf = false;
  for (const ProcessEntry& e : ListProcesses()) {
#ifdef _WIN32
    // The system's own spelling (a drive letter under Wine) names the same file.
    std::error_code ec;
    // fs::equivalent compares the files themselves, because the system may spell the path
    // differently.
    if (e.pid == p->pid()) sawChild = fs::equivalent(e.exePath, PROC_CHILD, ec);
    if (e.pid == CurrentProcessId()) sawSelf = fs::path(e.exePath).filename() == "platform_process_test.exe";
#else
    // On Linux, the listed path is the canonical one, the same one /proc/self/exe gives.
    if (e.pid == p->pid()) sawChild = e.exePath == fs::canonical(PROC_CHILD).string();
    if (e.pid == CurrentProcessId()) sawSelf = e.exePath == fs::read_symlink("/proc/self/exe").string();
#endif
  }
  EXPECT_TRUE(sawChild);
  EXPECT_TRUE(sawSelf);
  // Ends the 20 s sleeper, so it does not outlive the test.
  p->Terminate(0);
}

TEST(Process, TerminateReportsTheGivenExitCode) {
  auto a = Start(PROC_CHILD, {"sleep", "20000", "0"});
  auto b = Start(PROC_CHILD, {"sleep", "20000", "0"});
  ASSERT_TRUE(a && b);
  // One sleeper is ended through its handle, the other through its id; each must exit with the
  // code it was given.
  EXPECT_TRUE(a->Terminate(42));
  EXPECT_TRUE(TerminateProcessById(b->pid(), 77));
  ASSERT_TRUE(a->Wait(5000));
  ASSERT_TRUE(b->Wait(5000));
  EXPECT_EQ(a->ExitCode(), 42u);
  EXPECT_EQ(b->ExitCode(), 77u);
}

TEST(Process, EndsProcessesByImageNameOnly) {
  TempFolder dir("pproc");
  // Unique names: other tests may run stand-ins called "Zuze.exe" at the same time.
  const std::string name = "Zuze" + std::to_string(CurrentProcessId()) + ".exe";
  fs::create_directories(dir.path() / "one");
  fs::create_directories(dir.path() / "two");
  // Two copies with the same name in different folders, plus one whose name only ends with that
  // name.
  fs::copy_file(PROC_CHILD, dir.path() / "one" / name);
  fs::copy_file(PROC_CHILD, dir.path() / "two" / name);
  fs::copy_file(PROC_CHILD, dir.path() / ("Other" + name));

  auto first = Start(dir / ("one/" + name), {"sleep", "20000", "0"});
  auto second = Start(dir / ("two/" + name), {"sleep", "20000", "0"});
  auto other = Start(dir / ("Other" + name), {"sleep", "20000", "0"});
  ASSERT_TRUE(first && second && other);

  // The upper-cased name still matches both copies, so image names are compared without regard to
  // ASCII case.
  const std::string shouted = str::AsciiUpper(name);
  EXPECT_EQ(EndProcessesByImageName(shouted), 2);
  ASSERT_TRUE(first->Wait(5000));
  ASSERT_TRUE(second->Wait(5000));
  // kEndedByNameExitCode, not a caller-chosen code, shows that the by-name path ended them.
  EXPECT_EQ(first->ExitCode(), kEndedByNameExitCode);  // not by Terminate
  EXPECT_EQ(second->ExitCode(), kEndedByNameExitCode);
  // The name must match whole: "Other" plus the name, which only ends with it, keeps running.
  EXPECT_FALSE(other->Wait(0));
  // Nothing is left to match on the second call, and an empty name matches nothing.
  EXPECT_EQ(EndProcessesByImageName(name), 0);
  EXPECT_EQ(EndProcessesByImageName(""), 0);
  other->Terminate(0);
}

TEST(Process, NeverEndsItselfByImageName) {
  TempFolder dir("pproc");
  const std::string name = "Setup" + std::to_string(CurrentProcessId()) + ".exe";
  fs::copy_file(PROC_CHILD, dir / name);
  auto sleeper = Start(dir / name, {"sleep", "20000", "0"});
  // The ender has the same image name as the sleeper. Its exit code, 1, counts the one copy it
  // ended, and it must survive to report it.
  auto ender = Start(dir / name, {"end-by-name", name});
  ASSERT_TRUE(sleeper && ender);
  ASSERT_TRUE(ender->Wait(10000));
  EXPECT_EQ(ender->ExitCode(), 1u) << "ends the other copy and lives to say so";
  ASSERT_TRUE(sleeper->Wait(5000));
  EXPECT_EQ(sleeper->ExitCode(), kEndedByNameExitCode);
}

// Stand-ins of different machine roots never end each other; a relative root
// names the same machine as its absolute spelling.
TEST(Process, EndsByImageNameOnlyInItsOwnMachineRoot) {
  TempFolder dir("pproc");
  const std::string name = "Zuze" + std::to_string(CurrentProcessId()) + ".exe";
  fs::copy_file(PROC_CHILD, dir / name);
  fs::create_directories(dir / "a");
  auto startIn = [&](const std::string& root, const std::vector<std::string>& args,
                     const std::string& workDir = "") {
    // The variable is set only while the child starts, so the child inherits it and this process
    // does not keep it.
    platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root);
    auto p = Start(dir / name, args, workDir.empty() ? dir.text() : workDir);
    platform::testing::UnsetEnvironment("LUMITRACK_SYSROOT");
    return p;
  };
  auto mine = startIn(dir / "a", {"sleep", "20000", "0"});
  // The relative root "a/" is read against the child's work folder, dir, so it names dir/a, the
  // same root as mine.
  auto mineRelative = startIn("a/", {"sleep", "20000", "0"});
  auto other = startIn(dir / "b", {"sleep", "20000", "0"});
  // real starts without the root variable at all.
  auto real = Start(dir / name, {"sleep", "20000", "0"});
  ASSERT_TRUE(mine && mineRelative && other && real);

  // Elsewhere, so a relative root is read against its owner's folder, not the ender's.
  auto ender = startIn(dir / "a", {"end-by-name", name}, dir / "a");
  ASSERT_TRUE(ender && ender->Wait(10000));
  // The exit code 2 counts mine and mineRelative.
  EXPECT_EQ(ender->ExitCode(), 2u);
  EXPECT_TRUE(mine->Wait(5000));
  EXPECT_TRUE(mineRelative->Wait(5000));
  // Processes under another root, or under none, are never ended.
  EXPECT_FALSE(other->Wait(0));
  EXPECT_FALSE(real->Wait(0));
  other->Terminate(0);
  real->Terminate(0);
}

TEST(Process, ExitProcessNowFlushesOutput) {
  TempFolder dir("pproc");
  // The helper writes "buffered" without flushing and exits through ExitProcessNow with code 5;
  // the file's contents show the flush happened.
  auto p = Start(PROC_CHILD, {"exit-now", dir / "out.txt", "5"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Wait(10000));
  EXPECT_EQ(p->ExitCode(), 5u);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "buffered");
}

#ifndef _WIN32
// Windows keeps no ended children around.
TEST(Process, ChildrenNobodyWaitsForAreReaped) {
  // Both Processes are destroyed without a Wait, one still running and one soon ended; Eventually
  // then gives background reaping time.
  Start(PROC_CHILD, {"sleep", "100", "0"}).reset();  // dropped while running
  Start(PROC_CHILD, {"exit", "3"}).reset();
  EXPECT_TRUE(Eventually([] { return ZombieChildren() == 0; }));
}
#endif

TEST(ShellOpen, StartsProgramsAndAnswersLikeTheShell) {
  TempFolder dir("pproc");
  // Shell-style answers: a missing file, a missing folder, and an empty name.
  EXPECT_EQ(ShellOpen(dir / "missing.exe", "", "", ShowWindow::Hidden), kShellFileNotFound);
  EXPECT_EQ(ShellOpen(dir / "no-folder/missing.exe", "", "", ShowWindow::Hidden), kShellPathNotFound);
  EXPECT_EQ(ShellOpen("", "", "", ShowWindow::Hidden), kShellFileNotFound);

  const int started = ShellOpen(PROC_ECHO, "FromWeb&hello \"a b\"", dir.text(),
                                ShowWindow::Hidden);
  // As with the shell, any value above 32 means the program was started.
  EXPECT_GT(started, 32);
  // "FromWeb&hello" arrives whole, with its '&' uninterpreted, and the quoted "a b" becomes one
  // argument.
  EXPECT_EQ(EchoedArgs(dir.path()), (std::vector<std::string>{PROC_ECHO, "FromWeb&hello", "a b"}));
#ifndef _WIN32
  EXPECT_TRUE(Eventually([] { return ZombieChildren() == 0; }));
#endif
}

#ifndef _WIN32
// The desktop opener is this system's; on Windows the shell itself decides.
TEST(ShellOpen, AProgramThatCannotRunIsAnErrorNotAHandOverToTheOpener) {
  TempFolder dir("pproc");
  // A desktop opener of our own on PATH, which records what it is given.
  const std::string opener = dir / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir / "opened") << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  platform::testing::SetEnvironment("PATH", dir.text() + ":" + oldPath);

  for (const char* name : {"DoRevide.exe", "Setup.EXE", "run.bat"}) {
    // Files that start with "MZ" but lack the execute bit must fail with kShellBadFormat, whatever
    // their extension, instead of going to the opener.
    std::ofstream(dir / name) << "MZ";  // no execute bit
    EXPECT_EQ(ShellOpen(dir / name, "FromWeb&hello", "", ShowWindow::Hidden), kShellBadFormat) << name;
  }
  // A document still goes to the opener; it is the only thing opened.
  std::ofstream(dir / "notes.txt") << "text";
  EXPECT_GT(ShellOpen(dir / "notes.txt", "", "", ShowWindow::Hidden), 32);
  // PATH is restored before the wait, because the opener has already been started.
  platform::testing::SetEnvironment("PATH", oldPath);
  ASSERT_TRUE(Eventually([&] { return fs::exists(dir / "opened"); }));
  // The file holds only the notes.txt line, so none of the three programs reached the opener.
  EXPECT_TRUE(Eventually([&] { return ReadFile(dir / "opened") == (dir / "notes.txt") + "\n"; }))
      << ReadFile(dir / "opened");
}
#endif

}  // namespace
}  // namespace platform
