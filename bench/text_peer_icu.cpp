// SPDX-License-Identifier: MIT
// The text benchmarks' peer: ICU's converters over the same strings. Linked into tslv_text_bench where
// ICU is at hand (the native build).
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text_data.h"

namespace {

using tslv::bench::kAscii;
using tslv::bench::kMixed;
using tslv::bench::reportText;
using tslv::bench::TextData;
using tslv::bench::TextKind;
using tslv::bench::texts;

// The peer, saving: ICU's conversion of each string, with its length given, appended to one buffer,
// terminator and all (ICU adds it where there is room, as there always is here).
void BM_peer_u_strToUTF8(benchmark::State& state, TextKind kind, std::size_t length) {
  const TextData& data = texts(kind, length);
  std::vector<char> out(3 * data.units + data.strings.size());
  for (auto _ : state) {
    char* to = out.data();
    for (BSTR s : data.strings) {
      std::int32_t written = 0;
      UErrorCode error = U_ZERO_ERROR;
      u_strToUTF8(to, static_cast<std::int32_t>(out.data() + out.size() - to), &written, s,
                  static_cast<std::int32_t>(SysStringLen(s)), &error);
      to += written + 1;
    }
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
  if (std::memcmp(out.data(), data.contents.data(), data.contents.size()) != 0) {
    return state.SkipWithError("the peer's bytes differ");
  }
  reportText(state, data);
}

// The peer, loading: ICU's conversion of each string's UTF-8 taken as 0-terminated, as the stream
// holds it, into one buffer for the longest string.
void BM_peer_u_strFromUTF8(benchmark::State& state, TextKind kind, std::size_t length) {
  const TextData& data = texts(kind, length);
  std::vector<UChar> out(data.longest + 1);
  for (auto _ : state) {
    for (const std::string& bytes : data.utf8) {
      std::int32_t written = 0;
      UErrorCode error = U_ZERO_ERROR;
      u_strFromUTF8(out.data(), static_cast<std::int32_t>(out.size()), &written, bytes.data(), -1, &error);
      benchmark::DoNotOptimize(written);
      benchmark::ClobberMemory();
    }
  }
  reportText(state, data);
}

// The same, then the BSTR that loadBSTR hands out made of the result, and freed.
void BM_peer_u_strFromUTF8_toBSTR(benchmark::State& state, TextKind kind, std::size_t length) {
  const TextData& data = texts(kind, length);
  std::vector<UChar> out(data.longest + 1);
  for (auto _ : state) {
    for (const std::string& bytes : data.utf8) {
      std::int32_t written = 0;
      UErrorCode error = U_ZERO_ERROR;
      u_strFromUTF8(out.data(), static_cast<std::int32_t>(out.size()), &written, bytes.data(), -1, &error);
      BSTR made = SysAllocStringLen(out.data(), static_cast<UINT>(written));
      benchmark::DoNotOptimize(made);
      SysFreeString(made);
    }
  }
  reportText(state, data);
}

TSLV_TEXT_CASES(BM_peer_u_strToUTF8);
TSLV_TEXT_CASES(BM_peer_u_strFromUTF8);
TSLV_TEXT_CASES(BM_peer_u_strFromUTF8_toBSTR);

}  // namespace
