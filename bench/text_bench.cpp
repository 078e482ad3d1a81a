// Speed of the value kinds that convert on their way in and out: strings (UTF-16 at the interface,
// UTF-8 plus a 0 byte in the stream) next to ICU's converters on the same text, and date-times next to
// the conversions they are made of.
//
// The string benchmarks report bytes per second of UTF-16 text, both ways (two bytes a unit, the
// terminator not counted), items per second with one item one string, and "time/item". The date
// benchmarks report items per second with one item one value, and "time/item". As in the other
// benchmarks, the serializer is called through the ISTSLV3 pointer, and a saving pass writes into one
// open record that is closed and replaced with the timer paused; a loading pass starts with reset and
// loadHeader, amortised over the pass.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "format/byte_order.h"
#include "format/calendar.h"
#include "format/record_header.h"
#include "serializer/csstslv.h"

namespace {

using tslv::bench::kPassRecordSchema;
using tslv::bench::kPassRecordType;
using tslv::bench::Reader;
using tslv::bench::reportPerItem;
using tslv::bench::Writer;
using tslv::format::encodeRecordHeader;
using tslv::format::storeBigEndian32;

std::vector<BYTE> record(const std::vector<BYTE>& contents) {
  const auto header = encodeRecordHeader(kPassRecordType, kPassRecordSchema,
                                         static_cast<std::uint32_t>(contents.size()));
  std::vector<BYTE> out(header.bytes, header.bytes + header.size);
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// ---- Strings ---------------------------------------------------------------------------------------
//
// Two texts: printable ASCII, and a mix of ASCII (40%), Latin-1 letters with accents (25%, two UTF-8
// bytes), CJK ideographs (25%, three bytes) and characters beyond the BMP as surrogate pairs (10%,
// four bytes), drawn at random character by character. Each is cut into strings of about 64 or about
// 4096 units (a pair is never split, so a mixed string may have one unit more), 256K units per pass.

constexpr std::size_t kUnitsPerPass = 256 * 1024;

enum TextKind { kAscii, kMixed };

struct TextData {
  std::vector<BSTR> strings;
  std::size_t units = 0;
  std::vector<std::string> utf8;  // each string's UTF-8 as ICU makes it, with its terminator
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
      std::u16string text;
      while (text.size() < length) {
        const unsigned pick = kind == kAscii ? 0 : share(random);
        if (pick < 40) {
          text.push_back(static_cast<char16_t>(ascii(random)));
        } else if (pick < 65) {
          text.push_back(static_cast<char16_t>(latin(random)));
        } else if (pick < 90) {
          text.push_back(static_cast<char16_t>(cjk(random)));
        } else {
          const unsigned c = astral(random) - 0x10000;
          text.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
          text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
      }
      strings.push_back(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
      units += text.size();
      longest = std::max(longest, text.size());
    }
    for (BSTR s : strings) {
      std::string bytes(3 * SysStringLen(s) + 1, '\0');
      std::int32_t length8 = 0;
      UErrorCode error = U_ZERO_ERROR;
      u_strToUTF8(bytes.data(), static_cast<std::int32_t>(bytes.size()), &length8, s,
                  static_cast<std::int32_t>(SysStringLen(s)), &error);
      if (U_FAILURE(error)) bytes.clear();
      bytes.resize(static_cast<std::size_t>(length8) + 1);  // the terminator stays
      utf8.push_back(bytes);
      contents.insert(contents.end(), bytes.begin(), bytes.end());
    }
    stream = record(contents);
  }
  ~TextData() {
    for (BSTR s : strings) SysFreeString(s);
  }
  TextData(const TextData&) = delete;
  TextData& operator=(const TextData&) = delete;
};

const TextData& texts(TextKind kind, std::size_t length) {
  static const TextData ascii64(kAscii, 64);
  static const TextData ascii4096(kAscii, 4096);
  static const TextData mixed64(kMixed, 64);
  static const TextData mixed4096(kMixed, 4096);
  if (kind == kAscii) return length == 64 ? ascii64 : ascii4096;
  return length == 64 ? mixed64 : mixed4096;
}

void reportText(benchmark::State& state, const TextData& data) {
  state.SetBytesProcessed(static_cast<std::int64_t>(data.units * sizeof(char16_t)) * state.iterations());
  reportPerItem(state, data.strings.size());
}

void BM_saveBSTR(benchmark::State& state, TextKind kind, std::size_t length) {
  const TextData& data = texts(kind, length);
  Writer writer;
  if (!writer.ok() || !writer.reopen()) return state.SkipWithError("cannot open a record");
  for (BSTR s : data.strings) writer->saveBSTR(s);
  if (writer.output() != data.stream) return state.SkipWithError("the record differs from ICU's conversion");
  writer.reopen();

  for (auto _ : state) {
    for (BSTR s : data.strings) writer->saveBSTR(s);
    state.PauseTiming();
    writer.reopen();
    state.ResumeTiming();
  }
  reportText(state, data);
}

void BM_loadBSTR(benchmark::State& state, TextKind kind, std::size_t length) {
  const TextData& data = texts(kind, length);
  Reader reader(data.stream);
  if (!reader.ok() || !reader.startRecord()) return state.SkipWithError("cannot attach");
  VARIANT_BOOL isEnd = 0;
  for (BSTR s : data.strings) {
    BSTR loaded = nullptr;
    reader->loadBSTR(&loaded, &isEnd);
    const bool same = SysStringLen(loaded) == SysStringLen(s) &&
                      std::memcmp(loaded, s, SysStringLen(s) * sizeof(OLECHAR)) == 0;
    SysFreeString(loaded);
    if (!same) return state.SkipWithError("a string loads back wrong");
  }

  for (auto _ : state) {
    reader.startRecord();
    for (std::size_t i = 0; i < data.strings.size(); ++i) {
      BSTR loaded;
      reader->loadBSTR(&loaded, &isEnd);
      benchmark::DoNotOptimize(loaded);
      SysFreeString(loaded);
    }
  }
  reportText(state, data);
}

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

#define TSLV_TEXT_CASES(function)                        \
  BENCHMARK_CAPTURE(function, ascii_64, kAscii, 64);     \
  BENCHMARK_CAPTURE(function, ascii_4096, kAscii, 4096); \
  BENCHMARK_CAPTURE(function, mixed_64, kMixed, 64);     \
  BENCHMARK_CAPTURE(function, mixed_4096, kMixed, 4096)

TSLV_TEXT_CASES(BM_saveBSTR);
TSLV_TEXT_CASES(BM_peer_u_strToUTF8);
TSLV_TEXT_CASES(BM_loadBSTR);
TSLV_TEXT_CASES(BM_peer_u_strFromUTF8);
TSLV_TEXT_CASES(BM_peer_u_strFromUTF8_toBSTR);

// ---- Date-times ------------------------------------------------------------------------------------
//
// 64K DATEs from 1900-01-01 to 2100-12-31, each a random day and a random time of day. Times within
// 1e-5 s of a half second are drawn again, so that the nearest second, which the platform's split
// resolves to, is not in doubt.

constexpr std::size_t kDates = 64 * 1024;
constexpr std::int32_t kDayNumberOfDate0 = 2415018;  // 1899-12-30

struct DateData {
  std::vector<DATE> dates;
  std::vector<SYSTEMTIME> systemTimes;   // as loadDateTime hands them to SystemTimeToVariantTime
  std::vector<std::int32_t> dayNumbers;  // as stored
  std::vector<std::int32_t> seconds;
  std::vector<BYTE> stream;              // one record of the date-times, as saveDateTime writes it

  DateData() {
    std::mt19937 random(1900);
    std::uniform_int_distribution<std::int32_t> day(2, 73415);  // 1900-01-01 to 2100-12-31
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    std::vector<BYTE> contents;
    while (dates.size() < kDates) {
      const std::int32_t d = day(random);
      const double f = fraction(random);
      const double s = f * 86400.0;
      if (std::fabs(s - std::floor(s) - 0.5) < 1e-5) continue;
      dates.push_back(d + f);
      // The stored values, from the day count and the time rounded to the nearest second.
      auto whole = static_cast<std::int32_t>(std::lround(s));
      std::int32_t dayNumber = kDayNumberOfDate0 + d;
      if (whole == 86400) {
        whole = 0;
        ++dayNumber;
      }
      dayNumbers.push_back(dayNumber);
      seconds.push_back(whole);
      BYTE b[8];
      storeBigEndian32(b, static_cast<std::uint32_t>(dayNumber));
      storeBigEndian32(b + 4, static_cast<std::uint32_t>(whole));
      contents.insert(contents.end(), b, b + 8);

      SYSTEMTIME st{};
      VariantTimeToSystemTime(dates.back(), &st);
      systemTimes.push_back(st);
    }
    stream = record(contents);
  }
};

const DateData& dates() {
  static const DateData data;
  return data;
}

void BM_saveDateTime(benchmark::State& state) {
  const DateData& data = dates();
  Writer writer;
  if (!writer.ok() || !writer.reopen()) return state.SkipWithError("cannot open a record");
  for (DATE d : data.dates) writer->saveDateTime(d);
  if (writer.output() != data.stream) return state.SkipWithError("the record differs from the one expected");
  writer.reopen();

  for (auto _ : state) {
    for (DATE d : data.dates) writer->saveDateTime(d);
    state.PauseTiming();
    writer.reopen();
    state.ResumeTiming();
  }
  reportPerItem(state, kDates);
}
BENCHMARK(BM_saveDateTime);

void BM_loadDateTime(benchmark::State& state) {
  const DateData& data = dates();
  Reader reader(data.stream);
  if (!reader.ok() || !reader.startRecord()) return state.SkipWithError("cannot attach");
  VARIANT_BOOL isEnd = 0;
  for (DATE d : data.dates) {
    DATE loaded = 0;
    reader->loadDateTime(&loaded, &isEnd);
    // Within half a second of what was saved.
    if (std::fabs(loaded - d) > 0.5 / 86400 + 1e-9) return state.SkipWithError("a date-time loads back wrong");
  }

  for (auto _ : state) {
    reader.startRecord();
    for (std::size_t i = 0; i < kDates; ++i) {
      DATE loaded;
      reader->loadDateTime(&loaded, &isEnd);
      benchmark::DoNotOptimize(loaded);
    }
  }
  reportPerItem(state, kDates);
}
BENCHMARK(BM_loadDateTime);

// The platform's conversions alone, over the same values.
void BM_reference_VariantTimeToSystemTime(benchmark::State& state) {
  const DateData& data = dates();
  for (auto _ : state) {
    for (DATE d : data.dates) {
      SYSTEMTIME st;
      VariantTimeToSystemTime(d, &st);
      benchmark::DoNotOptimize(st);
    }
  }
  reportPerItem(state, kDates);
}
BENCHMARK(BM_reference_VariantTimeToSystemTime);

void BM_reference_SystemTimeToVariantTime(benchmark::State& state) {
  const DateData& data = dates();
  std::vector<SYSTEMTIME> input = data.systemTimes;
  for (auto _ : state) {
    for (SYSTEMTIME& st : input) {
      DATE d;
      SystemTimeToVariantTime(&st, &d);
      benchmark::DoNotOptimize(d);
    }
  }
  reportPerItem(state, kDates);
}
BENCHMARK(BM_reference_SystemTimeToVariantTime);

// Every conversion saveDateTime makes, without the serializer: the platform's split, then the day
// number and the seconds.
void BM_reference_saveDateTimeConversions(benchmark::State& state) {
  const DateData& data = dates();
  for (auto _ : state) {
    for (DATE d : data.dates) {
      SYSTEMTIME st{};
      VariantTimeToSystemTime(d, &st);
      const auto year = static_cast<std::int16_t>(st.wYear);
      std::int32_t stored[2] = {tslv::format::dateToDayNumber(year, st.wMonth, st.wDay),
                                tslv::format::timeToSeconds(st.wHour, st.wMinute, st.wSecond)};
      benchmark::DoNotOptimize(stored);
    }
  }
  reportPerItem(state, kDates);
}
BENCHMARK(BM_reference_saveDateTimeConversions);

// Every conversion loadDateTime makes, without the serializer: the calendar date, day of the week and
// time of day of the stored values, then the platform's join.
void BM_reference_loadDateTimeConversions(benchmark::State& state) {
  const DateData& data = dates();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kDates; ++i) {
      const std::int32_t dayNumber = data.dayNumbers[i];
      const tslv::format::CalendarDate day = tslv::format::dayNumberToDate(dayNumber);
      const tslv::format::TimeOfDay time = tslv::format::secondsToTime(data.seconds[i]);
      SYSTEMTIME st{};
      st.wYear = static_cast<WORD>(day.year);
      st.wMonth = day.month;
      st.wDay = day.day;
      st.wDayOfWeek = static_cast<WORD>(tslv::format::dayOfWeek(dayNumber));
      st.wHour = static_cast<WORD>(time.hour);
      st.wMinute = static_cast<WORD>(time.minute);
      st.wSecond = static_cast<WORD>(time.second);
      DATE d;
      SystemTimeToVariantTime(&st, &d);
      benchmark::DoNotOptimize(d);
    }
  }
  reportPerItem(state, kDates);
}
BENCHMARK(BM_reference_loadDateTimeConversions);

}  // namespace

BENCHMARK_MAIN();
