// What the benchmarks share: serializer objects held for one benchmark, and the
// per-item counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "serializer/csstslv.h"

namespace tslv::bench {

// The record every value pass writes into or reads from.
inline constexpr unsigned short kPassRecordType = 5;
inline constexpr unsigned short kPassRecordSchema = 1360;

// Items per second (one item: one value, string or record) and "time/item", the inverse, so that the
// time per item can be read directly.
inline void reportPerItem(benchmark::State& state, std::size_t itemsPerIteration) {
  const auto items = static_cast<std::int64_t>(itemsPerIteration) * state.iterations();
  state.SetItemsProcessed(items);
  state.counters["time/item"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
