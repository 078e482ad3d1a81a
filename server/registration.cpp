// SPDX-License-Identifier: MIT
#include "registration.h"

#include <cstdio>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include <shellapi.h>

#include "registry_script.h"
#include "tslv/istslv.h"

namespace tslv::server {

namespace {

// The type library of the module's resources: its identifier and version.
const GUID kLibraryId = {0xF700A445, 0x564C, 0x4F70, {0xAE, 0xBD, 0x3E, 0x27, 0x08, 0xCD, 0x02, 0xAB}};
constexpr WORD kLibraryMajor = 13;
constexpr WORD kLibraryMinor = 0;
constexpr int kRegistryScriptResource = 101;

HINSTANCE moduleInstance = nullptr;

std::u16string fromWide(const wchar_t* text) {
  std::u16string result;
  for (; *text != L'\0'; ++text) result += static_cast<char16_t>(*text);
  return result;
}

std::wstring toWide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring guidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// The module file's full path; empty if it does not fit.
std::wstring modulePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(moduleInstance, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return std::wstring(path.data(), length);
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

HRESULT fromStatus(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

HKEY rootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::classesRoot:
      return HKEY_CLASSES_ROOT;
    case RegistryRoot::currentUser:
      return HKEY_CURRENT_USER;
    case RegistryRoot::localMachine:
      return HKEY_LOCAL_MACHINE;
    case RegistryRoot::users:
      return HKEY_USERS;
  }
  return HKEY_CLASSES_ROOT;
}

// Deletes a key with everything below it; a key that is not there is no failure.
LONG deleteTree(HKEY parent, const std::wstring& name) {
  LONG status = RegDeleteTreeW(parent, name.c_str());
  if (status == ERROR_SUCCESS) status = RegDeleteKeyW(parent, name.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

HRESULT registerKey(HKEY parent, const ScriptKey& key) {
  const std::wstring name = toWide(key.name);
  if (key.kind == ScriptKey::Kind::forceRemove || key.kind == ScriptKey::Kind::deleteKey) {
    const LONG status = deleteTree(parent, name);
    if (status != ERROR_SUCCESS) return fromStatus(status);
    if (key.kind == ScriptKey::Kind::deleteKey) return S_OK;
  }
  HKEY opened = nullptr;
  LONG status = RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                &opened, nullptr);
  if (status != ERROR_SUCCESS) return fromStatus(status);
  HRESULT hr = S_OK;
  for (const ScriptValue& value : key.values) {
    const std::wstring valueName = toWide(value.name);
    const std::wstring data = toWide(value.data);
    status = RegSetValueExW(opened, valueName.empty() ? nullptr : valueName.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
      hr = fromStatus(status);
      break;
    }
  }
  for (std::size_t i = 0; SUCCEEDED(hr) && i < key.subkeys.size(); ++i) hr = registerKey(opened, key.subkeys[i]);
  RegCloseKey(opened);
  return hr;
}

HRESULT unregisterKey(HKEY parent, const ScriptKey& key) {
  const std::wstring name = toWide(key.name);
  if (key.kind != ScriptKey::Kind::noRemove) return fromStatus(deleteTree(parent, name));
  // A key that stays: what the script put below it goes.
  HKEY opened = nullptr;
  const LONG status = RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &opened);
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  if (status != ERROR_SUCCESS) return fromStatus(status);
  HRESULT hr = S_OK;
  for (const ScriptValue& value : key.values) {
    if (!value.name.empty()) RegDeleteValueW(opened, toWide(value.name).c_str());
  }
  for (std::size_t i = 0; SUCCEEDED(hr) && i < key.subkeys.size(); ++i) hr = unregisterKey(opened, key.subkeys[i]);
  RegCloseKey(opened);
  return hr;
}

// Runs the module's registry script for registering or for unregistering.
HRESULT updateRegistry(bool registering) noexcept try {
  wchar_t version[8] = {};
  std::swprintf(version, 8, L"%2.1f", kLibraryMajor + kLibraryMinor / 10.0);
  const std::wstring module = modulePath();
  if (module.empty()) return E_FAIL;
  const Replacements replacements = {
      {u"UUID", fromWide(guidText(CLSID_TSLV).c_str())},
      {u"HelpString", u"TSLV Class 13.0"},
      {u"ProgID", u"Tellurion13.Tslv.1"},
      {u"TypeLibVersion", fromWide(version)},
      {u"TypeLibUUID", fromWide(guidText(kLibraryId).c_str())},
      {u"MODULE", fromWide(module.c_str())},
  };

  // A registry resource carries no terminating 0: its size tells where it ends.
  HRSRC found = FindResourceW(moduleInstance, MAKEINTRESOURCEW(kRegistryScriptResource), L"REGISTRY");
  if (found == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  HGLOBAL loaded = LoadResource(moduleInstance, found);
  const DWORD size = SizeofResource(moduleInstance, found);
  const char* text = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (text == nullptr || size == 0) return E_FAIL;

  std::vector<ScriptRoot> script;
  std::string error;
  if (!parseRegistryScript(text, size, replacements, script, error)) return E_FAIL;  // nothing written
  for (const ScriptRoot& root : script) {
    for (const ScriptKey& key : root.keys) {
      const HRESULT hr = registering ? registerKey(rootKey(root.root), key) : unregisterKey(rootKey(root.root), key);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
} catch (const std::bad_alloc&) {
  return E_OUTOFMEMORY;
}

HRESULT registerTypeLibrary() {
  std::wstring module = modulePath();
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLibEx(module.c_str(), REGKIND_NONE, &library);
  if (FAILED(hr)) return hr;
  hr = RegisterTypeLib(library, module.data(), nullptr);
  library->Release();
  return hr;
}

HRESULT unregisterTypeLibrary() {
  const std::wstring module = modulePath();
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLibEx(module.c_str(), REGKIND_NONE, &library);
  if (FAILED(hr)) return hr;
  TLIBATTR* attributes = nullptr;
  hr = library->GetLibAttr(&attributes);
  if (SUCCEEDED(hr)) {
    hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                           attributes->syskind);
    library->ReleaseTLibAttr(attributes);
  }
  library->Release();
  return hr;
}

// Runs with the thread's locale set to the system default, and puts the caller's back.
class SystemLocale {
 public:
  SystemLocale() noexcept : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocale() { SetThreadLocale(saved_); }
  SystemLocale(const SystemLocale&) = delete;
  SystemLocale& operator=(const SystemLocale&) = delete;

 private:
  LCID saved_;
};

}  // namespace

void setModuleInstance(HINSTANCE instance) noexcept { moduleInstance = instance; }

// The module's path and the identifiers' texts are strings that may fail to allocate: no exception
// leaves these functions.
HRESULT registerServer() noexcept try {
  SystemLocale locale;
  HRESULT hr = updateRegistry(true);
  if (SUCCEEDED(hr)) hr = registerTypeLibrary();
  return hr;
} catch (...) {
  return E_OUTOFMEMORY;
}

HRESULT unregisterServer() noexcept {
  HRESULT hr = S_OK;
  try {
    SystemLocale locale;
    hr = updateRegistry(false);
    if (SUCCEEDED(hr)) hr = unregisterTypeLibrary();
  } catch (...) {
    hr = E_OUTOFMEMORY;
  }
  reregisterRemainingServer();  // whatever the unregistration gave
  return hr;
}

void reregisterRemainingServer() noexcept try {
  wchar_t keyPath[256] = {};
  std::swprintf(keyPath, 256, L"CLSID\\%ls\\InprocServer32", guidText(CLSID_TSLV).c_str());
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
    return;
  }
  // The server's path, in room for 511 characters and a 0. A path that does not fit, or that holds a
  // double quote, starts nothing: no cut-off or broken argument is ever passed on.
  wchar_t path[512] = {};
  DWORD size = sizeof path - sizeof(wchar_t);
  const LONG status = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size);
  RegCloseKey(key);
  if (status == ERROR_MORE_DATA) return;
  if (status != ERROR_SUCCESS) path[0] = L'\0';  // a missing value is an empty path
  path[511] = L'\0';
  if (std::wcschr(path, L'"') != nullptr) return;

  wchar_t parameters[1024] = {};
  const int length = std::swprintf(parameters, 1024, L"/s \"%ls\"", path);
  if (length < 0) return;
  // The system's own tool, by its full path: a bare name would be looked up along a search path that
  // starts in places a user may write to.
  wchar_t tool[MAX_PATH] = {};
  const UINT directory = GetSystemDirectoryW(tool, MAX_PATH);
  if (directory == 0 || directory + 14 >= MAX_PATH) return;
  std::wcscat(tool, L"\\regsvr32.exe");
  ShellExecuteW(nullptr, nullptr, tool, parameters, nullptr, SW_HIDE);
} catch (...) {
  // Without the class key's text there is nothing to start.
}

}  // namespace tslv::server
