// SPDX-License-Identifier: MIT
// Windows tests: runs a program to its end and gives its exit status.
#pragma once

#include <string>

#include "tslv/platform.h"

namespace tslv::test {

// 0xFFFFFFFF when it cannot be started or does not end within a minute.
inline DWORD runProgram(std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 0xFFFFFFFF;
  }
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace tslv::test
