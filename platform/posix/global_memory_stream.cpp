// SPDX-License-Identifier: MIT
// CreateStreamOnHGlobal for clients of the shared library off Windows, so that a caller of init can
// hand the object a stream without writing one. The stream is the memory stream on global memory of
// platform/memory_stream.h, which behaves as the platform's does, except that Clone answers E_NOTIMPL.
#include "platform/memory_stream.h"

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  tslv::MemoryStream* stream = nullptr;
  // A null handle stands for a new block of the stream's own, freed with it: no caller could reach
  // it to free it.
  const SIZE_T size = hGlobal != nullptr ? GlobalSize(hGlobal) : 0;
  const HRESULT hr = tslv::createMemoryStream(hGlobal, size, fDeleteOnRelease != FALSE, &stream);
  if (FAILED(hr)) return hr;
  *ppstm = stream;
  return S_OK;
}
