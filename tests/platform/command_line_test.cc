#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <set>

namespace quelt::command_line {
namespace {

TEST(CommandLine, QuotesEachArgumentForTheWindowsParser) {
  struct Case {
    const wchar_t* argument;
    const wchar_t* quoted;
  };
  const Case cases[] = {
      {L"--minimized", L"--minimized"},
      {L"", L"\"\""},
      {L"C:\\Profiles\\Work", L"C:\\Profiles\\Work"},
      {L"C:\\My Profiles\\", L"\"C:\\My Profiles\\\\\""},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"a\tb", L"\"a\tb\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"x\\\"y", L"x\\\\\\\"y"},
      {L"a\\\\b", L"a\\\\b"},
      {L"tail\\\\", L"tail\\\\"},
      {L"sp ace\\\\", L"\"sp ace\\\\\\\\\""},
      {L"\xE9t\xE9 & | <>", L"\"\xE9t\xE9 & | <>\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

// The split the host reads a browser's arguments with, as CommandLineToArgvW
// splits (the Windows tests hold it against that function too).
TEST(CommandLine, SplitsACommandLineAsWindowsDoes) {
  using Words = std::vector<std::wstring>;
  struct Case {
    const wchar_t* line;
    Words words;
  };
  const Case cases[] = {
      {L"host.exe", {L"host.exe"}},
      {L"", {L""}},
      {L"\"C:\\Program Files\\q\\host.exe\" chrome-extension://abc/ --parent-window=0",
       {L"C:\\Program Files\\q\\host.exe", L"chrome-extension://abc/", L"--parent-window=0"}},
      // The program's own quotes end at the next quote: no escapes there.
      {L"\"C:\\dir\\\" a", {L"C:\\dir\\", L"a"}},
      {L"p  a\tb   ", {L"p", L"a", L"b"}},
      {L"p \"\"", {L"p", L""}},
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},            // 2n: n, and quoting
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},              // 2n+1: n and a quote
      {L"p a\\\\b", {L"p", L"a\\\\b"}},                  // not before a quote: as they are
      {L"p \"say \"\"hi\"\"\"", {L"p", L"say \"hi\""}},  // "" inside quotes
      {L"p C:\\Users\\a\\m.json @quelt", {L"p", L"C:\\Users\\a\\m.json", L"@quelt"}},
      {L"p \"unclosed arg", {L"p", L"unclosed arg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_windows_command_line(c.line), c.words) << c.line;
  // Whatever windows_command_line writes comes back word for word.
  const Words arguments = {L"", L" ", L"C:\\My Profiles\\", L"say \"hi\"", L"\\\"", L"tail\\\\"};
  Words expected = {L"C:\\q\\quelt-gui.exe"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(split_windows_command_line(windows_command_line(L"C:\\q\\quelt-gui.exe", arguments)),
            expected);
}

TEST(CommandLine, ProgramStaysAsGivenThenArguments) {
  EXPECT_EQ(windows_command_line(L"C:\\Program Files\\quelt\\quelt-gui", {L"--minimized"}),
            L"\"C:\\Program Files\\quelt\\quelt-gui\" --minimized");
  EXPECT_EQ(windows_command_line(L"quelt-gui", {L"--minimized", L"--config", L"D:\\A B\\"}),
            L"\"quelt-gui\" --minimized --config \"D:\\A B\\\\\"");
}

TEST(CommandLine, SplitsPathLists) {
  EXPECT_EQ(split_windows_path_list(L"C:\\a;;\"C:\\b;c\";C:\\d;"),
            (std::vector<std::wstring>{L"C:\\a", L"C:\\b;c", L"C:\\d"}));
  EXPECT_EQ(split_windows_path_list(L"\"\";;"), std::vector<std::wstring>{});
  EXPECT_EQ(split_windows_path_list(L"C:\\x\"y\"z"), std::vector<std::wstring>{L"C:\\xyz"});
  EXPECT_EQ(split_posix_path_list("/usr/bin::/bin:"),
            (std::vector<std::string>{"/usr/bin", "/bin"}));
  EXPECT_EQ(split_posix_path_list(""), std::vector<std::string>{});
  EXPECT_EQ(split_posix_path_list(":"), std::vector<std::string>{});
}

TEST(CommandLine, ResolvesWindowsProgramsWithoutTheCurrentDirectory) {
  std::set<std::wstring> files = {
      L"C:\\tools\\gui.exe",   L"D:\\path two\\quelt-gui.exe", L"C:\\Windows\\System32\\sys.exe",
      L"C:\\Windows\\win.exe", L"C:\\host\\beside.exe",        L"C:\\host\\quelt-gui.exe",
      L"C:\\tools\\dotted.v2",
  };
  WindowsSearch search{L"C:\\host", L"C:\\Windows\\System32", L"C:\\Windows",
                       L"C:\\missing;\"D:\\path two\";C:\\tools",
                       [&](const std::wstring& p) { return files.count(p) > 0; }};
  struct Case {
    const wchar_t* program;
    const wchar_t* resolved;  // nullptr: cannot be created
  };
  const Case cases[] = {
      {L"", nullptr},
      {L"C:\\tools\\", nullptr},
      {L"C:\\tools/", nullptr},
      {L"C:\\tools\\gui", L"C:\\tools\\gui.exe"},
      {L"C:\\tools\\GUI.EXE", L"C:\\tools\\GUI.EXE"},
      {L"C:\\tools\\other", L"C:\\tools\\other"},
      {L"relative\\gui", L"relative\\gui"},
      {L"quelt-gui", L"C:\\host\\quelt-gui.exe"},
      {L"sys", L"C:\\Windows\\System32\\sys.exe"},
      {L"win", L"C:\\Windows\\win.exe"},
      {L"gui", L"C:\\tools\\gui.exe"},
      {L"dotted.v2", L"C:\\tools\\dotted.v2"},
      {L"dotted", nullptr},
      {L"nowhere", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::wstring> got = resolve_windows_program(c.program, search);
    if (c.resolved == nullptr) {
      EXPECT_FALSE(got) << c.program;
    } else {
      EXPECT_EQ(got, std::wstring(c.resolved)) << c.program;
    }
  }
  // Searching "quelt-gui" in PATH order once the host's directory lacks it.
  files.erase(L"C:\\host\\quelt-gui.exe");
  EXPECT_EQ(resolve_windows_program(L"quelt-gui", search), L"D:\\path two\\quelt-gui.exe");
}

}  // namespace
}  // namespace quelt::command_line
