// SPDX-License-Identifier: MIT
#include "reader_checks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "fuzz_model.h"

namespace tslv::fuzz {

namespace {

// Compares what a serializer call handed back with what a model predicts, and reports differences
// through CHECK. The check functions keep no state: the caller makes the call, works out the model
// and passes both in. For strings, RecordingSink sits on the other side of the call: the
// serializer writes into it, and checkSink afterwards reads back its Writes, its null-pointer mark
// and its reference count. checkHeaderWalkEnds needs no model; it drives the object itself and
// bounds the number of calls by the byte length.
bool sameHeader(const TSLVHeaderDataTag& a, const TSLVHeaderDataTag& b) {
  return a.recordType == b.recordType && a.schema == b.schema && a.byteValueLength == b.byteValueLength &&
         a.headerLength == b.headerLength;
}

}  // namespace

HRESULT STDMETHODCALLTYPE RecordingSink::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream)) {
    *ppvObject = static_cast<ISequentialStream*>(this);
    // The pointer handed out carries a reference of its own. A serializer that asks for an
    // interface and does not release it leaves the count above 1, which checkSink reports.
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE RecordingSink::Read(void*, ULONG, ULONG* pcbRead) {
  if (pcbRead != nullptr) *pcbRead = 0;
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE RecordingSink::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  const auto* bytes = static_cast<const BYTE*>(pv);
  // A null pointer is noted here and reported later by checkSink. The range below is then empty,
  // so the Write is still counted but no byte is read through null.
  if (bytes == nullptr) nullWrite_ = true;
  writes_.emplace_back(bytes, bytes + (bytes != nullptr ? cb : 0));
  // S_FALSE counts as success here and reports cb bytes; a failing result reports 0, though the
  // bytes were recorded all the same.
  if (pcbWritten != nullptr) *pcbWritten = SUCCEEDED(result_) ? cb : 0;
  return result_;
}

void checkFlag(VARIANT_BOOL flag, HRESULT hr, const LoadModel& model) {
  // True is -1 in a VARIANT_BOOL, so a flag of 1 is rejected. The preset pattern passes just with
  // a failure: a call that succeeds has to write the flag.
  CHECK(flag == 0 || flag == -1 || (flag == kUnsetFlag && FAILED(hr)), "isEnd came back %d", flag);
  CHECK(FAILED(hr) == model.failed, "the call answered 0x%08X, the model %s", static_cast<unsigned>(hr),
        model.failed ? "a failure" : "a success");
  if (SUCCEEDED(hr)) {
    CHECK(flag == (model.isEnd ? -1 : 0), "isEnd %d where the model has %d", flag, model.isEnd ? -1 : 0);
  }
}

void checkHeader(const char* name, const TSLVHeaderDataTag& hdr, const HeaderModel& model) {
  // Just two shapes have fields to compare. A header of another shape passes through here
  // unchecked, and the caller has to test what it needs of it.
  if (model.shape == HeaderModel::complete) {
    CHECK(sameHeader(hdr, model.hdr), "%s gave {%u, %u, %u, %u}, the model {%u, %u, %u, %u}", name, hdr.recordType,
          hdr.schema, hdr.byteValueLength, hdr.headerLength, model.hdr.recordType, model.hdr.schema,
          model.hdr.byteValueLength, model.hdr.headerLength);
  } else if (model.shape == HeaderModel::cutTypeWord) {
    CHECK(sameHeader(hdr, TSLVHeaderDataTag{}), "%s of a header cut in its type word gave {%u, %u, %u, %u}", name,
          hdr.recordType, hdr.schema, hdr.byteValueLength, hdr.headerLength);
  }
}

void checkStringLoad(const char* name, HRESULT hr, VARIANT_BOOL flag, const StringModel& model, HRESULT sinkResult) {
  // This stands before the failure branch, so a string load that fails must also have set the flag
  // to 0; the preset value is not accepted.
  CHECK(flag == 0, "%s set isEnd to %d", name, flag);
  if (model.failed) {
    CHECK(FAILED(hr), "%s answered 0x%08X where the model has a failure", name, static_cast<unsigned>(hr));
    return;
  }
  // With a text and a sink that answers S_FALSE, S_FALSE is expected. Without a text the sink is
  // not called, so its result cannot matter and S_OK is expected.
  const HRESULT expected = model.hasText ? sinkResult : S_OK;
  CHECK(hr == expected, "%s answered 0x%08X, the model 0x%08X", name, static_cast<unsigned>(hr),
        static_cast<unsigned>(expected));
}

void checkSink(const RecordingSink& sink, const StringModel& model) {
  // The sink starts with one reference, its owner's, so 1 means that the AddRef and Release calls
  // balanced.
  CHECK(sink.references() == 1, "the serializer kept %u references to the sink", sink.references() - 1);
  const bool text = !model.failed && model.hasText;
  CHECK(sink.writes().size() == (text ? 1u : 0u), "the sink received %zu Writes where the model has %s",
        sink.writes().size(), text ? "a text" : "none");
  if (!text) return;
  CHECK(!sink.nullWrite(), "a Write from a null pointer");
  const std::vector<BYTE>& bytes = sink.writes()[0];
  CHECK(bytes.size() % 2 == 0 && !bytes.empty(), "a Write of %zu bytes", bytes.size());
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), bytes.size());
  const std::size_t firstZero = units.find(u'\0');
  // This finds both a missing terminator and a 0 inside the text. "ab" arrives as 3 units with the
  // first 0 at index 2; an empty text is one unit with its 0 at index 0.
  CHECK(firstZero == units.size() - 1, "the Write of %zu units has its first 0 unit at %zd", units.size(),
        firstZero == std::u16string::npos ? static_cast<std::ptrdiff_t>(-1) : static_cast<std::ptrdiff_t>(firstZero));
  units.pop_back();
  if (units != model.text) {
    // With both ends given, mismatch stops at the shorter text: "ab" against "abc" reports the
    // difference at 2.
    const auto diff = std::mismatch(units.begin(), units.end(), model.text.begin(), model.text.end());
    checkFailed(__FILE__, __LINE__, "units == model.text",
                "a text of %zu units where the model has %zu; first difference at %zd", units.size(), model.text.size(),
                diff.first - units.begin());
  }
}

void checkBstr(BSTR text, const StringModel& model) {
  if (model.failed || !model.hasText) {
    CHECK(text == nullptr, "a BSTR of %u units where the sink would receive nothing", SysStringLen(text));
    return;
  }
  CHECK(text != nullptr, "a null BSTR for a text of %zu units", model.text.size());
  const UINT length = SysStringLen(text);
  // The length is compared first, so memcmp runs over a range that both texts have. The last test
  // is for the 0 unit that follows a BSTR's counted text.
  CHECK(length == model.text.size() && std::memcmp(text, model.text.data(), length * sizeof(char16_t)) == 0 &&
            text[length] == 0,
        "a BSTR of %u units where the model has %zu, or other units", length, model.text.size());
}

void checkDate(const char* name, DATE got, HRESULT hr, unsigned parts, const DateModel& model) {
  if (FAILED(hr)) {
    CHECK(got == 0, "%s failed and left the DATE %.17g", name, got);
    return;
  }
  if (!model.known) return;
  // Comparing bytes instead of values tells 0.0 from -0.0, and lets a NaN equal the same NaN.
  CHECK(std::memcmp(&got, &model.value, sizeof got) == 0, "%s of day number %d, time %d gave %.17g, the model %.17g",
        name, model.dayNumber, model.seconds, got, model.value);
  // Where the rules are plain, plain arithmetic: in the Gregorian years a DATE counts days from day
  // number 2415018 (1899-12-30), its fraction the time of day, taken away before that day; a time
  // alone has the date the platform makes of year, month and day 0, 1999-11-30 (DATE 36494).
  const bool gregorian = model.dayNumber >= kFirstGregorianDayNumber && model.dayNumber <= kLastDateDayNumber;
  const bool withinDay = model.seconds >= 0 && model.seconds < 86400;
  const double days = model.dayNumber - kDateZeroDayNumber;
  const double fraction = model.seconds / 86400.0;
  if (parts == kDayPart && gregorian) {
    // Whole day numbers are exact in a double, so no tolerance is needed here, unlike in the
    // branches with a fraction of a day.
    CHECK(got == days, "%s of day number %d gave %.17g", name, model.dayNumber, got);
  } else if (parts == kTimePart && withinDay) {
    CHECK(std::fabs(got - (36494 + fraction)) < 1e-7, "%s of time %d gave %.17g", name, model.seconds, got);
  } else if (parts == (kDayPart | kTimePart) && gregorian && withinDay) {
    // For 6:00, 21600 seconds, the fraction is 0.25: day 1 gives 1.25 and day -1 gives -1.25.
    const double expected = days + (days < 0 ? -fraction : fraction);
    CHECK(std::fabs(got - expected) < 1e-7, "%s of day number %d, time %d gave %.17g, plain arithmetic %.17g", name,
          model.dayNumber, model.seconds, got, expected);
  }
}

void checkHeaderWalkEnds(const char* what, ISTSLV3* object, std::size_t length) {
  std::size_t calls = 0;
  for (;;) {
    TSLVHeaderDataTag hdr{};
    // The flag is preset for each call, so a value left from the call before cannot pass for this
    // one's answer.
    VARIANT_BOOL isEnd = kUnsetFlag;
    const HRESULT hr = object->loadHeader(&hdr, &isEnd);
    ++calls;
    // The bound is tested inside the loop, so a walk that makes no progress is reported instead of
    // running on. Over 4 bytes, two headers of 2 bytes and the call that finds the end make 3
    // calls, within the 5 allowed.
    CHECK(calls <= length + 1, "a loadHeader walk over %zu bytes (%s) did not end after %zu calls", length, what,
          calls);
    CHECK(FAILED(hr) || isEnd == 0 || isEnd == -1, "loadHeader set isEnd to %d (%s)", isEnd, what);
    if (FAILED(hr) || isEnd != 0) return;
  }
}

}  // namespace tslv::fuzz
