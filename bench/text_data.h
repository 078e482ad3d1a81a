// SPDX-License-Identifier: MIT
// The strings of the text benchmarks, and the UTF-8 they are expected to become.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"

namespace tslv::bench {

// UTF-8 of well-formed UTF-16 from a converter of the platform or a library, not ours: ICU's
// u_strToUTF8 in the native build (text_oracle_icu.cpp), WideCharToMultiByte on Windows
// (text_oracle_windows.cpp). Empty if the converter fails.
std::string utf8Of(const OLECHAR* text, std::size_t units);

// Two texts: printable ASCII, and a mix of ASCII (40%), Latin-1 letters with accents (25%, two UTF-8
// bytes), CJK ideographs (25%, three bytes) and characters beyond the BMP as surrogate pairs (10%,
// four bytes), drawn at random character by character. Each is cut into strings of about 64 or about
// 4096 units (a pair is never split, so a mixed string may have one unit more), 256K units per pass.

inline constexpr std::size_t kUnitsPerPass = 256 * 1024;

enum TextKind { kAscii, kMixed };

struct TextData {
  std::vector<BSTR> strings;
  std::size_t units = 0;
  std::vector<std::string> utf8;  // each string's UTF-8 as utf8Of makes it, with its terminator
  std::vector<BYTE> contents;     // the record contents the serializer is expected to write
  std::vector<BYTE> stream;       // that record, header and all
  std::size_t longest = 0;

  TextData(TextKind kind, std::size_t length) {
    std::mt19937 random(static_cast<unsigned>(kind * 7919 + length));
    std::uniform_int_distribution<unsigned> ascii(0x20, 0x7E);
    std::uniform_int_distribution<unsigned> latin(0xC0, 0xFF);
    std::uniform_int_distribution<unsigned> cjk(0x4E00, 0x9FA5);
    std::uniform_int_distribution<unsigned> astral(0x1F300, 0x1F6FF);
    std::uniform_int_distribution<unsigned> share(0, 99);
    while (units < kUnitsPerPass) {
      std::basic_string<OLECHAR> text;
      while (text.size() < length) {
        const unsigned pick = kind == kAscii ? 0 : share(random);
        if (pick < 40) {
          text.push_back(static_cast<OLECHAR>(ascii(random)));
        } else if (pick < 65) {
          text.push_back(static_cast<OLECHAR>(latin(random)));
        } else if (pick < 90) {
          text.push_back(static_cast<OLECHAR>(cjk(random)));
        } else {
          const unsigned c = astral(random) - 0x10000;
          text.push_back(static_cast<OLECHAR>(0xD800 + (c >> 10)));
          text.push_back(static_cast<OLECHAR>(0xDC00 + (c & 0x3FF)));
        }
      }
      strings.push_back(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
      units += text.size();
      longest = std::max(longest, text.size());
    }
    for (BSTR s : strings) {
      std::string bytes = utf8Of(s, SysStringLen(s));
      bytes.push_back('\0');  // the terminator the stream holds
      utf8.push_back(bytes);
      contents.insert(contents.end(), bytes.begin(), bytes.end());
    }
    stream = ValueSet::record(contents);
  }
  ~TextData() {
    for (BSTR s : strings) SysFreeString(s);
  }
  TextData(const TextData&) = delete;
  TextData& operator=(const TextData&) = delete;
};

inline const TextData& texts(TextKind kind, std::size_t length) {
  static const TextData ascii64(kAscii, 64);
  static const TextData ascii4096(kAscii, 4096);
  static const TextData mixed64(kMixed, 64);
  static const TextData mixed4096(kMixed, 4096);
  if (kind == kAscii) return length == 64 ? ascii64 : ascii4096;
  return length == 64 ? mixed64 : mixed4096;
}

inline void reportText(benchmark::State& state, const TextData& data) {
  reportBytes(state, data.units * sizeof(OLECHAR));
  reportPerItem(state, data.strings.size());
}

// Each text benchmark over the four texts; what follows the name is added to each registration.
#define TSLV_TEXT_CASES(function, ...)                               \
  BENCHMARK_CAPTURE(function, ascii_64, kAscii, 64) __VA_ARGS__;     \
  BENCHMARK_CAPTURE(function, ascii_4096, kAscii, 4096) __VA_ARGS__; \
  BENCHMARK_CAPTURE(function, mixed_64, kMixed, 64) __VA_ARGS__;     \
  BENCHMARK_CAPTURE(function, mixed_4096, kMixed, 4096) __VA_ARGS__

}  // namespace tslv::bench
