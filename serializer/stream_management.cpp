// SPDX-License-Identifier: MIT
// Attaching input, moving the main stream and handing out its contents.
#include "allocation_flags.h"
#include "csstslv.h"
#include "com/hresult.h"

namespace tslv {

void CSSTSLV::attachCallerStream(IStream* stream) noexcept {
  writer_.forgetHeld();
  main_.attachCaller(stream);
}

void CSSTSLV::releaseMainStream() noexcept {
  writer_.forgetHeld();  // the records held for the stream go with it
  main_.release();
}

HRESULT CSSTSLV::seekMain(LONGLONG distance, DWORD origin, ULARGE_INTEGER* newPosition) noexcept {
  TSLV_RETURN_IF_FAILED(writer_.emitHeld());  // records held back go where the position stands first
  LARGE_INTEGER move;
  move.QuadPart = distance;
  return main_.stream->Seek(move, origin, newPosition);
}

HRESULT CSSTSLV::rewind() noexcept {
  unread_ = 0;
  return seekMain(0, STREAM_SEEK_SET, nullptr);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::initRead(BYTE* bStream, ULONG ulLength) noexcept {
  if (bStream == nullptr) return E_POINTER;
  releaseMainStream();
  // A block that cannot be allocated shows as a stream that cannot take the bytes.
  HGLOBAL block = GlobalAlloc(initReadAllocationFlags(), ulLength);
  MemoryStream* stream = nullptr;
  TSLV_RETURN_IF_FAILED(createMemoryStream(block, block != nullptr ? ulLength : 0, true, &stream));
  main_.attachOwn(stream);
  ULONG written = 0;
  TSLV_RETURN_IF_FAILED(stream->Write(bStream, ulLength, &written));
  if (written < ulLength) return E_OUTOFMEMORY;
  return rewind();
}

HRESULT STDMETHODCALLTYPE CSSTSLV::initRead2(BYTE* bStream, ULONG /*ulLength*/) noexcept {
  if (bStream == nullptr) return E_POINTER;
  releaseMainStream();
  // The input is the caller's whole block, read in place and never freed here.
  auto block = reinterpret_cast<HGLOBAL>(bStream);
  MemoryStream* stream = nullptr;
  TSLV_RETURN_IF_FAILED(createMemoryStream(block, GlobalSize(block), false, &stream));
  main_.attachOwn(stream);
  return rewind();
}

HRESULT STDMETHODCALLTYPE CSSTSLV::init(IStream* pStream) noexcept {
  if (pStream == nullptr) return E_POINTER;
  if (pStream != main_.stream.get()) attachCallerStream(pStream);
  return rewind();
}

HRESULT STDMETHODCALLTYPE CSSTSLV::close() noexcept {
  releaseMainStream();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::reset() noexcept {
  if (!main_.stream) return E_FAIL;
  if (FAILED(seekMain(0, STREAM_SEEK_SET, nullptr))) return E_FAIL;
  unread_ = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::seek(LONG byteLength) noexcept {
  if (!main_.stream) return E_FAIL;
  if (FAILED(seekMain(byteLength, STREAM_SEEK_CUR, nullptr))) return E_FAIL;
  unread_ = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::get_Size(ULONG* pVal) noexcept {
  if (pVal == nullptr) return E_POINTER;
  if (!main_.stream) return E_UNEXPECTED;
  if (writer_.holding()) {
    *pVal = writer_.outputSize();
    return S_OK;
  }
  *pVal = 0;
  STATSTG stat{};
  const HRESULT hr = main_.stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  *pVal = stat.cbSize.u.LowPart;
  return hr;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::get_UnreadBytesForCurRec(ULONG* pVal) noexcept {
  if (pVal == nullptr) return E_POINTER;
  *pVal = static_cast<ULONG>(static_cast<std::uint64_t>(unread_));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::getWriteBuf(BYTE** pBuf, ULONG* pcActual) noexcept {
  if (pcActual == nullptr || pBuf == nullptr) return E_POINTER;
  *pcActual = 0;
  if (!main_.stream) return E_UNEXPECTED;
  if (writer_.holding()) return writer_.handOutWithHeld(pBuf, pcActual);

  STATSTG stat{};
  const ULONG size = SUCCEEDED(main_.stream->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.u.LowPart : 0;
  ULARGE_INTEGER position{};
  TSLV_RETURN_IF_FAILED(seekMain(0, STREAM_SEEK_CUR, &position));
  TSLV_RETURN_IF_FAILED(seekMain(0, STREAM_SEEK_SET, nullptr));

  auto* buffer = static_cast<BYTE*>(CoTaskMemAlloc(size));
  *pBuf = buffer;
  if (buffer == nullptr) return E_OUTOFMEMORY;
  // From here on the buffer is the caller's, whatever the outcome.
  ULONG delivered = 0;
  TSLV_RETURN_IF_FAILED(main_.stream->Read(buffer, size, &delivered));
  if (delivered != size) return E_FAIL;
  *pcActual = size;
  // Back to the whole remembered position: a skip over a huge record may have left it beyond 2^31,
  // where its low 32 bits taken as a signed distance would point before the start.
  return seekMain(static_cast<LONGLONG>(position.QuadPart), STREAM_SEEK_SET, nullptr);
}

}  // namespace tslv
