// Strings: UTF-8 in the stream, UTF-16 at the interface.
//
// Two layouts, chosen by the string mode of the last header read:
//   legacy           the UTF-8 bytes, then a 0 byte (a lone 0 byte holds no text);
//   length-prefixed  a 4-byte big-endian count N, then N bytes: N = 0 holds no text, N = 1 the empty
//                    text (its byte is skipped unread), more the UTF-8 bytes up to the first 0 among
//                    them or their end.
// The text ends at the first 0 unit the conversion gives, or where it stops at an illegal or
// incomplete sequence. The writer always uses the legacy layout.
//
// Memory follows the data that is there: a count is never trusted for an allocation, the bytes are
// read in bounded chunks until they are all in or the stream has no more.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "csstslv.h"
#include "format/byte_order.h"
#include "format/utf_transcoding.h"

namespace tslv {

using namespace tslv::format;

namespace {

constexpr ULONG kFirstChunk = 256;
constexpr ULONG kLargestChunk = 1u << 16;

// A byte buffer of the call's own that grows as bytes come.
class ValueBytes {
 public:
  BYTE* data() noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }
  // Room for count more bytes at data() + size().
  bool reserve(std::size_t count) noexcept {
    if (count <= capacity_ - size_) return true;
    const std::size_t capacity = std::max(size_ + count, capacity_ * 2);
    std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[capacity]);
    if (!bytes) return false;
    if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
    return true;
  }
  void grow(std::size_t count) noexcept { size_ += count; }
  void shrink(std::size_t size) noexcept { size_ = size; }

 private:
  std::unique_ptr<BYTE[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Converts a value's bytes and hands the text to the sink: one Write of its units and a 0 unit.
HRESULT deliverText(const BYTE* bytes, std::size_t count, ISequentialStream* sink) noexcept {
  // The text ends at the first 0 byte: no other sequence decodes to a 0 unit.
  if (const auto* zero = static_cast<const BYTE*>(std::memchr(bytes, 0, count))) {
    count = static_cast<std::size_t>(zero - bytes);
  }
  // No sequence gives more units than it has bytes; one more unit for the terminator. Short texts
  // are converted on the stack.
  constexpr std::size_t kOnStack = 512;
  char16_t small[kOnStack];
  std::unique_ptr<char16_t[]> large;
  char16_t* units = small;
  if (count + 1 > kOnStack) {
    large.reset(new (std::nothrow) char16_t[count + 1]);
    if (!large) return E_OUTOFMEMORY;
    units = large.get();
  }
  const BYTE* from = bytes;
  char16_t* to = units;
  convertUtf8ToUtf16(from, bytes + count, to, units + count);  // stops where the text ends
  const auto length = static_cast<std::size_t>(to - units);
  units[length] = 0;
  const std::size_t byteCount = (length + 1) * sizeof(char16_t);
  if (byteCount > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  ULONG taken = 0;
  return sink->Write(units, static_cast<ULONG>(byteCount), &taken);
}

}  // namespace

// The sink of loadBSTR: turns the text written to it into a BSTR. It lives on the stack of one call
// and is never handed outside the object, so it counts no references.
class CSSTSLV::InternalBSTRSequentialStream final : public ISequentialStream {
 public:
  InternalBSTRSequentialStream() noexcept = default;
  InternalBSTRSequentialStream(const InternalBSTRSequentialStream&) = delete;
  InternalBSTRSequentialStream& operator=(const InternalBSTRSequentialStream&) = delete;
  ~InternalBSTRSequentialStream() { SysFreeString(held_); }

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
  // Takes pv as a UTF-16 text of cb bytes, its 0 terminator included and no 0 unit before it, as
  // deliverText and the empty text hand it over.
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept override {
    const auto* text = static_cast<const OLECHAR*>(pv);
    if (text != held_) {
      SysFreeString(held_);
      const UINT units = cb / sizeof(OLECHAR);
      held_ = text != nullptr ? SysAllocStringLen(text, units > 0 ? units - 1 : 0) : nullptr;
      if (text != nullptr && held_ == nullptr) return E_OUTOFMEMORY;
    }
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  BSTR take() noexcept { return std::exchange(held_, nullptr); }

 private:
  BSTR held_ = nullptr;
};

HRESULT CSSTSLV::loadLengthPrefixedString(ISequentialStream* sink) noexcept {
  BYTE prefix[4] = {};
  ULONG delivered = 0;
  HRESULT hr = readMain(prefix, 4, &delivered);
  if (FAILED(hr)) return hr;
  unread_ -= delivered;
  if (delivered < 4) return E_FAIL;
  const ULONG count = loadBigEndian32(prefix);
  if (count == 0) return S_OK;  // no text at all
  if (count == 1) {
    // The empty text: its one byte is skipped unread, also beyond the end of the data.
    if (ownMainStream_ != nullptr) {
      if (!ownMainStream_->seekFromCurrent(1)) return STG_E_SEEKERROR;
    } else {
      hr = seekMain(1, STREAM_SEEK_CUR, nullptr);
      if (FAILED(hr)) return hr;
    }
    unread_ -= 1;
    const OLECHAR empty = 0;
    ULONG taken = 0;
    return sink->Write(&empty, sizeof empty, &taken);
  }
  // As many of the count's bytes as the stream delivers; those that do not come count as 0 bytes,
  // which end the text where the delivered ones end.
  ValueBytes value;
  ULONG chunk = kFirstChunk;
  while (value.size() < count) {
    const ULONG want = std::min<ULONG>(chunk, count - static_cast<ULONG>(value.size()));
    if (!value.reserve(want)) return E_OUTOFMEMORY;
    hr = readMain(value.data() + value.size(), want, &delivered);
    if (FAILED(hr)) return hr;
    unread_ -= delivered;
    value.grow(delivered);
    if (delivered < want) break;
    chunk = std::min(chunk * 2, kLargestChunk);
  }
  return deliverText(value.data(), value.size(), sink);
}

HRESULT CSSTSLV::loadLegacyString(ISequentialStream* sink) noexcept {
  if (ownMainStream_ != nullptr) {
    // The object's own stream: the value is found and converted where it lies.
    const BYTE* at = nullptr;
    const std::size_t left = ownMainStream_->available(&at);
    if (left == 0) return E_FAIL;
    const auto* terminator = static_cast<const BYTE*>(std::memchr(at, 0, left));
    const std::size_t size = terminator != nullptr ? static_cast<std::size_t>(terminator - at) + 1 : left;
    ownMainStream_->advance(static_cast<ULONG>(size));
    unread_ -= static_cast<std::int64_t>(size);
    if (at[0] == 0) return S_OK;  // only the terminator: no text
    return deliverText(at, size, sink);
  }
  BYTE first = 0;
  ULONG delivered = 0;
  HRESULT hr = readMain(&first, 1, &delivered);
  if (FAILED(hr)) return hr;
  unread_ -= delivered;
  if (delivered == 0) return E_FAIL;
  if (first == 0) return S_OK;  // only the terminator: no text

  // Scan for the terminator a chunk at a time, then step back over what was read beyond it. A value
  // that the end of the data cuts before its terminator runs to that end. The count follows the
  // position all along, so that a scan cut off by a failing stream leaves them in step.
  ValueBytes value;
  if (!value.reserve(1)) return E_OUTOFMEMORY;
  value.data()[0] = first;
  value.grow(1);
  ULONG chunk = kFirstChunk;
  for (;;) {
    if (!value.reserve(chunk)) return E_OUTOFMEMORY;
    BYTE* at = value.data() + value.size();
    hr = readMain(at, chunk, &delivered);
    if (FAILED(hr)) return hr;
    unread_ -= delivered;
    const auto* terminator = static_cast<const BYTE*>(std::memchr(at, 0, delivered));
    if (terminator != nullptr) {
      const ULONG beyond = delivered - static_cast<ULONG>(terminator - at) - 1;
      if (beyond != 0) {
        if (ownMainStream_ != nullptr) {
          ownMainStream_->seekFromCurrent(-static_cast<LONGLONG>(beyond));
        } else {
          hr = seekMain(-static_cast<LONGLONG>(beyond), STREAM_SEEK_CUR, nullptr);
          if (FAILED(hr)) return hr;
        }
        unread_ += beyond;
      }
      value.grow(delivered - beyond);
      break;
    }
    value.grow(delivered);
    if (delivered < chunk) break;
    chunk = std::min(chunk * 2, kLargestChunk);
  }
  return deliverText(value.data(), value.size(), sink);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadString(ISequentialStream* pStream, VARIANT_BOOL* vbIsEnd) noexcept {
  if (pStream == nullptr || vbIsEnd == nullptr || !mainStream_) return E_UNEXPECTED;
  // The end of the data is never reported here.
  *vbIsEnd = VARIANT_FALSE;
  return stringMode_ != 0 ? loadLengthPrefixedString(pStream) : loadLegacyString(pStream);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadBSTR(BSTR* aVal, VARIANT_BOOL* vbIsEnd) noexcept {
  if (aVal == nullptr) return E_UNEXPECTED;
  *aVal = nullptr;
  InternalBSTRSequentialStream sink;
  const HRESULT hr = loadString(&sink, vbIsEnd);
  *aVal = sink.take();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveBSTR(BSTR aVal) noexcept {
  if (!current_.hasContent) return E_UNEXPECTED;
  const UINT length = SysStringLen(aVal);
  if (length == 0) return S_OK;  // nothing at all, not even a terminator
  // The text's UTF-8 and the 0 byte its terminator becomes, converted straight into the record: at
  // most 3 bytes a unit, and 1 for the terminator.
  const std::size_t start = buffer_.size();
  const std::size_t room = std::size_t{length} * 3 + 1;
  if (!buffer_.appendRoom(room)) return E_OUTOFMEMORY;
  const char16_t* from = reinterpret_cast<const char16_t*>(aVal);
  BYTE* to = buffer_.bytes() + start;
  convertUtf16ToUtf8(from, from + length + 1, to, to + room);
  buffer_.truncate(static_cast<std::size_t>(to - buffer_.bytes()));
  return S_OK;
}

}  // namespace tslv
