// SPDX-License-Identifier: MIT
// The DLL under the real COM runtime and registry: its exports, its class object, aggregation, the
// lock count, registration and unregistration, the thread locale, and the re-registration step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "tslv/platform.h"

#include <winver.h>

#include "run_program.h"
#include "tslv/istslv.h"

namespace {

// Loads the tslv.dll that lies beside the test program and drives it through its four exports,
// regsvr32, the registry and the version API. The exports are looked up once per process, and the
// fixture checks them before each test body. Registration tests change the machine's real
// HKEY_CLASSES_ROOT and read it back through shared helpers, so they need the rights to write
// there and must not run at the same time as one another. The module's lock count is also shared
// by the whole process: a test that leaks a reference makes later checks of canUnloadNow fail.
const wchar_t kClassKey[] = L"CLSID\\{EDBC438F-C052-4822-B0D5-CD70D444DC2D}";
const wchar_t kServerKey[] = L"CLSID\\{EDBC438F-C052-4822-B0D5-CD70D444DC2D}\\InprocServer32";
const wchar_t kProgIdKey[] = L"Tellurion13.Tslv.1";
const wchar_t kTypeLibKey[] = L"TypeLib\\{F700A445-564C-4F70-AEBD-3E2708CD02AB}";
const GUID kLibraryId = {0xF700A445, 0x564C, 0x4F70, {0xAE, 0xBD, 0x3E, 0x27, 0x08, 0xCD, 0x02, 0xAB}};

// The DLL beside this program.
std::wstring dllPath() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  // The + 1 keeps the backslash: C:\b\t.exe has its last one at index 4, so five characters stay
  // and the result is C:\b\tslv.dll. Without a backslash, npos + 1 wraps to 0 and the bare file
  // name remains.
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"tslv.dll";
}

// An export, as the type it has.
template <class Function>
Function exported(HMODULE module, const char* name) {
  // A name that is not exported gives null, which SetUp catches before a test can call it.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Module {
  // Has to stay the first member: members are initialised in the order of their declaration, and
  // the lookups below use the handle. The library is not freed, so the pointers stay good until
  // the process ends.
  HMODULE handle = LoadLibraryW(dllPath().c_str());
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
  using NoArguments = HRESULT(STDAPICALLTYPE*)();
  GetClassObject getClassObject = exported<GetClassObject>(handle, "DllGetClassObject");
  NoArguments canUnloadNow = exported<NoArguments>(handle, "DllCanUnloadNow");
  NoArguments registerServer = exported<NoArguments>(handle, "DllRegisterServer");
  NoArguments unregisterServer = exported<NoArguments>(handle, "DllUnregisterServer");
};

Module& module() {
  static Module loaded;
  return loaded;
}

class Server : public testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  // A fatal failure here makes googletest skip the test body, so tests call the exports without
  // checking them again.
  void SetUp() override {
    ASSERT_NE(module().handle, nullptr);
    ASSERT_NE(module().getClassObject, nullptr);
    ASSERT_NE(module().canUnloadNow, nullptr);
    ASSERT_NE(module().registerServer, nullptr);
    ASSERT_NE(module().unregisterServer, nullptr);
  }
  // Each call gives the caller a reference to release; one that is kept holds canUnloadNow at
  // S_FALSE. The check is an EXPECT because the ASSERT macros cannot be used in a function that
  // returns a value.
  IClassFactory* factory() {
    IClassFactory* f = nullptr;
    EXPECT_EQ(module().getClassObject(CLSID_TSLV, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    return f;
  }
};

// CLSID has separate 32-bit and 64-bit views, so the view is named outright and the answer does
// not depend on how the test program was built. Any failure to open the key counts as absent.
bool keyExists(const wchar_t* path, REGSAM view = KEY_WOW64_64KEY) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A null name reads the default value. Any type is accepted by the query so that a value of the
// wrong type, such as a DWORD, shows up as <not REG_SZ> and not as missing.
std::wstring stringValue(const wchar_t* path, const wchar_t* name) {
  wchar_t data[1024] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path, name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) return L"<none>";
  return type == REG_SZ ? std::wstring(data) : L"<not REG_SZ>";
}

// The names of a key's subkeys, or of its values.
enum class Names { subkeys, values };

// Asks for index 0, 1, 2 and so on until a call fails, which is normally the end of the list. A
// key that cannot be opened gives an empty list, just like a key with nothing in it. The buffer
// fits the longest key name, 255 characters, and its terminator.
std::vector<std::wstring> names(const wchar_t* path, Names which) {
  std::vector<std::wstring> found;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return found;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // Set again on each pass: the call takes the buffer's size here and overwrites it with the
    // length of the name it found.
    DWORD length = 256;
    const LONG status = which == Names::subkeys
                            ? RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr)
                            : RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    found.emplace_back(name);
  }
  RegCloseKey(key);
  return found;
}

std::vector<std::wstring> subkeys(const wchar_t* path) { return names(path, Names::subkeys); }
std::vector<std::wstring> valueNames(const wchar_t* path) { return names(path, Names::values); }

void expectRegistered() {
  const std::wstring clsid = L"{EDBC438F-C052-4822-B0D5-CD70D444DC2D}";
  EXPECT_EQ(stringValue(kProgIdKey, nullptr), L"TSLV Class 13.0");
  EXPECT_EQ(stringValue(L"Tellurion13.Tslv.1\\CLSID", nullptr), clsid);
  EXPECT_EQ(stringValue(kClassKey, nullptr), L"TSLV Class 13.0");
  EXPECT_EQ(stringValue((std::wstring(kClassKey) + L"\\ProgID").c_str(), nullptr), L"Tellurion13.Tslv.1");
  // Windows paths ignore case, so the stored path may differ from ours in case alone.
  EXPECT_EQ(_wcsicmp(stringValue(kServerKey, nullptr).c_str(), dllPath().c_str()), 0)
      << stringValue(kServerKey, nullptr);
  EXPECT_EQ(stringValue(kServerKey, L"ThreadingModel"), L"Both");
  EXPECT_EQ(stringValue((std::wstring(kClassKey) + L"\\TypeLib").c_str(), nullptr),
            L"{F700A445-564C-4F70-AEBD-3E2708CD02AB}");
  EXPECT_EQ(stringValue((std::wstring(kClassKey) + L"\\Version").c_str(), nullptr), L"13.0");
  // Nothing else under the class key.
  std::vector<std::wstring> keys = subkeys(kClassKey);
  // The order of enumeration is not something to rely on, so the names are sorted before they are
  // compared.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"InprocServer32", L"ProgID", L"TypeLib", L"Version"}));
  EXPECT_EQ(valueNames(kClassKey), std::vector<std::wstring>{L""});
  EXPECT_EQ(subkeys(kServerKey).size(), 0u);
  EXPECT_EQ(subkeys(kProgIdKey), std::vector<std::wstring>{L"CLSID"});
  // The type library, at 13.0, locale 0.
  ITypeLib* library = nullptr;
  // Loads the library through its registration, which also shows that the registered path leads to
  // a readable type library.
  EXPECT_EQ(LoadRegTypeLib(kLibraryId, 13, 0, 0, &library), S_OK);
  if (library != nullptr) library->Release();
  // Version numbers under TypeLib are written in hexadecimal, so 13.0 is the key d.0; the 0 below
  // it is the locale.
  EXPECT_TRUE(keyExists((std::wstring(kTypeLibKey) + L"\\d.0\\0").c_str()));
}

void expectUnregistered() {
  EXPECT_FALSE(keyExists(kProgIdKey));
  EXPECT_FALSE(keyExists(kClassKey));
  // The shared CLSID parent must survive; removing it would take every other class's registration
  // with it.
  EXPECT_TRUE(keyExists(L"CLSID"));
  EXPECT_FALSE(keyExists((std::wstring(kTypeLibKey) + L"\\d.0").c_str()));
}

// The version resource as Explorer's properties page and installers read it: through the platform's
// version API, in the language and code page that its translation table names.
TEST_F(Server, VersionResourceNamesTheProductItsAuthorsAndTheCopyright) {
  const std::wstring path = dllPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_NE(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  struct Translation {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  UINT length = 0;
  // VerQueryValueW gives pointers into block instead of copies, so block has to outlive
  // translation and fixed.
  ASSERT_TRUE(
      VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_GE(length, sizeof(Translation));
  const auto value = [&](const wchar_t* name) {
    wchar_t query[128];
    // Language and code page become eight hex digits: 0x0409 and 0x04b0 would give
    // \StringFileInfo\040904b0\CompanyName.
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage, name);
    wchar_t* text = nullptr;
    UINT count = 0;
    if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&text), &count) || text == nullptr) {
      return std::wstring(L"<none>");
    }
    return std::wstring(text);
  };
  EXPECT_EQ(value(L"CompanyName"), L"The TSLV authors");
  EXPECT_EQ(value(L"LegalCopyright"), L"Copyright (c) 2026 The TSLV authors");
  EXPECT_EQ(value(L"ProductName"), L"TSLV serializer");
  EXPECT_EQ(value(L"FileVersion"), L"13.0.3.612");
  EXPECT_EQ(value(L"OriginalFilename"), L"tslv.dll");
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, (13u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, (3u << 16) | 612u);
}

TEST_F(Server, ClassObjectIsMadeOnceAndUnknownClassesAreRefused) {
  IClassFactory* first = factory();
  IClassFactory* second = factory();
  EXPECT_EQ(first, second);
  // Starts as a non-null value so that the null check below proves the failing call cleared it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(module().getClassObject(IID_IStream, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(module().getClassObject(CLSID_TSLV, IID_IClassFactory, nullptr), E_POINTER);
  first->Release();
  second->Release();
}

// Takes a factory reference, an object and a lock, then gives them up one at a time. After each
// step whatever is left must by itself keep the answer at S_FALSE; S_OK may return only when all
// are gone.
TEST_F(Server, LockCountFollowsObjectsClassObjectReferencesAndLocks) {
  EXPECT_EQ(module().canUnloadNow(), S_OK);
  IClassFactory* f = factory();
  EXPECT_EQ(module().canUnloadNow(), S_FALSE) << "a reference beyond the module's own";
  ISTSLV3* object = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(&object)), S_OK);
  ASSERT_EQ(f->LockServer(TRUE), S_OK);
  f->Release();
  EXPECT_EQ(module().canUnloadNow(), S_FALSE);
  object->Release();
  EXPECT_EQ(module().canUnloadNow(), S_FALSE) << "the lock";
  f = factory();
  ASSERT_EQ(f->LockServer(FALSE), S_OK);
  void* none = reinterpret_cast<void*>(1);
  // The refused request must leave no object counted, or the last check of this test would still
  // see S_FALSE.
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  f->Release();
  EXPECT_EQ(module().canUnloadNow(), S_OK);
}

// An outer object of the test's own.
struct Outer final : IUnknown {
  // The 1 is the test's own reference. The object lives on the stack, so Release only counts and
  // reaching zero deletes nothing.
  LONG references = 1;
  // Holds the reference that CreateInstance returned, and the test releases it by hand.
  IUnknown* inner = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // COM identity: whoever asks the aggregate for IUnknown must get the outer object. Other
    // interfaces are left to the inner one.
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&references)); }
};

TEST_F(Server, AggregationGivesTheInnerUnknownAndForwardsToTheOuter) {
  IClassFactory* f = factory();
  Outer outer;
  void* p = reinterpret_cast<void*>(1);
  // With an outer object, creation may ask only for IUnknown, since the outer needs the inner's
  // own IUnknown to control its lifetime.
  EXPECT_EQ(f->CreateInstance(&outer, IID_ISTSLV, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, &p), S_OK);
  outer.inner = static_cast<IUnknown*>(p);
  ISTSLV* tslv = nullptr;
  // The interface counts on the outer object, so outer.references goes from 1 to 2 here, to 3 with
  // AddRef, back to 2, to 3 for identity, and down to 1 after the last two releases.
  ASSERT_EQ(outer.inner->QueryInterface(IID_ISTSLV, reinterpret_cast<void**>(&tslv)), S_OK);
  EXPECT_EQ(outer.references, 2);
  tslv->AddRef();
  EXPECT_EQ(outer.references, 3);
  tslv->Release();
  IUnknown* identity = nullptr;
  ASSERT_EQ(tslv->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  tslv->Release();
  EXPECT_EQ(outer.references, 1);
  EXPECT_EQ(module().canUnloadNow(), S_FALSE);
  // This is the inner's own IUnknown, the one that does not forward: releasing it ends the inner
  // object and leaves the outer's count alone.
  outer.inner->Release();
  f->Release();
  EXPECT_EQ(module().canUnloadNow(), S_OK);
}

TEST_F(Server, RegistrationWritesTheEntriesAndUnregistrationRemovesThem) {
  const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
  // Gives the thread a locale of its own choosing, so the checks below can tell whether the
  // exports hand back the caller's locale after success and after failure.
  ASSERT_TRUE(SetThreadLocale(german));
  ASSERT_EQ(module().registerServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), german);
  expectRegistered();
  ASSERT_EQ(module().registerServer(), S_OK);  // the class key is made anew: the same entries
  expectRegistered();

  ASSERT_EQ(module().unregisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), german);
  expectUnregistered();
  // Unregistering again fails (the type library is not registered), and the locale still comes back.
  EXPECT_TRUE(FAILED(module().unregisterServer()));
  EXPECT_EQ(GetThreadLocale(), german);
  // The locale belongs to the thread, which later tests share.
  SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
}

TEST_F(Server, Regsvr32RegistersAndUnregisters) {
  // /s keeps regsvr32 from showing a message box that would hold the test up. The quotes keep a
  // path with spaces in one piece.
  ASSERT_EQ(tslv::test::runProgram(L"regsvr32.exe /s \"" + dllPath() + L"\""), 0u);
  expectRegistered();
  ASSERT_EQ(tslv::test::runProgram(L"regsvr32.exe /u /s \"" + dllPath() + L"\""), 0u);
  expectUnregistered();
}

// The regsvr32 being waited for runs in its own process, so the key is polled. The last look after
// the loop catches a key that appeared during the final sleep. Where the key is expected to stay
// away, the call takes the whole limit.
bool waitForKey(const wchar_t* path, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (keyExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return keyExists(path);
}

TEST_F(Server, UnregisteringStartsRegsvr32ForARegistrationThatRemains) {
  // None left in either view: nothing is started, nothing comes back.
  ASSERT_EQ(module().registerServer(), S_OK);
  ASSERT_EQ(module().unregisterServer(), S_OK);
  EXPECT_FALSE(waitForKey(kClassKey, std::chrono::seconds(2)));

  // A registration of the class in the 32-bit view, naming this DLL: unregistering the 64-bit one
  // has regsvr32 register it again, which brings the 64-bit entries back.
  ASSERT_EQ(module().registerServer(), S_OK);
  HKEY key = nullptr;
  // Creating the server key also creates the class key above it, which is why the clean-up at the
  // end deletes both.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring path = dllPath();
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  EXPECT_EQ(module().unregisterServer(), S_OK);
  EXPECT_TRUE(waitForKey(kServerKey, std::chrono::seconds(30))) << "regsvr32 registered the remaining server";

  // A stored path with a double quote starts nothing.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);  // no 64-bit entry: the 32-bit one is found
  // Opens instead of creating, so it also confirms that the 32-bit entry outlived the steps above.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key), ERROR_SUCCESS);
  // Put between quotes on a command line, this text would end the path after C:\x and turn /u into
  // a switch of its own.
  const std::wstring quoted = L"C:\\x\" /u \"" + path;
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(quoted.c_str()),
                 static_cast<DWORD>((quoted.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  module().unregisterServer();
  EXPECT_FALSE(waitForKey(kClassKey, std::chrono::seconds(2)));

  // Clean up the 32-bit view.
  RegDeleteKeyExW(HKEY_CLASSES_ROOT, kServerKey, KEY_WOW64_32KEY, 0);
  RegDeleteKeyExW(HKEY_CLASSES_ROOT, kClassKey, KEY_WOW64_32KEY, 0);
  // The class key was deleted by hand above, so a full registration followed by its removal brings
  // the 64-bit entries to a known end state.
  ASSERT_EQ(module().registerServer(), S_OK);
  ASSERT_EQ(module().unregisterServer(), S_OK);
  expectUnregistered();
}

}  // namespace
