// SPDX-License-Identifier: MIT
// Speed of the value kinds that convert on their way in and out: strings (UTF-16 at the interface,
// UTF-8 plus a 0 byte in the stream), and date-times next to the conversions they are made of. ICU's
// converters on the same text are the strings' peer, in text_peer_icu.cpp (native build).
//
// The string benchmarks report bytes per second of UTF-16 text, both ways (two bytes a unit, the
// terminator not counted), items per second with one item one string, and "time/item". The date
// benchmarks report items per second with one item one value, and "time/item". As in the other
// benchmarks, the serializer is called through the ISTSLV3 pointer, and a saving pass writes into one
// open record that is closed and replaced untimed (timePasses); a loading pass starts with reset and
// loadHeader, amortised over the pass.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "format/byte_order.h"
#include "format/calendar.h"
#include "serializer/csstslv.h"
#include "text_data.h"

namespace {

using tslv::bench::kAscii;
using tslv::bench::kMixed;
using tslv::bench::Reader;
using tslv::bench::reportPerItem;
using tslv::bench::reportText;
using tslv::bench::TextData;
using tslv::bench::TextKind;
using tslv::bench::texts;
using tslv::bench::Writer;
using tslv::format::storeBigEndian32;

// ---- Strings ---------------------------------------------------------------------------------------

void BM_saveBSTR(benchmark::State& state, TextKind kind, std::size_t length) {
  const TextData& data = texts(kind, length);
  Writer writer;
  if (!writer.ok() || !writer.reopen()) return state.SkipWithError("cannot open a record");
  for (BSTR s : data.strings) writer->saveBSTR(s);
  if (writer.output() != data.stream) return state.SkipWithError("the record differs from the expected UTF-8");
  writer.reopen();

  tslv::bench::timePasses(
      state,
      [&] {
        for (BSTR s : data.strings) writer->saveBSTR(s);
      },
      [&] { writer.reopen(); });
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
    const bool same =
        SysStringLen(loaded) == SysStringLen(s) && std::memcmp(loaded, s, SysStringLen(s) * sizeof(OLECHAR)) == 0;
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

TSLV_TEXT_CASES(BM_saveBSTR, ->UseManualTime());
TSLV_TEXT_CASES(BM_loadBSTR);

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
  std::vector<BYTE> stream;  // one record of the date-times, as saveDateTime writes it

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
    stream = tslv::bench::ValueSet::record(contents);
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

  tslv::bench::timePasses(
      state,
      [&] {
        for (DATE d : data.dates) writer->saveDateTime(d);
      },
      [&] { writer.reopen(); });
  reportPerItem(state, kDates);
}
BENCHMARK(BM_saveDateTime)->UseManualTime();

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
