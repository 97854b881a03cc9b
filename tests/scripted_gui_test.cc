// The scripted GUI that the tests, the benchmarks and tools/measure_memory.sh
// talk to: what it counts of the lines it is sent, kept or not, however they
// arrive in pieces, and the program scripted-gui that reports its port and
// what reached it.
#include "scripted_gui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"
#include "loopback_client.h"

namespace quelt::test_support {
namespace {

// A line longer than a receive block and its head, then two short ones.
const std::string kLong = std::string(3u << 20, 'x') + "tail";

struct Case {
  const char* name;
  bool keep_lines;
  std::vector<std::string> pieces;  // sent one after the other
};

// All four cases send the same three lines and differ in the cuts. In the cut ones the long line
// breaks after 5000 bytes, "a" arrives without its line feed, and the last piece ends that line
// and carries all of "bc", so one line spans two pieces and one piece ends two lines.
const Case kCases[] = {
    {"kept, whole lines", true, {kLong + "\n", "a\n", "bc\n"}},
    {"kept, lines in pieces", true, {kLong.substr(0, 5000), kLong.substr(5000) + "\na", "\nbc\n"}},
    {"counted only, whole lines", false, {kLong + "\n", "a\n", "bc\n"}},
    {"counted only, lines in pieces",
     false,
     {kLong.substr(0, 5000), kLong.substr(5000) + "\na", "\nbc\n"}},
};

TEST(ScriptedGui, CountsEveryLineWhetherKeptOrNot) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedGui gui;
    if (!c.keep_lines) gui.keep_no_lines();
    gui.set_fallback(GuiStep::reply("r\n"));
    std::optional<LoopbackClient> client = connect_client(gui.port());
    ASSERT_TRUE(client.has_value());
    for (const std::string& piece : c.pieces) ASSERT_TRUE(send_text(*client, piece));
    // Each line is answered once it is whole, in order.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_line(*client), "r");
    // The three replies read above show that the GUI has taken in all three lines, so the counts
    // are checked without a wait.
    EXPECT_EQ(gui.line_count(), 3u);
    // Line feeds count here but not in last_line_size: 3145732 + 1 for the long line, 2 for "a"
    // and 3 for "bc" make 3145738.
    EXPECT_EQ(gui.bytes_received(), kLong.size() + 1 + 2 + 3);
    EXPECT_EQ(gui.last_line_size(), 2u);
    EXPECT_EQ(gui.last_line_head(), "bc");
    if (c.keep_lines) {
      EXPECT_EQ(gui.line_texts(), (std::vector<std::string>{kLong + "\n", "a\n", "bc\n"}));
    } else {
      EXPECT_TRUE(gui.lines().empty());
    }
    EXPECT_EQ(gui.connections(), 1u);
  }
}

TEST(ScriptedGui, TheHeadOfALongLineIsItsFirstBytes) {
  ScriptedGui gui;
  gui.keep_no_lines();
  std::optional<LoopbackClient> client = connect_client(gui.port());
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(send_text(*client, "0123456789" + kLong + "\n"));
  // This test sets no fallback, so this is the reply the GUI gives by itself.
  EXPECT_EQ(read_line(*client), R"({"ok":true})");
  EXPECT_EQ(gui.last_line_size(), kLong.size() + 10);
  EXPECT_EQ(gui.last_line_head(), ("0123456789" + kLong).substr(0, ScriptedGui::kHeadSize));
}

// Reads byte by byte so that nothing after the line feed leaves the pipe and the next call starts
// on the next line. The 30 seconds apply to each byte, not to the line. At the end of the output
// or on a timeout a partial line is dropped for "(no line)", which differs from an empty line.
std::string read_line_of(Child& child) {
  std::string line;
  while (std::optional<std::string> c = read_exact(child, 1, std::chrono::seconds(30))) {
    if (*c == "\n") return line;
    line += *c;
  }
  return "(no line)";
}

TEST(ScriptedGuiProgram, ReportsItsPortAndWhatReachedIt) {
  const char* program = std::getenv("QUELT_TEST_SCRIPTED_GUI");
  ASSERT_NE(program, nullptr);
  ChildOptions options;
  options.argv = {program, "--report", "--reply", R"({"ok":true,"n":1})"};
  options.in = ChildStream::null_device;
  std::optional<Child> gui = spawn_child(options);
  ASSERT_TRUE(gui.has_value());
  const std::string port = read_line_of(*gui);
  ASSERT_FALSE(port.empty());
  {
    std::optional<LoopbackClient> client = connect_client(static_cast<uint16_t>(std::stoul(port)));
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(send_text(*client, "one\ntwo\n"));
    EXPECT_EQ(read_line(*client), R"({"ok":true,"n":1})");
    EXPECT_EQ(read_line(*client), R"({"ok":true,"n":1})");
  }
  ASSERT_TRUE(send_signal(*gui, StopSignal::terminate));
  // One connection, and 8 bytes: "one" and "two" with a line feed each.
  EXPECT_EQ(read_line_of(*gui), "1 8");
  // Zero shows that the program handled the signal and returned; had the signal ended it, the code
  // would be 128 + 15 = 143.
  EXPECT_EQ(wait_exit(*gui, std::chrono::seconds(30)), 0);
  EXPECT_EQ(err_text(*gui), "");
}

TEST(ScriptedGuiProgram, RefusesToRunWithoutARecordOrAReport) {
  const char* program = std::getenv("QUELT_TEST_SCRIPTED_GUI");
  ASSERT_NE(program, nullptr);
  // No arguments, one too many after --report, and an unknown option: each must end with code 2
  // and the usage text.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, std::vector<std::string>{"--report", "extra"},
        std::vector<std::string>{"--unknown"}}) {
    ChildOptions options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.in = ChildStream::null_device;
    options.out = ChildStream::null_device;
    std::optional<Child> gui = spawn_child(options);
    ASSERT_TRUE(gui.has_value());
    EXPECT_EQ(wait_exit(*gui, std::chrono::seconds(30)), 2);
    EXPECT_NE(err_text(*gui).find("usage: scripted-gui"), std::string::npos) << err_text(*gui);
  }
}

}  // namespace
}  // namespace quelt::test_support
