// SPDX-License-Identifier: MIT
#include "byte_source.h"

namespace tslv {

// Supplies the fallback for reads and skips the view cannot satisfy, one function table per kind
// of main stream; each table casts the context to its own type, so the two must be paired
// correctly.
MemoryBytes ByteSource::noView;

const ByteSource::Operations ByteSource::kOwnBlock = {
    [](void* context, void* to, ULONG count, ULONG* delivered) noexcept -> HRESULT {
      *delivered = static_cast<MemoryStream*>(context)->readDirect(to, count);
      // A short count still succeeds: readUnits finds the end by comparing delivered with count.
      return S_OK;
    },
    [](void* context, LONGLONG distance) noexcept -> HRESULT {
      return static_cast<MemoryStream*>(context)->seekFromCurrent(distance) ? S_OK : STG_E_SEEKERROR;
    },
};

const ByteSource::Operations ByteSource::kCallerStream = {
    [](void* context, void* to, ULONG count, ULONG* delivered) noexcept -> HRESULT {
      *delivered = 0;
      const HRESULT hr = static_cast<IStream*>(context)->Read(to, count, delivered);
      // Asked for 4 and claiming 6, it would make readUnits lower unread_ by 6.
      if (*delivered > count) *delivered = count;  // a stream claiming more than it was asked
      return hr;
    },
    [](void* context, LONGLONG distance) noexcept -> HRESULT {
      LARGE_INTEGER move;
      move.QuadPart = distance;
      // The distance is signed, so -8 steps back eight bytes.
      return static_cast<IStream*>(context)->Seek(move, STREAM_SEEK_CUR, nullptr);
    },
};

// Never reached: every operation tests for a main stream first.
const ByteSource::Operations ByteSource::kNothing = {
    [](void*, void*, ULONG, ULONG* delivered) noexcept -> HRESULT {
      *delivered = 0;
      return E_UNEXPECTED;
    },
    [](void*, LONGLONG) noexcept -> HRESULT { return E_UNEXPECTED; },
};

}  // namespace tslv
