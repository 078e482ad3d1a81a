// SPDX-License-Identifier: MIT
// Global memory blocks and the COM task allocator, off Windows.
//
// Every handle, fixed or moveable, is preceded in memory by a BlockTag saying which kind it is and how
// many bytes the block holds. A fixed block's handle is the address of its bytes, which follow the tag.
// A moveable block's handle is the address of a MoveableBody that follows the tag and points to the
// bytes, allocated apart so that they can move on reallocation while the handle stays.
#include "tslv/win_standin.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fault_injection.h"

namespace {

#if defined(TSLV_FAULT_INJECTION)
// Test programs only (the target tslv_fault_injection): allocations fail on request.
std::atomic<unsigned> failFrom{0};
std::atomic<unsigned> allocations{0};

bool injectedFailure() {
  const unsigned count = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  const unsigned from = failFrom.load(std::memory_order_relaxed);
  return from != 0 && count >= from;
}
#else
constexpr bool injectedFailure() { return false; }
#endif

enum class BlockKind : std::uint32_t { fixed = 0x46495844u, moveable = 0x4D4F5645u };

struct alignas(std::max_align_t) BlockTag {
  SIZE_T size;
  BlockKind kind;
};

struct MoveableBody {
  void* bytes;  // null while the block holds 0 bytes
  unsigned lockCount;
};

BlockTag* tagOf(HGLOBAL handle) {
  return reinterpret_cast<BlockTag*>(static_cast<unsigned char*>(handle) - sizeof(BlockTag));
}

void* handleAfter(BlockTag* tag) { return reinterpret_cast<unsigned char*>(tag) + sizeof(BlockTag); }

MoveableBody* bodyOf(HGLOBAL handle) { return static_cast<MoveableBody*>(handle); }

void* allocateBytes(SIZE_T bytes, bool zero) {
  if (bytes == 0) return nullptr;
  return zero ? std::calloc(bytes, 1) : std::malloc(bytes);
}

HGLOBAL allocateFixed(SIZE_T bytes, bool zero) {
  if (bytes > SIZE_MAX - sizeof(BlockTag)) return nullptr;
  void* raw = zero ? std::calloc(sizeof(BlockTag) + bytes, 1) : std::malloc(sizeof(BlockTag) + bytes);
  if (raw == nullptr) return nullptr;
  auto* tag = ::new (raw) BlockTag{bytes, BlockKind::fixed};
  return handleAfter(tag);
}

HGLOBAL allocateMoveable(SIZE_T bytes, bool zero) {
  void* bytesAt = allocateBytes(bytes, zero);
  if (bytes != 0 && bytesAt == nullptr) return nullptr;
  void* raw = std::malloc(sizeof(BlockTag) + sizeof(MoveableBody));
  if (raw == nullptr) {
    std::free(bytesAt);
    return nullptr;
  }
  auto* tag = ::new (raw) BlockTag{bytes, BlockKind::moveable};
  return ::new (handleAfter(tag)) MoveableBody{bytesAt, 0};
}

}  // namespace

#if defined(TSLV_FAULT_INJECTION)
unsigned tslv::posix::failGlobalAllocationsFrom(unsigned k) noexcept {
  failFrom.store(k, std::memory_order_relaxed);
  return allocations.exchange(0, std::memory_order_relaxed);
}
#endif

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if (injectedFailure()) return nullptr;
  const bool zero = (uFlags & GMEM_ZEROINIT) != 0;
  return (uFlags & GMEM_MOVEABLE) != 0 ? allocateMoveable(dwBytes, zero) : allocateFixed(dwBytes, zero);
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  if (hMem == nullptr) return nullptr;
  BlockTag* tag = tagOf(hMem);
  const SIZE_T oldSize = tag->size;
  if (dwBytes > oldSize && injectedFailure()) return nullptr;
  const bool zero = (uFlags & GMEM_ZEROINIT) != 0;
  if (tag->kind == BlockKind::moveable) {
    MoveableBody* body = bodyOf(hMem);
    void* bytes = nullptr;
    if (dwBytes != 0) {
      bytes = std::realloc(body->bytes, dwBytes);
      if (bytes == nullptr) return nullptr;
    } else {
      std::free(body->bytes);
    }
    if (zero && dwBytes > oldSize) std::memset(static_cast<unsigned char*>(bytes) + oldSize, 0, dwBytes - oldSize);
    body->bytes = bytes;
    tag->size = dwBytes;
    return hMem;
  }
  // A fixed block keeps its address unless the caller allows it to move.
  if (dwBytes > oldSize && (uFlags & GMEM_MOVEABLE) == 0) return nullptr;
  if (dwBytes > SIZE_MAX - sizeof(BlockTag)) return nullptr;
  void* raw = std::realloc(tag, sizeof(BlockTag) + dwBytes);
  if (raw == nullptr) return nullptr;
  tag = static_cast<BlockTag*>(raw);
  tag->size = dwBytes;
  void* handle = handleAfter(tag);
  if (zero && dwBytes > oldSize) std::memset(static_cast<unsigned char*>(handle) + oldSize, 0, dwBytes - oldSize);
  return handle;
}

SIZE_T GlobalSize(HGLOBAL hMem) { return hMem == nullptr ? 0 : tagOf(hMem)->size; }

LPVOID GlobalLock(HGLOBAL hMem) {
  if (hMem == nullptr) return nullptr;
  if (tagOf(hMem)->kind == BlockKind::fixed) return hMem;
  MoveableBody* body = bodyOf(hMem);
  if (body->bytes == nullptr) return nullptr;
  ++body->lockCount;
  return body->bytes;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  if (hMem == nullptr || tagOf(hMem)->kind == BlockKind::fixed) return FALSE;
  MoveableBody* body = bodyOf(hMem);
  if (body->lockCount == 0) return FALSE;
  --body->lockCount;
  return body->lockCount != 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (hMem == nullptr) return nullptr;
  BlockTag* tag = tagOf(hMem);
  if (tag->kind == BlockKind::moveable) std::free(bodyOf(hMem)->bytes);
  std::free(tag);
  return nullptr;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
