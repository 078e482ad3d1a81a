// SPDX-License-Identifier: MIT
// The checks fuzz_reader makes of what a call gave against what the model has: the isEnd flag and the
// result, a header, the text a string load hands to its sink or returns as a BSTR, a DATE, and that a
// bare walk of headers ends.
#pragma once

#include <cstddef>
#include <vector>

#include "tslv/platform.h"
#include "reader_value_models.h"
#include "tslv/istslv.h"

namespace tslv::fuzz {

constexpr VARIANT_BOOL kUnsetFlag = 0x5A5A;  // what isEnd holds before a call

// A caller's sink for loadString: it records every Write and answers each with the result it was
// made with. It lives on the stack and counts its references, so that one kept shows.
class RecordingSink final : public ISequentialStream {
 public:
  explicit RecordingSink(HRESULT result) : result_(result) {}
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* pcbRead) override;
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

  HRESULT result() const { return result_; }
  const std::vector<std::vector<BYTE>>& writes() const { return writes_; }
  bool nullWrite() const { return nullWrite_; }
  ULONG references() const { return references_; }

 private:
  HRESULT result_;
  std::vector<std::vector<BYTE>> writes_;
  bool nullWrite_ = false;
  ULONG references_ = 1;
};

// isEnd is 0 or -1 (or untouched by a call that failed), the call fails exactly where the model does,
// and after a success isEnd is what the model has.
void checkFlag(VARIANT_BOOL flag, HRESULT hr, const LoadModel& model);

// A header as loadHeader or readHeader handed it out, against the model's.
void checkHeader(const char* name, const TSLVHeaderDataTag& hdr, const HeaderModel& model);

// A string load's result and flag; with a text, the sink's answer is the call's.
void checkStringLoad(const char* name, HRESULT hr, VARIANT_BOOL flag, const StringModel& model, HRESULT sinkResult);
// What the sink of loadString received: at most one Write, of the text's units and one 0 unit.
void checkSink(const RecordingSink& sink, const StringModel& model);
// loadBSTR's BSTR: the text with its length, or null where the sink would receive nothing.
void checkBstr(BSTR text, const StringModel& model);

// A date load's DATE against the model's, and against plain day arithmetic where the rules are plain.
void checkDate(const char* name, DATE got, HRESULT hr, unsigned parts, const DateModel& model);

// A bare walk: each call that succeeds without reaching the end takes a whole header of 2 bytes or
// more, and a skip never goes back, so the walk must end within length + 1 calls.
void checkHeaderWalkEnds(const char* what, ISTSLV3* object, std::size_t length);

}  // namespace tslv::fuzz
