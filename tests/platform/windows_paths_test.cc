#include "platform/windows_paths.h"

#include <gtest/gtest.h>

namespace quelt::windows_paths {
namespace {

TEST(WindowsPaths, Absolute) {
  struct Case {
    const wchar_t* path;
    bool absolute;
  };
  const Case cases[] = {
      {L"C:\\Profiles", true},
      {L"c:/Profiles", true},
      {L"C:\\", true},
      {L"C:Profiles", false},
      {L"C:", false},
      {L"\\Profiles", false},
      {L"/Profiles", false},
      {L"", false},
      {L"Profiles", false},
      {L"1:\\x", false},
      {L"\\\\server\\share", true},
      {L"\\\\server\\share\\sub\\dir", true},
      {L"//server/share/sub", true},
      {L"\\\\server", false},
      {L"\\\\server\\", false},
      {L"\\\\\\share", false},
      {L"\\\\.\\COM1", true},
      {L"//./pipe/x", true},
      {L"\\\\?\\C:\\x", true},
      {L"\\\\?\\UNC\\server\\share", true},
      {L"\\\\?\\anything", true},
      {L" C:\\x", false},
      {L"\"C:\\x\"", false},
      {L"\xFEFF"
       L"C:\\x",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
}

TEST(WindowsPaths, Join) {
  struct Case {
    const wchar_t* dir;
    const wchar_t* joined;
  };
  const Case cases[] = {
      {L"C:\\Users\\u\\AppData\\Roaming", L"C:\\Users\\u\\AppData\\Roaming\\ipc.json"},
      {L"C:\\Users\\u\\AppData\\Roaming\\", L"C:\\Users\\u\\AppData\\Roaming\\ipc.json"},
      {L"C:/tmp/", L"C:/tmp/ipc.json"},
      {L"C:", L"C:ipc.json"},
      {L"", L"ipc.json"},
      {L"rel", L"rel\\ipc.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.dir, L"ipc.json"), c.joined) << c.dir;
}

TEST(WindowsPaths, ParentDir) {
  struct Case {
    const wchar_t* path;
    const wchar_t* parent;  // nullptr: none
  };
  const Case cases[] = {
      {L"C:\\Program Files\\quelt\\quelt-host.exe", L"C:\\Program Files\\quelt"},
      {L"C:\\quelt-host.exe", L"C:\\"},
      {L"Z:\\tmp\\x\\h.exe", L"Z:\\tmp\\x"},
      {L"\\\\server\\share\\h.exe", L"\\\\server\\share\\"},
      {L"\\\\?\\C:\\dir\\h.exe", L"\\\\?\\C:\\dir"},
      {L"C:\\", nullptr},
      {L"\\\\server\\share", nullptr},
      {L"", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::wstring> parent = parent_dir(c.path);
    if (c.parent == nullptr) {
      EXPECT_FALSE(parent) << c.path;
    } else {
      EXPECT_EQ(parent, std::wstring(c.parent)) << c.path;
    }
  }
}

}  // namespace
}  // namespace quelt::windows_paths
