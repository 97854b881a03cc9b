// The quoting checked against the parser every Windows program uses.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include "platform/command_line.h"

namespace quelt::command_line {
namespace {

TEST(CommandLineWin32, CommandLineToArgvGivesEveryArgumentBack) {
  const std::vector<std::wstring> arguments = {
      L"--minimized",
      L"--config",
      L"",
      L" ",
      L"C:\\My Profiles\\",
      L"C:\\dir\\",
      L"a\tb",
      L"say \"hi\"",
      L"\"",
      L"\\\"",
      L"\\\\\"",
      L"x\\\"y",
      L"a\\\\b",
      L"tail\\\\",
      L"sp ace\\\\",
      L"\xE9t\xE9",
      L"& | < > ^ %PATH%",
      L"\\\\server\\share\\",
      L"trailing\\",
      L"two  spaces",
      L"'single'",
      L"\"\"",
      L"a\"b\"c",
      L"\\",
      L"\\\\",
      L"end\\ \\",
  };
  const std::wstring line =
      windows_command_line(L"C:\\Program Files\\quelt\\quelt-gui.exe", arguments);
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  EXPECT_STREQ(parsed[0], L"C:\\Program Files\\quelt\\quelt-gui.exe");
  for (size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(std::wstring(parsed[i + 1]), arguments[i]) << i;
  }
  LocalFree(parsed);
}

// Our own split, which the host uses in place of CommandLineToArgvW (and
// shell32.dll), gives what it gives.
TEST(CommandLineWin32, OurSplitAgreesWithCommandLineToArgv) {
  const std::wstring lines[] = {
      L"\"C:\\Program Files\\q\\host.exe\" chrome-extension://abc/ --parent-window=0",
      L"host.exe C:\\m\\h.json @quelt",
      L"\"C:\\dir\\\" a",
      L"p  a\tb   ",
      L"p \"\"",
      L"p a\\\\\"b c\"",
      L"p a\\\\\\\"b",
      L"p a\\\\b",
      L"p \"say \"\"hi\"\"\"",
      L"p \"unclosed arg",
      windows_command_line(L"C:\\Program Files\\quelt\\quelt-gui.exe",
                           {L"", L" ", L"C:\\My Profiles\\", L"say \"hi\"", L"\\\"", L"x\\\"y"}),
  };
  for (const std::wstring& line : lines) {
    int count = 0;
    LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::wstring> theirs(parsed, parsed + count);
    LocalFree(parsed);
    EXPECT_EQ(split_windows_command_line(line), theirs) << std::string(line.begin(), line.end());
  }
}

}  // namespace
}  // namespace quelt::command_line
