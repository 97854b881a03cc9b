/*
 * Marks a file by its handle value: one process opens it as inheritable and passes the value on as
 * decimal text, another looks the value up among its own handles and compares the file behind it
 * with a path.
 */
#include <windows.h>

#include "child_test_platform.h"

namespace quelt::child_test {

InheritableFile::~InheritableFile() {
  // INVALID_HANDLE_VALUE is -1, the same as the field's default, so neither a failed open nor an
  // unused object is closed.
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool open_inheritable(const std::filesystem::path& path, InheritableFile& file) {
  // Inheritable: only the start's list of handles keeps it from a child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inheritable, OPEN_EXISTING, 0, nullptr);
  file.handle = reinterpret_cast<intptr_t>(h);
  file.value = std::to_string(file.handle);
  return h != INVALID_HANDLE_VALUE;
}

bool refers_to(std::string_view handle, const std::filesystem::path& path) {
  HANDLE held = handle == "stdin" ? GetStdHandle(STD_INPUT_HANDLE)
                                  : reinterpret_cast<HANDLE>(std::stoll(std::string(handle)));
  BY_HANDLE_FILE_INFORMATION a{};
  if (!GetFileInformationByHandle(held, &a)) return false;
  // Asks for attributes only and shares everything, so a file already open elsewhere can still be
  // opened.
  HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION b{};
  const bool known = GetFileInformationByHandle(named, &b) != 0;
  CloseHandle(named);
  // Volume serial and file index together identify the file, however its path is spelled.
  return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace quelt::child_test
