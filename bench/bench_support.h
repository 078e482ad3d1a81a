// SPDX-License-Identifier: MIT
// What the benchmarks share: serializer objects held for one benchmark, and the
// per-item counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "format/byte_order.h"
#include "format/record_header.h"
#include "format/value_encoding.h"
#include "serializer/csstslv.h"

namespace tslv::bench {

// The record every value pass writes into or reads from.
inline constexpr unsigned short kPassRecordType = 5;
inline constexpr unsigned short kPassRecordSchema = 1360;

// The values of the value benchmarks, made once from one seed, and the record of each kind built with
// the format's own encoders: what the saves are to write and the loads read.
inline constexpr std::size_t kValues = 64 * 1024;

struct ValueSet {
  std::vector<std::uint32_t> longs;  // uniform 32-bit values
  std::vector<double> doubles;
  std::vector<std::uint32_t> forms;  // 16/32 values: half below 2^15 (2 bytes), half above (4 bytes)

  std::vector<BYTE> longRecord;  // one record holding the longs, big-endian
  std::vector<BYTE> doubleRecord;
  std::vector<BYTE> formRecord;  // the forms in the 16/32 layout

  ValueSet() {
    std::mt19937 random(20240613);
    std::uniform_int_distribution<std::uint32_t> any;
    std::uniform_int_distribution<std::uint32_t> shortForm(0, 0x7FFF);
    std::uniform_int_distribution<std::uint32_t> longForm(0x8000, 0x7FFFFFFF);
    std::uniform_real_distribution<double> real(-1e9, 1e9);
    for (std::size_t i = 0; i < kValues; ++i) {
      longs.push_back(any(random));
      doubles.push_back(real(random));
      forms.push_back((random() & 1) != 0 ? shortForm(random) : longForm(random));
    }
    std::vector<BYTE> contents;
    for (std::uint32_t v : longs) {
      BYTE b[4];
      format::storeBigEndian32(b, v);
      contents.insert(contents.end(), b, b + 4);
    }
    longRecord = record(contents);
    contents.clear();
    for (double d : doubles) {
      BYTE b[8];
      format::storeBigEndian64(b, format::bitsFromDouble(d));
      contents.insert(contents.end(), b, b + 8);
    }
    doubleRecord = record(contents);
    contents.clear();
    for (std::uint32_t v : forms) {
      const auto encoded = format::encodeForm16_32(static_cast<std::int32_t>(v));
      contents.insert(contents.end(), encoded.bytes, encoded.bytes + encoded.size);
    }
    formRecord = record(contents);
  }

  static std::vector<BYTE> record(const std::vector<BYTE>& contents) {
    const auto header =
        format::encodeRecordHeader(kPassRecordType, kPassRecordSchema, static_cast<std::uint32_t>(contents.size()));
    std::vector<BYTE> out(header.bytes, header.bytes + header.size);
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
  }
};

// The one ValueSet of a program, made on first use.
inline const ValueSet& valueSet() {
  static const ValueSet data;
  return data;
}

// Items per second (one item: one value, string or record) and "time/item", the inverse, so that the
// time per item can be read directly; and the items of one iteration, from which bench/report.py
// takes the time per item from the wall-clock time (Google Benchmark's rates divide by the CPU time,
// which Wine measures in coarse steps, unless the benchmark times itself).
inline void reportPerItem(benchmark::State& state, std::size_t itemsPerIteration) {
  const auto items = static_cast<std::int64_t>(itemsPerIteration) * state.iterations();
  state.SetItemsProcessed(items);
  state.counters["time/item"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["items/iteration"] = benchmark::Counter(static_cast<double>(itemsPerIteration));
}

// Bytes per second, and the bytes of one iteration.
inline void reportBytes(benchmark::State& state, std::size_t bytesPerIteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytesPerIteration) * state.iterations());
  state.counters["bytes/iteration"] = benchmark::Counter(static_cast<double>(bytesPerIteration));
}

// The benchmark loop for passes that need work between them that is not to be timed (closing a
// record and opening the next, handing out the output): `timed` is timed with a steady clock of our
// own, `untimed` runs after it. Register the benchmark with UseManualTime().
//
// Not PauseTiming and ResumeTiming: they read the thread's CPU time, which under Wine is a call into
// the wineserver (about 35 us here), and ResumeTiming reads it after it has started the clock, so
// every pass would be charged one such call (0.5 ns a value over a pass of 64K values).
template <typename Timed, typename Untimed>
void timePasses(benchmark::State& state, Timed timed, Untimed untimed) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    timed();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    untimed();
  }
}

// A serializer writing into its own stream, from createSerializer, released with the benchmark.
class Writer {
 public:
  Writer() {
    createSerializer(&object_);
    ok_ = object_ != nullptr && SUCCEEDED(object_->initWrite());
  }
  ~Writer() {
    if (object_ != nullptr) object_->Release();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  ISTSLV3* operator->() const { return object_; }
  ISTSLV3* get() const { return object_; }
  bool ok() const { return ok_; }

  // Closes the open record, if any, and starts a new output with one record open.
  bool reopen() {
    return SUCCEEDED(object_->endRecord()) && SUCCEEDED(object_->initWrite()) &&
           SUCCEEDED(object_->startRecord(kPassRecordType, kPassRecordSchema));
  }

  // Everything written since initWrite, after closing the open record when asked to.
  std::vector<BYTE> output(bool closeRecord = true) {
    if (closeRecord && FAILED(object_->endRecord())) return {};
    BYTE* bytes = nullptr;
    ULONG size = 0;
    const HRESULT hr = object_->getWriteBuf(&bytes, &size);
    std::vector<BYTE> out;
    if (SUCCEEDED(hr)) out.assign(bytes, bytes + size);
    CoTaskMemFree(bytes);
    return out;
  }

 private:
  ISTSLV3* object_ = nullptr;
  bool ok_ = false;
};

// A serializer reading a copy of the bytes, released with the benchmark.
class Reader {
 public:
  explicit Reader(const std::vector<BYTE>& bytes) {
    createSerializer(&object_);
    ok_ = object_ != nullptr &&
          SUCCEEDED(object_->initRead(const_cast<BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size())));
  }
  ~Reader() {
    if (object_ != nullptr) object_->Release();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  ISTSLV3* operator->() const { return object_; }
  bool ok() const { return ok_; }

  // Back to the start and into the first record.
  bool startRecord() {
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL isEnd = 0;
    return SUCCEEDED(object_->reset()) && SUCCEEDED(object_->loadHeader(&hdr, &isEnd)) && isEnd == 0;
  }

 private:
  ISTSLV3* object_ = nullptr;
  bool ok_ = false;
};

}  // namespace tslv::bench
