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

}  // namespace
}  // namespace quelt::command_line
