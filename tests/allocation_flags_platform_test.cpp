// SPDX-License-Identifier: MIT
// The allocation setting as read from the real registry: only a REG_DWORD of 1 asks for moveable
// blocks; no key, no value, another number, another type or a longer value leaves them fixed.
//
// The test writes HKEY_LOCAL_MACHINE\Software\Marrowind\TSLV itself and puts back what it found:
// a key that was there is copied aside first and copied back at the end. All cases run in one
// test, so that no two test processes change the key at the same time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "serializer/allocation_flags.h"
#include "test_bytes.h"

namespace {

using tslv::test::Bytes;
using tslv::test::hex;

constexpr const wchar_t* kParent = L"Software\\Marrowind";
constexpr const wchar_t* kKey = L"Software\\Marrowind\\TSLV";
constexpr const wchar_t* kSavedKey = L"Software\\Marrowind\\TSLV (saved by a test)";
constexpr const wchar_t* kValue = L"AllocateMoveableMemory";

bool keyExists(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

LONG createKey(const wchar_t* path, HKEY* key) {
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key,
                         nullptr);
}

// The key at the path, with everything under it.
LONG deleteTree(const wchar_t* path) { return RegDeleteTreeW(HKEY_LOCAL_MACHINE, path); }

// Copies the tree at one path to another that does not exist yet.
LONG copyTree(const wchar_t* from, const wchar_t* to) {
  HKEY source = nullptr;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, from, 0, KEY_READ, &source);
  if (status != ERROR_SUCCESS) return status;
  HKEY target = nullptr;
  status = createKey(to, &target);
  if (status == ERROR_SUCCESS) {
    status = RegCopyTreeW(source, nullptr, target);
    RegCloseKey(target);
  }
  RegCloseKey(source);
  return status;
}

class AllocationFlagsSetting : public testing::Test {
 protected:
  void SetUp() override {
    parentExisted_ = keyExists(kParent);
    keyExisted_ = keyExists(kKey);
    HKEY key = nullptr;
    const LONG status = createKey(kKey, &key);
    if (status == ERROR_ACCESS_DENIED) GTEST_SKIP() << "no write access to HKEY_LOCAL_MACHINE";
    ASSERT_EQ(status, ERROR_SUCCESS);
    RegCloseKey(key);
    if (keyExisted_) {
      ASSERT_EQ(copyTree(kKey, kSavedKey), ERROR_SUCCESS);
    }
    saved_ = keyExisted_;
  }

  void TearDown() override {
    if (keyExists(kKey)) {
      EXPECT_EQ(deleteTree(kKey), ERROR_SUCCESS);
    }
    if (saved_) {
      EXPECT_EQ(copyTree(kSavedKey, kKey), ERROR_SUCCESS);
      EXPECT_EQ(deleteTree(kSavedKey), ERROR_SUCCESS);
    }
    if (!parentExisted_ && keyExists(kParent)) {
      EXPECT_EQ(deleteTree(kParent), ERROR_SUCCESS);
    }
    EXPECT_EQ(keyExists(kKey), keyExisted_);
    EXPECT_EQ(keyExists(kParent), parentExisted_);
  }

  bool parentExisted_ = false;
  bool keyExisted_ = false;
  bool saved_ = false;
};

enum class Stored { noKey, noValue, value };

struct Case {
  const char* what;
  Stored stored;
  DWORD type;
  Bytes data;
  UINT expected;
};

Bytes utf16(const wchar_t* text) {
  Bytes bytes(sizeof(wchar_t) * (std::wcslen(text) + 1));
  std::memcpy(bytes.data(), text, bytes.size());
  return bytes;
}

TEST_F(AllocationFlagsSetting, OnlyADwordOfOneMakesBlocksMoveable) {
  const Case cases[] = {
      {"no key", Stored::noKey, 0, {}, GMEM_FIXED},
      {"key without the value", Stored::noValue, 0, {}, GMEM_FIXED},
      {"REG_DWORD 1", Stored::value, REG_DWORD, hex("01 00 00 00"), GMEM_MOVEABLE},
      {"REG_DWORD 0", Stored::value, REG_DWORD, hex("00 00 00 00"), GMEM_FIXED},
      {"REG_DWORD 2", Stored::value, REG_DWORD, hex("02 00 00 00"), GMEM_FIXED},
      {"REG_DWORD 0x101", Stored::value, REG_DWORD, hex("01 01 00 00"), GMEM_FIXED},
      {"REG_SZ \"1\"", Stored::value, REG_SZ, utf16(L"1"), GMEM_FIXED},
      // Eight bytes do not fit the four-byte buffer: the query fails with ERROR_MORE_DATA.
      {"REG_QWORD 1", Stored::value, REG_QWORD, hex("01 00 00 00 00 00 00 00"), GMEM_FIXED},
      {"REG_DWORD of eight bytes", Stored::value, REG_DWORD, hex("01 00 00 00 00 00 00 00"), GMEM_FIXED},
      // The same four bytes as a 1, under another type.
      {"REG_BINARY 01 00 00 00", Stored::value, REG_BINARY, hex("01 00 00 00"), GMEM_FIXED},
      {"REG_DWORD_BIG_ENDIAN 1", Stored::value, REG_DWORD_BIG_ENDIAN, hex("00 00 00 01"), GMEM_FIXED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (keyExists(kKey)) {
      ASSERT_EQ(deleteTree(kKey), ERROR_SUCCESS);
    }
    if (c.stored != Stored::noKey) {
      HKEY key = nullptr;
      ASSERT_EQ(createKey(kKey, &key), ERROR_SUCCESS);
      if (c.stored == Stored::value) {
        EXPECT_EQ(RegSetValueExW(key, kValue, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
      }
      RegCloseKey(key);
    }
    EXPECT_EQ(tslv::readAllocationFlagsSetting(), c.expected);
  }
}

}  // namespace
