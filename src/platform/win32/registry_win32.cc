#include <windows.h>

#include "platform/error.h"
#include "platform/registry.h"
#include "platform/win32/error_text_win32.h"
#include "platform/win32/handle_win32.h"

namespace quelt::platform {
namespace {

// The key's name as the registry takes it; nothing for text that cannot be.
std::optional<Path> key_name(std::string_view key) {
  std::optional<Path> name = path_from_utf8(key);
  if (!name || !is_usable_path(*name)) return std::nullopt;
  return name;
}

HKEY root_of(RegistryHive hive) {
  return hive == RegistryHive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

}  // namespace

std::string_view hive_word(RegistryHive hive) {
  return hive == RegistryHive::current_user ? "HKCU" : "HKLM";
}

bool set_registry_default(RegistryHive hive, std::string_view key_text, PathView value,
                          std::string* err) {
  std::optional<Path> name = key_name(key_text);
  if (!name || value.find(L'\0') != PathView::npos) return fail_with(err, "unusable text");
  const Path data(value);
  Key key;
  LSTATUS status =
      RegCreateKeyExW(root_of(hive), name->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key.handle, nullptr);
  if (status != ERROR_SUCCESS) return fail_with(err, error_text(static_cast<DWORD>(status)));
  // REG_SZ data is counted in bytes and carries its terminator.
  const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key.handle, nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  if (status != ERROR_SUCCESS) return fail_with(err, error_text(static_cast<DWORD>(status)));
  return true;
}

std::optional<Path> registry_default(RegistryHive hive, std::string_view key_text, std::string* err,
                                     RegistryView view) {
  std::optional<Path> name = key_name(key_text);
  if (!name) {
    return fail_with(err, "unusable text");
  }
  REGSAM access = KEY_QUERY_VALUE;
  if (view == RegistryView::wow32) access |= KEY_WOW64_32KEY;
  if (view == RegistryView::wow64) access |= KEY_WOW64_64KEY;
  Key key;
  LSTATUS status = RegOpenKeyExW(root_of(hive), name->c_str(), 0, access, &key.handle);
  DWORD bytes = 0;
  if (status == ERROR_SUCCESS) {
    status = RegGetValueW(key.handle, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  }
  for (int attempt = 0; attempt < 3 && status == ERROR_SUCCESS; ++attempt) {
    // The size counts the terminator; a value that grew between the calls
    // is asked for again.
    Path data(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegGetValueW(key.handle, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, data.data(), &size);
    if (status == ERROR_SUCCESS) {
      data.resize(wcsnlen(data.c_str(), data.size()));
      return data;
    }
    if (status == ERROR_MORE_DATA) {
      bytes = size;
      status = ERROR_SUCCESS;
    }
  }
  if (status == ERROR_SUCCESS) {
    fail_with(err, "the default value kept changing while it was read");
  } else if (status == ERROR_FILE_NOT_FOUND) {
    fail_with(err, "the key or its default value does not exist");
  } else if (status == ERROR_UNSUPPORTED_TYPE) {
    fail_with(err, "the default value is not text");
  } else {
    fail_with(err, error_text(static_cast<DWORD>(status)));
  }
  return std::nullopt;
}

std::optional<uint32_t> registry_dword(RegistryHive hive, std::string_view key_text,
                                       std::string_view value_text) {
  std::optional<Path> name = key_name(key_text);
  std::optional<Path> value = path_from_utf8(value_text);
  if (!name || !value) return std::nullopt;
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (RegGetValueW(root_of(hive), name->c_str(), value->c_str(), RRF_RT_REG_DWORD, nullptr, &data,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(data);
}

std::optional<std::vector<std::string>> registry_texts(RegistryHive hive,
                                                       std::string_view key_text) {
  std::optional<Path> name = key_name(key_text);
  if (!name) return std::nullopt;
  Key key;
  if (RegOpenKeyExW(root_of(hive), name->c_str(), 0, KEY_QUERY_VALUE, &key.handle) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<std::string> texts;
  // Value names of a policy list are short numbers; data up to a host name.
  for (DWORD index = 0;; ++index) {
    wchar_t value_name[256];
    DWORD name_size = 256;
    wchar_t data[1024];
    DWORD data_size = sizeof data;
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key.handle, index, value_name, &name_size, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    const size_t chars = wcsnlen(data, data_size / sizeof(wchar_t));
    texts.push_back(path_to_utf8(PathView(data, chars)));
  }
  return texts;
}

std::optional<Removal> delete_registry_key(RegistryHive hive, std::string_view key_text,
                                           std::string* err) {
  std::optional<Path> name = key_name(key_text);
  if (!name) {
    return fail_with(err, "unusable text");
  }
  // Only a key without subkeys; one with subkeys is not ours to remove and
  // fails here.
  const LSTATUS status = RegDeleteKeyW(root_of(hive), name->c_str());
  if (status == ERROR_SUCCESS) return Removal::removed;
  if (status == ERROR_FILE_NOT_FOUND) return Removal::absent;
  return fail_with(err, error_text(static_cast<DWORD>(status)));
}

std::optional<Removal> delete_empty_registry_key(RegistryHive hive, std::string_view key_text,
                                                 std::string* err) {
  std::optional<Path> name = key_name(key_text);
  if (!name) {
    return fail_with(err, "unusable text");
  }
  Key key;
  LSTATUS status = RegOpenKeyExW(root_of(hive), name->c_str(), 0, KEY_QUERY_VALUE, &key.handle);
  if (status == ERROR_FILE_NOT_FOUND) return Removal::absent;
  if (status != ERROR_SUCCESS) return fail_with(err, error_text(static_cast<DWORD>(status)));
  DWORD subkeys = 0;
  DWORD values = 0;
  status = RegQueryInfoKeyW(key.handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                            &values, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return fail_with(err, error_text(static_cast<DWORD>(status)));
  if (subkeys != 0 || values != 0) return fail_with(err, "the key holds other keys or values");
  return delete_registry_key(hive, key_text, err);
}

}  // namespace quelt::platform
