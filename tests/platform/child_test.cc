// The kept child of platform/child.h on real children: child-helper, built
// beside this test, driven through pipes, files and, on Windows, Chromium's
// start through cmd.exe and two named pipes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "child_test_platform.h"
#include "environment.h"
#include "platform/child.h"
#include "platform/system.h"
#include "temp_dir.h"

namespace quelt::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Long enough for a loaded machine and Wine; nothing waits for it to pass.
constexpr Duration kPatience = seconds(60);
// A child that sleeps this long is still there whenever a test looks.
constexpr const char* kLongSleep = "600000";

// Built from this test's own executable, so the result does not hang on the working directory or
// on PATH. When the executable's path or its parent is unknown, an empty directory is joined and
// nothing is reported here.
Path helper_path() {
  const std::optional<Path> exe = executable_path();
  const std::optional<Path> dir = exe ? parent_dir(*exe) : std::nullopt;
  return join_path(dir.value_or(Path()),
                   kThisOs == Os::windows ? "child-helper.exe" : "child-helper");
}

// Text that path_from_utf8 refuses becomes an empty Path without a test failure. Callers wrap
// literals in std::string because a bare const char* converts equally well to std::string and to
// fs::path, which would make the call ambiguous.
Path path_of(const std::string& text) { return path_from_utf8(text).value_or(Path()); }
// Takes the path's native string as it stands, with no trip through UTF-8.
Path path_of(const fs::path& path) { return path.native(); }

// The helper does its steps in order, so {"sleep", "200", "exit", "4"} waits and then ends with 4.
// The streams, directory and environment keep ChildSetup's defaults; a test that needs others
// changes the result before starting it.
ChildSetup helper(const std::vector<std::string>& steps) {
  ChildSetup setup;
  setup.argv.push_back(helper_path());
  for (const std::string& step : steps) setup.argv.push_back(path_of(step));
  return setup;
}

// A failed start is recorded but does not stop the test: the caller goes on with an empty
// ChildProcess. ASSERT_TRUE cannot stand here, since it returns nothing and this function returns
// a value.
ChildProcess start(const ChildSetup& setup) {
  std::string err;
  std::optional<ChildProcess> child = start_child(setup, &err);
  EXPECT_TRUE(child) << err;
  return child ? std::move(*child) : ChildProcess();
}

// Everything the child writes until its output ends; what came before the
// deadline when it does not end.
std::string read_all(ChildProcess& child, Duration within = kPatience) {
  // Fixed once for the whole read, so a child that keeps sending small blocks cannot push the end
  // further away.
  const Clock::time_point deadline = Clock::now() + within;
  std::string out;
  char block[65536];
  while (true) {
    const Received r = read_from_pipe(child.output, block, sizeof block, deadline);
    if (r.status != IoStatus::ok) {
      // Only the end of the output is a proper finish. A timeout or an error is recorded as a
      // failure, yet the text so far is still returned, so that the caller's comparison shows how
      // far the child came.
      EXPECT_EQ(r.status, IoStatus::end) << "after " << out.size() << " bytes";
      return out;
    }
    out.append(block, r.size);
  }
}

// A file that cannot be opened reads as empty text, so a failure message can include it whether or
// not the child has made it. Binary mode keeps line ends as they were written.
std::string read_file(const fs::path& path) {
  std::string text;
  if (FILE* f = std::fopen(path.string().c_str(), "rb")) {
    char block[4096];
    while (size_t n = std::fread(block, 1, sizeof block, f)) text.append(block, n);
    std::fclose(f);
  }
  return text;
}

// Lines as the helper prints them: a line feed after each.
std::string lines(const std::vector<std::string>& each) {
  // An empty string still gives a line of its own: {"a", ""} becomes "a\n\n". An empty argument or
  // value can thus be told from one that never arrived.
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

// Strips carriage returns as well as line feeds, so text compares equal whichever line end its
// writer used. Line ends inside the text stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Goes through u8string because path.string() on Windows gives the narrow code page's text, while
// the helper reads the path it is handed as UTF-8.
std::string as_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(Child, EchoesThroughItsPipes) {
  ChildProcess child = start(helper({"echo"}));
  ASSERT_TRUE(child.input.held() && child.output.held());
  // More than any pipe holds, written while it is read back: both sides wait
  // on each other in turn.
  std::string sent(3 * 1024 * 1024 + 17, '\0');
  // The i * 7 part repeats every 256 bytes, so i / 4096 is added to shift each 4096-byte block by
  // one: byte 0 is 0 and byte 4096 is 1. A lost or doubled block therefore changes the text and
  // not just its length.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
  IoStatus written = IoStatus::failed;
  // Writing needs a thread of its own. The helper writes each block back before it reads the next,
  // so with nobody reading its output it would stop reading too, and a write made here first would
  // stall until its deadline.
  std::thread writer([&] {
    written = write_to_pipe(child.input, sent, Clock::now() + kPatience);
    // This close is what ends the echo step: the helper's read returns 0, it runs out of steps and
    // ends, and read_all sees the end of the output. With the input left open, read_all would wait
    // out its whole minute.
    child.input.close();
  });
  const std::string echoed = read_all(child);
  // Joined before `written` is looked at, since the other thread stores it.
  writer.join();
  EXPECT_EQ(written, IoStatus::ok);
  EXPECT_EQ(echoed.size(), sent.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(echoed == sent);
  EXPECT_EQ(wait_child(child, Clock::now() + kPatience), 0);
}

TEST(Child, ExitCodesAreCollected) {
  ChildProcess seven = start(helper({"exit", "7"}));
  EXPECT_EQ(wait_child(seven, Clock::now() + kPatience), 7);
  // Collected once: the code stays, and there is nothing more to collect.
  EXPECT_EQ(wait_child(seven, Clock::now()), 7);
  // The wait above has already taken the exit, so a second collection gives nothing instead of the
  // same exit again.
  EXPECT_FALSE(collect_child(seven));

  ChildProcess three = start(helper({"exit", "3"}));
  // No deadline is given and the child has only just started, so this call has to wait for the end
  // itself. Like wait_child, it also leaves the code in the child.
  const std::optional<ChildExit> exit = collect_child(three);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 3);
  EXPECT_EQ(three.exit_code, 3);
  if (kThisOs != Os::windows) {
    // A program that has run held some memory, so its peak must be above zero. On Windows the
    // figure is not checked.
    EXPECT_GT(exit->max_rss_kib, 0U);
  }
}

TEST(Child, AReadGivesUpAtItsDeadline) {
  // The sleeping helper writes nothing and keeps its output open, so the read can find neither
  // data nor the end, and the deadline is the only way out.
  ChildProcess child = start(helper({"sleep", kLongSleep}));
  char byte = 0;
  const Clock::time_point deadline = Clock::now() + milliseconds(300);
  EXPECT_EQ(read_from_pipe(child.output, &byte, 1, deadline).status, IoStatus::timed_out);
  // Catches a read that reports a timeout before the time has come.
  EXPECT_GE(Clock::now(), deadline);
  // A deadline already past still reads what is there; here, nothing.
  EXPECT_EQ(read_from_pipe(child.output, &byte, 1, Clock::now()).status, IoStatus::timed_out);
  // Giving up on a read must leave the child alone; it is ended when `child` goes out of scope.
  EXPECT_TRUE(process_running(child.id));
}

TEST(Child, AWriteGivesUpAtItsDeadline) {
  // The child reads nothing: once the pipe is full, the write must stop.
  ChildProcess child = start(helper({"sleep", kLongSleep}));
  // Has to be more than the pipe can take in: a smaller block would fit whole and the write would
  // return ok.
  const std::string block(16 * 1024 * 1024, 'x');
  const Clock::time_point deadline = Clock::now() + milliseconds(300);
  EXPECT_EQ(write_to_pipe(child.input, block, deadline), IoStatus::timed_out);
  EXPECT_GE(Clock::now(), deadline);
}

TEST(Child, AWriteToAChildThatHasGoneIsTheEnd) {
  ChildProcess child = start(helper({"exit", "0"}));
  // Waiting first makes sure the reading end is gone. With the child still there, "late" could
  // land in the pipe's buffer and count as written. On POSIX such a write also raises SIGPIPE,
  // whose default action would end this test process.
  EXPECT_EQ(wait_child(child, Clock::now() + kPatience), 0);
  EXPECT_EQ(write_to_pipe(child.input, "late", Clock::now() + kPatience), IoStatus::end);
  char byte = 0;
  // The child wrote nothing and has gone, so the read must report the end, not a failure or a
  // timeout.
  EXPECT_EQ(read_from_pipe(child.output, &byte, 1, Clock::now() + kPatience).status, IoStatus::end);
}

TEST(Child, AProgramWithoutASeparatorIsLookedFor) {
  ChildSetup setup;
  // The lists differ in length because sh takes its whole script as the one argument after -c,
  // while cmd takes all the words after /c. Code 2 shows both that the program was found and that
  // its arguments arrived.
  for (const char* arg : kThisOs == Os::windows ? std::vector<const char*>{"cmd", "/c", "exit", "2"}
                                                : std::vector<const char*>{"sh", "-c", "exit 2"}) {
    setup.argv.push_back(path_of(std::string(arg)));
  }
  ChildProcess child = start(setup);
  EXPECT_EQ(wait_child(child, Clock::now() + kPatience), 2);
}

TEST(Child, AWaitGivesUpAtItsDeadline) {
  ChildProcess child = start(helper({"sleep", kLongSleep}));
  const Clock::time_point deadline = Clock::now() + milliseconds(300);
  // Tests that there is no code at all: an optional holding 0 would count as true here.
  EXPECT_FALSE(wait_child(child, deadline));
  EXPECT_GE(Clock::now(), deadline);
  // Still unset after the timeout, so a later wait can collect the real code.
  EXPECT_FALSE(child.exit_code);
  EXPECT_TRUE(process_running(child.id));
}

TEST(Child, ASleepingChildEndsOnItsOwn) {
  ChildProcess child = start(helper({"sleep", "200", "exit", "4"}));
  EXPECT_EQ(wait_child(child, Clock::now() + kPatience), 4);
  // Asked only after the wait: on POSIX a child that has ended but is not yet collected still
  // occupies its id.
  EXPECT_FALSE(process_running(child.id));
}

TEST(Child, KilledAndTerminatedChildrenReportTheSignal) {
  ChildProcess killed = start(helper({"sleep", kLongSleep}));
  EXPECT_TRUE(signal_process(killed.id, StopSignal::kill));
  // The code follows the shells' convention of 128 plus the signal's number: 137 for kill, 143 for
  // terminate, and 130 for the interrupt below. The first two are expected on Windows as well.
  EXPECT_EQ(wait_child(killed, Clock::now() + kPatience), 128 + 9);

  ChildProcess terminated = start(helper({"sleep", kLongSleep}));
  EXPECT_TRUE(signal_process(terminated.id, StopSignal::terminate));
  EXPECT_EQ(wait_child(terminated, Clock::now() + kPatience), 128 + 15);

  ChildProcess interrupted = start(helper({"sleep", kLongSleep}));
  if (kThisOs == Os::windows) {
    // Nothing to send it through: it is left running, and ended by its owner.
    EXPECT_FALSE(signal_process(interrupted.id, StopSignal::interrupt));
    EXPECT_FALSE(signal_process(interrupted.id, StopSignal::hangup));
    EXPECT_FALSE(wait_child(interrupted, Clock::now() + milliseconds(200)));
  } else {
    EXPECT_TRUE(signal_process(interrupted.id, StopSignal::interrupt));
    EXPECT_EQ(wait_child(interrupted, Clock::now() + kPatience), 128 + 2);
  }
}

TEST(Child, ItsOwnerEndsAChildThatStillRuns) {
  // Kept outside the block, because the child object is gone when the id is checked for the last
  // time.
  int64_t id = -1;
  {
    ChildProcess child = start(helper({"sleep", kLongSleep}));
    id = child.id;
    ASSERT_TRUE(process_running(id));
    // A move hands the child on; only the last owner ends it.
    ChildProcess moved = std::move(child);
    EXPECT_TRUE(process_running(id));
  }
  // There is no wait before this check, so the destructor must not return until the child has
  // really ended.
  EXPECT_FALSE(process_running(id));
}

TEST(Child, StartsInTheDirectoryGiven) {
  test_support::TempDir dir;
  ChildSetup setup = helper({"cwd"});
  setup.directory = path_of(dir.path());
  ChildProcess child = start(setup);
  const std::string printed = trimmed(read_all(child));
  // Asks whether both paths lead to the same directory, not whether they are spelled alike: a
  // temporary directory may be reached through a link, and the child prints its own form of the
  // path.
  EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(printed.begin(), printed.end())), dir.path()))
      << printed << " is not " << as_utf8(dir.path());
  EXPECT_EQ(wait_child(child, Clock::now() + kPatience), 0);

  // With no directory set, the child starts in ours.
  ChildProcess here = start(helper({"cwd"}));
  const std::string ours = trimmed(read_all(here));
  EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(ours.begin(), ours.end())), fs::current_path()))
      << ours;
}

TEST(Child, AMissingDirectoryIsAFailedStart) {
  test_support::TempDir dir;
  ChildSetup setup = helper({"cwd"});
  setup.directory = path_of(dir.file("absent"));
  std::string err;
  // The failure has to come from the start itself, with a message, and not as the exit code of a
  // child that began and gave up.
  EXPECT_FALSE(start_child(setup, &err));
  EXPECT_FALSE(err.empty());
}

TEST(Child, GetsOurEnvironmentWithTheChanges) {
  test_support::ScopedEnv env({{"QUELT_CHILD_KEPT", "kept"},
                               {"QUELT_CHILD_REPLACED", "old"},
                               {"QUELT_CHILD_REMOVED", "there"}});
  ChildSetup setup =
      helper({"env", "QUELT_CHILD_KEPT", "env", "QUELT_CHILD_REPLACED", "env",
              "QUELT_CHILD_REMOVED", "env", "QUELT_CHILD_ADDED", "env", "QUELT_CHILD_EMPTY"});
  // Each entry is a name and a value split at the first equals sign, so ADDED gets "a=b". EMPTY is
  // set to nothing, which the helper prints as an empty line and not as <unset>. KEPT is in
  // neither list and shows that the changes are laid over our environment instead of replacing it.
  setup.set_env = {path_of(std::string("QUELT_CHILD_REPLACED=new")),
                   path_of(std::string("QUELT_CHILD_ADDED=a=b")),
                   path_of(std::string("QUELT_CHILD_EMPTY="))};
  setup.unset_env = {path_of(std::string("QUELT_CHILD_REMOVED"))};
  ChildProcess child = start(setup);
  EXPECT_EQ(read_all(child), lines({"kept", "new", "<unset>", "a=b", ""}));
  EXPECT_EQ(wait_child(child, Clock::now() + kPatience), 0);
}

TEST(Child, WindowsNamesOfVariablesIgnoreCase) {
  if (kThisOs != Os::windows) GTEST_SKIP() << "POSIX names differ in case";
  test_support::ScopedEnv env({{"QUELT_CHILD_REMOVED", "there"}, {"QUELT_CHILD_SET", "old"}});
  ChildSetup setup = helper({"env", "QUELT_CHILD_REMOVED", "env", "QUELT_CHILD_SET"});
  // Both changes spell the names in another case than the environment does. Compared by exact
  // case, the removal would miss its variable and the old value would stay beside the new one.
  setup.unset_env = {path_of(std::string("quelt_child_removed"))};
  setup.set_env = {path_of(std::string("Quelt_Child_Set=new"))};
  ChildProcess child = start(setup);
  EXPECT_EQ(read_all(child), lines({"<unset>", "new"}));
}

TEST(Child, StreamsGoToFilesTheNullDeviceOrNowhere) {
  test_support::TempDir dir;
  // The null device ends at once, so echo copies nothing and the helper goes on to exit 5. That is
  // also why the output file is expected to be empty.
  ChildSetup setup = helper({"stderr", "to the file", "echo", "exit", "5"});
  setup.in = {ChildStream::null_device, {}};
  setup.out = {ChildStream::file, path_of(dir.file("out"))};
  setup.err = {ChildStream::file, path_of(dir.file("err"))};
  ChildProcess child = start(setup);
  // Only a piped stream gives us an end to hold; a stream sent to a file or the null device does
  // not.
  EXPECT_FALSE(child.input.held());
  EXPECT_FALSE(child.output.held());
  EXPECT_EQ(wait_child(child, Clock::now() + kPatience), 5);
  EXPECT_EQ(read_file(dir.file("out")), "");
  EXPECT_EQ(trimmed(read_file(dir.file("err"))), "to the file");

  // A closed output: what the child writes goes nowhere, and it still runs.
  ChildSetup closed = helper({"cwd", "exit", "6"});
  closed.out = {ChildStream::closed, {}};
  ChildProcess quiet = start(closed);
  EXPECT_EQ(wait_child(quiet, Clock::now() + kPatience), 6);

  // Nothing at all: the child inherits no handle of ours.
  ChildSetup none = helper({"cwd", "stderr", "lost", "exit", "7"});
  none.in = none.out = none.err = {ChildStream::closed, {}};
  ChildProcess bare = start(none);
  EXPECT_EQ(wait_child(bare, Clock::now() + kPatience), 7);
}

TEST(Child, ArgumentsArriveAsGiven) {
  // On Windows a program receives one command line, so each of these must survive being quoted and
  // split again: an empty word, blanks, quotes, backslashes before a quote or at the end, text
  // beyond ASCII, and characters that cmd.exe treats as its own.
  const std::vector<std::string> awkward = {"",        "two words", "a\"quote", "trailing\\",
                                            "\\\\\"x", "tab\there", "é ü ✓",    "&|<>^%"};
  // The args step takes everything after it, so it has to be the last one.
  std::vector<std::string> steps = {"args"};
  steps.insert(steps.end(), awkward.begin(), awkward.end());
  ChildProcess child = start(helper(steps));
  EXPECT_EQ(read_all(child), lines(awkward));
}

TEST(Child, NoHandleOfOursBeyondItsStandardStreams) {
  test_support::TempDir dir;
  // The file must exist before open_inheritable, which does not create it.
  const fs::path marker = dir.file("marker");
  {
    std::FILE* f = std::fopen(marker.string().c_str(), "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  child_test::InheritableFile ours;
  ASSERT_TRUE(child_test::open_inheritable(marker, ours));

  // The check itself sees a file the child does hold: its standard input.
  ChildSetup control = helper({"holds", "stdin", as_utf8(marker)});
  control.in = {ChildStream::file, path_of(marker)};
  ChildProcess held = start(control);
  EXPECT_EQ(read_all(held), "held\n");

  // An inherited handle keeps its number in the child, so the helper looks up our number in its
  // own process. If nothing is open under it, or some other file is, the answer is "not held".
  ChildProcess child = start(helper({"holds", ours.value, as_utf8(marker)}));
  EXPECT_EQ(read_all(child), "not held\n");
}

TEST(Child, TheTestsChildRunsOnIt) {
  test_support::ChildOptions options;
  // The helper writes "noted" to standard error, echoes its input until that is closed, then ends
  // with 8. Closing the input before the reads below is what lets the output end after "abc".
  options.argv = {path_to_utf8(helper_path()), "stderr", "noted", "echo", "exit", "8"};
  std::string err;
  std::optional<test_support::Child> child = test_support::spawn_child(options, &err);
  ASSERT_TRUE(child) << err;
  EXPECT_TRUE(test_support::write_all(*child, "abc"));
  test_support::close_input(*child);
  EXPECT_EQ(test_support::read_exact(*child, 3, kPatience), "abc");
  EXPECT_TRUE(test_support::output_ends(*child, kPatience));
  EXPECT_EQ(test_support::wait_exit(*child, kPatience), 8);
  EXPECT_EQ(trimmed(test_support::err_text(*child)), "noted");
}

TEST(Child, AMissingProgramIsAFailedStart) {
  ChildSetup setup;
  setup.argv = {path_of(std::string("no-such-quelt-program-anywhere"))};
  std::string err;
  EXPECT_FALSE(start_child(setup, &err));
  // The message must name the program that was not found.
  EXPECT_NE(err.find("no-such-quelt-program-anywhere"), std::string::npos) << err;
  // A setup with no arguments names no program, and must be refused as well.
  EXPECT_FALSE(start_child(ChildSetup{}, &err));
}

TEST(Child, WhatOneSystemHasFailsOnTheOther) {
  std::string err;
  if (kThisOs == Os::windows) {
    ChildSetup masked = helper({});
    // A file mode mask belongs to POSIX, so the start must refuse it here and not quietly ignore
    // it.
    masked.umask = 077;
    EXPECT_FALSE(start_child(masked, &err));
    EXPECT_FALSE(err.empty());
    return;
  }
  ChildSetup raw = helper({});
  raw.raw_command_line = path_of(std::string("child-helper exit 0"));
  EXPECT_FALSE(start_child(raw, &err));
  EXPECT_FALSE(err.empty());
  // Cleared so that the message of the first refusal cannot satisfy the check on the second.
  err.clear();
  ChildSetup piped = helper({});
  piped.browser_named_pipes = true;
  EXPECT_FALSE(start_child(piped, &err));
  EXPECT_FALSE(err.empty());
}

// Chromium's start on Windows: %COMSPEC% /d /s /c "<host line>" < <in> > <out>.
std::optional<ChildSetup> through_cmd(const std::string& host_arguments) {
  // Without COMSPEC there is no shell to start through; the caller turns the empty result into a
  // failure.
  const std::optional<Path> comspec = env_var("COMSPEC");
  if (!comspec) return std::nullopt;
  ChildSetup setup;
  setup.argv = {*comspec};
  const Path host = path_of(std::string("\"")) + helper_path() + path_of(std::string("\""));
  // With /s, cmd strips the first quote after /c and the last one on the line and leaves the rest,
  // so the host's own quotes survive. The redirections stand after that last quote, where cmd
  // itself acts on them; <in> and <out> hold the places for the pipes' names.
  setup.raw_command_line = *comspec + path_of(std::string(" /d /s /c \"")) + host +
                           path_of(" " + host_arguments + "\" < <in> > <out>");
  setup.browser_named_pipes = true;
  return setup;
}

TEST(Child, AFrameThroughChromiumsNamedPipes) {
  if (kThisOs != Os::windows) GTEST_SKIP() << "Chromium starts a host so on Windows only";
  std::optional<ChildSetup> setup = through_cmd("echo exit 9");
  ASSERT_TRUE(setup) << "COMSPEC is not set";
  test_support::TempDir dir;
  // Whatever cmd.exe or the helper complains about lands in this file, which the checks below add
  // to their messages.
  setup->err = {ChildStream::file, path_of(dir.file("err"))};
  ChildProcess child = start(*setup);
  ASSERT_TRUE(child.input.held() && child.output.held()) << read_file(dir.file("err"));
  const std::string json = R"({"echo":"through cmd.exe"})";
  std::string frame(4, '\0');
  // The length goes in front as four bytes, lowest first. The JSON has 26 bytes, so they are 1a 00
  // 00 00. The helper does not parse them, but they test that the way is binary: a text-mode read
  // on Windows takes 1a as the end of its input.
  for (size_t i = 0; i < 4; ++i) frame[i] = static_cast<char>((json.size() >> (8 * i)) & 0xff);
  frame += json;
  EXPECT_EQ(write_to_pipe(child.input, frame, Clock::now() + kPatience), IoStatus::ok);
  child.input.close();
  EXPECT_EQ(read_all(child), frame) << read_file(dir.file("err"));
  EXPECT_EQ(wait_child(child, Clock::now() + kPatience), 9);
}

TEST(Child, ChromiumsPipesFailWhenTheChildNeverOpensThem) {
  if (kThisOs != Os::windows) GTEST_SKIP() << "Chromium starts a host so on Windows only";
  const std::optional<Path> comspec = env_var("COMSPEC");
  ASSERT_TRUE(comspec);
  ChildSetup setup;
  setup.argv = {*comspec};
  // This line has no redirections, so cmd ends with 3 and nobody ever opens the pipes. The start
  // must notice that end and report the code, not go on waiting for a client.
  setup.raw_command_line = *comspec + path_of(std::string(" /d /s /c \"exit 3\""));
  setup.browser_named_pipes = true;
  std::string err;
  EXPECT_FALSE(start_child(setup, &err));
  EXPECT_NE(err.find("ended with code 3"), std::string::npos) << err;

  // Without a line of its own there are no redirections to name them in.
  ChildSetup lineless = helper({"echo"});
  lineless.browser_named_pipes = true;
  err.clear();
  EXPECT_FALSE(start_child(lineless, &err));
  EXPECT_FALSE(err.empty());
}

TEST(Child, ARawCommandLineIsGivenAsItStands) {
  if (kThisOs != Os::windows) GTEST_SKIP() << "a command line of its own is Windows' only";
  ChildSetup setup = helper({});
  // Only the program comes from argv here. The line must reach the child unchanged: quoted a
  // second time, "one two" would no longer arrive as one word without its quotes.
  setup.raw_command_line = path_of(std::string("\"")) + helper_path() +
                           path_of(std::string("\" args \"one two\" three"));
  ChildProcess child = start(setup);
  EXPECT_EQ(read_all(child), lines({"one two", "three"}));
}

}  // namespace
}  // namespace quelt::platform
