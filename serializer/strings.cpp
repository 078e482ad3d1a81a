// SPDX-License-Identifier: MIT
// Strings: UTF-8 in the stream, UTF-16 at the interface.
//
// Two layouts, chosen by the string mode of the last header read:
//   legacy           the UTF-8 bytes, then a 0 byte (a lone 0 byte holds no text);
//   length-prefixed  a 4-byte big-endian count N, then N bytes: N = 0 holds no text, N = 1 the empty
//                    text (its byte is skipped unread), more the UTF-8 bytes up to the first 0 among
//                    them or their end.
// The text ends at the first 0 unit the conversion gives, or where it stops at an illegal or
// incomplete sequence. The writer always uses the legacy layout, and writes the empty text as a lone
// 0 byte.
//
// In the object's own block a value is found and converted where it lies. From a caller's stream the
// legacy value is scanned a byte at a time for its terminator (a read that delivers fewer bytes than
// asked is not the end of the data until a read delivers none), then read again whole; a
// length-prefixed one is read in chunks that grow with what came, so that a count is never trusted
// for an allocation, and a chunk that comes short ends it, as it would end one read of the whole
// count. loadBSTR's text is converted once, straight into the BSTR it returns.
#include <algorithm>
#include <cstring>
#include <utility>

#include "csstslv.h"
#include "format/byte_order.h"
#include "format/utf_transcoding.h"
#include "memops/zero_byte.h"
#include "growable_array.h"
#include "com/hresult.h"

namespace tslv {

using namespace tslv::format;

// The sink of loadBSTR: turns the text written to it into a BSTR. It lives on the stack of one call
// and is never handed outside the object, so it counts no references. It can also lend the
// conversion a BSTR of its own to convert into: Write of that very BSTR then keeps it, cut to the
// text's length. Each BSTR call is a trip through the platform's BSTR allocator (under Wine a few
// locked operations each), so the sink knows its own BSTR's length and frees only what it holds.
class CSSTSLV::InternalBSTRSequentialStream final : public ISequentialStream {
 public:
  InternalBSTRSequentialStream() noexcept = default;
  InternalBSTRSequentialStream(const InternalBSTRSequentialStream&) = delete;
  InternalBSTRSequentialStream& operator=(const InternalBSTRSequentialStream&) = delete;
  ~InternalBSTRSequentialStream() { release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) noexcept override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream)) {
      *ppvObject = static_cast<ISequentialStream*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 0; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return 0; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* pcbRead) noexcept override {
    if (pcbRead != nullptr) *pcbRead = 0;
    return E_NOTIMPL;
  }
  // Takes pv as a UTF-16 text of cb bytes, its 0 terminator included and no 0 unit before it, as the
  // loads hand it over.
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept override {
    const auto* text = static_cast<const OLECHAR*>(pv);
    const UINT units = cb / sizeof(OLECHAR);
    const UINT length = units > 0 ? units - 1 : 0;
    if (text != held_ || (held_ != nullptr && length < heldUnits_)) {
      BSTR held = text != nullptr ? SysAllocStringLen(text, length) : nullptr;
      release();
      held_ = held;
      heldUnits_ = held != nullptr ? length : 0;
      if (text != nullptr && held_ == nullptr) return E_OUTOFMEMORY;
    }
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  // Room for a text of at most units units and its terminator, in a BSTR the sink now holds.
  OLECHAR* room(std::size_t units) noexcept {
    release();
    if (units >= 0x7FFFFFFFu) return nullptr;
    held_ = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    heldUnits_ = held_ != nullptr ? static_cast<UINT>(units) : 0;
    return held_;
  }

  BSTR take() noexcept {
    heldUnits_ = 0;
    return std::exchange(held_, nullptr);
  }

 private:
  void release() noexcept {
    if (held_ != nullptr) SysFreeString(held_);
    held_ = nullptr;
    heldUnits_ = 0;
  }

  BSTR held_ = nullptr;
  UINT heldUnits_ = 0;  // SysStringLen(held_), without asking for it
};

namespace {

// The stored bytes of a value's text: those before the first 0 byte, since no other sequence
// decodes to a 0 unit.
std::size_t textBytes(const BYTE* bytes, std::size_t count) noexcept {
  const BYTE* zero = memops::findZeroByte(bytes, count);
  return zero != nullptr ? static_cast<std::size_t>(zero - bytes) : count;
}

// Converts a text's bytes (no 0 among them) and hands the text to the sink: one Write of its units
// and a 0 unit. The units go into the room the internal sink lends when there is one, else into
// scratch.
HRESULT convertAndWrite(const BYTE* bytes, std::size_t count, ISequentialStream* sink, OLECHAR* lent) noexcept {
  // No sequence gives more units than it has bytes; one more unit for the terminator. Short texts
  // are converted on the stack.
  constexpr std::size_t kOnStack = 512;
  char16_t small[kOnStack];
  GrowableArray<char16_t> large;
  char16_t* units = reinterpret_cast<char16_t*>(lent);
  if (units == nullptr && count + 1 <= kOnStack) {
    units = small;
  } else if (units == nullptr) {
    if (!large.reserveMore(count + 1)) return E_OUTOFMEMORY;
    units = large.data();
  }
  char16_t* to = units;
  if (count != 0) {
    const BYTE* from = bytes;
    convertUtf8ToUtf16(from, bytes + count, to, units + count);  // stops where the text ends
  }
  *to = 0;
  const auto length = static_cast<std::size_t>(to - units);
  const std::size_t byteCount = (length + 1) * sizeof(char16_t);
  if (byteCount > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  ULONG taken = 0;
  return sink->Write(units, static_cast<ULONG>(byteCount), &taken);
}

// How many bytes a read from a caller's stream asks for, given how many have come.
ULONG nextChunk(std::size_t received, ULONG wanted) noexcept {
  constexpr std::size_t kFirstChunk = 256;
  const std::size_t chunk = received < kFirstChunk ? kFirstChunk : received;
  return static_cast<ULONG>(std::min<std::size_t>(chunk, wanted));
}

}  // namespace

// Where one loadString puts its text: the caller's sink, and the room the internal sink lends.
class CSSTSLV::TextTarget {
 public:
  TextTarget(ISequentialStream* sink, InternalBSTRSequentialStream* internal) noexcept
      : sink_(sink), internal_(internal) {}
  // Hands over the text of a value's stored bytes.
  HRESULT deliver(const BYTE* bytes, std::size_t count) noexcept { return deliverText(bytes, textBytes(bytes, count)); }
  // Hands over the text of bytes already known to hold no 0.
  HRESULT deliverText(const BYTE* bytes, std::size_t count) noexcept {
    OLECHAR* lent = nullptr;
    if (internal_ != nullptr) {
      lent = internal_->room(count);
      if (lent == nullptr) return E_OUTOFMEMORY;
    }
    return convertAndWrite(bytes, count, sink_, lent);
  }
  HRESULT deliverEmpty() noexcept {
    const OLECHAR empty = 0;
    ULONG taken = 0;
    return sink_->Write(&empty, sizeof empty, &taken);
  }

 private:
  ISequentialStream* sink_;
  InternalBSTRSequentialStream* internal_;
};

HRESULT CSSTSLV::loadLengthPrefixedText(TextTarget& target) noexcept {
  BYTE prefix[4] = {};
  ULONG delivered = 0;
  TSLV_RETURN_IF_FAILED(main_.source.read(prefix, 4, &delivered));
  unread_ -= delivered;
  if (delivered < 4) return E_FAIL;
  const ULONG count = loadBigEndian32(prefix);
  if (count == 0) return S_OK;  // no text at all
  if (count == 1) {
    // The empty text: its one byte is skipped unread, also beyond the end of the data.
    TSLV_RETURN_IF_FAILED(main_.source.skip(1));
    unread_ -= 1;
    return target.deliverEmpty();
  }
  // As many of the count's bytes as there are; those that are not there count as 0 bytes, which end
  // the text where the others end.
  const BYTE* at = nullptr;
  if (const std::size_t ahead = main_.source.view(&at); ahead != 0) {
    const std::size_t taken = std::min<std::size_t>(count, ahead);
    main_.source.advance(taken);
    unread_ -= static_cast<std::int64_t>(taken);
    return target.deliver(at, taken);
  }
  // From a caller's stream, in reads that grow with what came, until the count is reached or a read
  // comes short: the end of the data, for a stream that delivers each Read whole until its end, as one
  // Read of the whole count would find it.
  GrowableArray<BYTE> value;
  while (value.size() < count) {
    const ULONG want = nextChunk(value.size(), count - static_cast<ULONG>(value.size()));
    if (!value.reserveMore(want)) return E_OUTOFMEMORY;
    TSLV_RETURN_IF_FAILED(main_.source.read(value.end(), want, &delivered));
    unread_ -= delivered;
    value.grow(delivered);
    if (delivered < want) break;
  }
  return target.deliver(value.data(), value.size());
}

HRESULT CSSTSLV::loadLegacyText(TextTarget& target) noexcept {
  const BYTE* at = nullptr;
  if (const std::size_t ahead = main_.source.view(&at); ahead != 0) {
    // In place: up to the terminator, or to the end of the data that cuts the value short.
    const BYTE* terminator = memops::findZeroByte(at, ahead);
    const std::size_t size = terminator != nullptr ? static_cast<std::size_t>(terminator - at) + 1 : ahead;
    main_.source.advance(size);
    unread_ -= static_cast<std::int64_t>(size);
    if (at[0] == 0) return S_OK;  // only the terminator: no text
    return target.deliverText(at, terminator != nullptr ? size - 1 : size);
  }

  BYTE byte = 0;
  ULONG delivered = 0;
  TSLV_RETURN_IF_FAILED(main_.source.read(&byte, 1, &delivered));
  unread_ -= delivered;
  if (delivered == 0) return E_FAIL;
  if (byte == 0) return S_OK;  // only the terminator: no text
  // Scan a byte at a time up to the terminator, or to the end of the data, which a read that
  // delivers nothing tells; then back to the value's first byte, and read the value whole. The
  // count follows the position all along, so that a scan cut off by a failing stream leaves the two
  // in step.
  std::size_t size = 1;
  do {
    TSLV_RETURN_IF_FAILED(main_.source.read(&byte, 1, &delivered));
    unread_ -= delivered;
    size += delivered;
  } while (delivered != 0 && byte != 0);
  TSLV_RETURN_IF_FAILED(main_.source.skip(-static_cast<LONGLONG>(size)));
  unread_ += static_cast<std::int64_t>(size);
  GrowableArray<BYTE> value;
  if (size > 0xFFFFFFFFu || !value.reserveMore(size)) return E_OUTOFMEMORY;
  const HRESULT hr = main_.source.readFully(value.data(), static_cast<ULONG>(size), &delivered);
  unread_ -= delivered;
  if (FAILED(hr)) return hr;
  return target.deliver(value.data(), delivered);
}

HRESULT CSSTSLV::loadText(TextTarget& target) noexcept {
  return stringMode_ != 0 ? loadLengthPrefixedText(target) : loadLegacyText(target);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadString(ISequentialStream* pStream, VARIANT_BOOL* vbIsEnd) noexcept {
  if (pStream == nullptr || vbIsEnd == nullptr || !main_.source.attached()) return E_UNEXPECTED;
  // The end of the data is never reported here.
  *vbIsEnd = VARIANT_FALSE;
  TextTarget target(pStream, nullptr);
  return loadText(target);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadBSTR(BSTR* aVal, VARIANT_BOOL* vbIsEnd) noexcept {
  if (aVal == nullptr) return E_UNEXPECTED;
  *aVal = nullptr;
  if (vbIsEnd == nullptr || !main_.source.attached()) return E_UNEXPECTED;
  *vbIsEnd = VARIANT_FALSE;
  InternalBSTRSequentialStream sink;
  TextTarget target(&sink, &sink);
  const HRESULT hr = loadText(target);
  // Only a text that was written whole is handed out.
  BSTR text = sink.take();
  if (FAILED(hr)) {
    SysFreeString(text);
    text = nullptr;
  }
  *aVal = text;
  return hr;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveBSTR(BSTR aVal) noexcept {
  if (!writer_.hasRoom()) return E_UNEXPECTED;
  const UINT length = SysStringLen(aVal);
  if (length == 0) {
    // The empty text, a null BSTR included, is its terminator alone: every reader takes it back as
    // no text, and the value after it stays in its place.
    const BYTE terminator = 0;
    return writer_.appendContent(&terminator, 1);
  }
  // The text's UTF-8 and the 0 byte its terminator becomes, converted straight into the record: at
  // most 3 bytes a unit, and 1 for the terminator.
  const std::size_t room = std::size_t{length} * 3 + 1;
  BYTE* to = writer_.appendRoom(room);
  if (to == nullptr) return E_OUTOFMEMORY;
  const char16_t* from = reinterpret_cast<const char16_t*>(aVal);
  BYTE* const end = to + room;
  convertUtf16ToUtf8(from, from + length + 1, to, end);
  writer_.keepUpTo(to);
  return S_OK;
}

}  // namespace tslv
