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
