// SPDX-License-Identifier: MIT
// Global memory blocks and the COM task allocator, off Windows.
//
// Every handle, fixed or moveable, is preceded in memory by a BlockTag saying which kind it is and how
// many bytes the block holds. A fixed block's handle is the address of its bytes, which follow the tag.
// A moveable block's handle is the address of a MoveableBody that follows the tag and points to the
// bytes, allocated apart so that they can move on reallocation while the handle stays.
//
// As the platform does, a handle that is not (or no longer) a block is recognised: every live handle
// stands in a table with the serial number of its allocation, and each call looks there before it
// touches the handle's memory. GlobalFree of a freed handle returns the handle; GlobalLock gives
// null, GlobalSize 0, GlobalUnlock FALSE, GlobalReAlloc null. The table's lock also makes each call
// whole with respect to the others.
#include "global_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "fault_injection.h"
#include "tslv/win_standin.h"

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

// The live handles and the serial number each was given.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<const void*, std::uint64_t> live;
  std::uint64_t lastSerial = 0;
};

HandleTable& handles() {
  static HandleTable* table = new HandleTable;  // never destroyed: blocks may be freed at exit
  return *table;
}

bool isLive(HandleTable& table, HGLOBAL handle) { return handle != nullptr && table.live.count(handle) != 0; }

HGLOBAL enter(HandleTable& table, HGLOBAL handle) {
  if (handle == nullptr) return nullptr;
  try {
    table.live[handle] = ++table.lastSerial;
  } catch (...) {
    return nullptr;  // the caller frees the block: without an entry it could never be used
  }
  return handle;
}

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

std::uint64_t tslv::posix::globalHandleSerial(HGLOBAL handle) noexcept {
  HandleTable& table = handles();
  std::lock_guard<std::mutex> guard(table.lock);
  const auto found = handle != nullptr ? table.live.find(handle) : table.live.end();
  return found != table.live.end() ? found->second : 0;
}

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if (injectedFailure()) return nullptr;
  const bool zero = (uFlags & GMEM_ZEROINIT) != 0;
  HandleTable& table = handles();
  std::lock_guard<std::mutex> guard(table.lock);
  HGLOBAL handle = (uFlags & GMEM_MOVEABLE) != 0 ? allocateMoveable(dwBytes, zero) : allocateFixed(dwBytes, zero);
  if (handle != nullptr && enter(table, handle) == nullptr) {
    BlockTag* tag = tagOf(handle);
    if (tag->kind == BlockKind::moveable) std::free(bodyOf(handle)->bytes);
    std::free(tag);
    return nullptr;
  }
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  HandleTable& table = handles();
  std::lock_guard<std::mutex> guard(table.lock);
  if (!isLive(table, hMem)) return nullptr;
  BlockTag* tag = tagOf(hMem);
  const SIZE_T oldSize = tag->size;
  if (dwBytes > oldSize && injectedFailure()) return nullptr;
  const bool zero = (uFlags & GMEM_ZEROINIT) != 0;
  const bool mayMove = (uFlags & GMEM_MOVEABLE) != 0;
  if (tag->kind == BlockKind::moveable) {
    MoveableBody* body = bodyOf(hMem);
    // A locked block keeps its bytes where GlobalLock put them, unless the caller lets them move: it
    // shrinks in place, and does not grow (realloc could move it).
    if (body->lockCount != 0 && !mayMove) {
      if (dwBytes > oldSize || dwBytes == 0) return nullptr;
      tag->size = dwBytes;
      return hMem;
    }
    void* bytes = nullptr;
    if (dwBytes != 0) {
      bytes = std::realloc(body->bytes, dwBytes);
      if (bytes == nullptr) return nullptr;
    } else {
      std::free(body->bytes);
      body->lockCount = 0;
    }
    if (zero && dwBytes > oldSize) std::memset(static_cast<unsigned char*>(bytes) + oldSize, 0, dwBytes - oldSize);
    body->bytes = bytes;
    tag->size = dwBytes;
    return hMem;
  }
  // A fixed block's handle is its address: without GMEM_MOVEABLE it never moves, so it shrinks in
  // place and cannot grow (this heap never grows a block in place).
  if (!mayMove) {
    if (dwBytes > oldSize) return nullptr;
    tag->size = dwBytes;
    return hMem;
  }
  if (dwBytes > SIZE_MAX - sizeof(BlockTag)) return nullptr;
  void* raw = std::realloc(tag, sizeof(BlockTag) + dwBytes);
  if (raw == nullptr) return nullptr;
  table.live.erase(hMem);
  tag = static_cast<BlockTag*>(raw);
  tag->size = dwBytes;
  void* handle = handleAfter(tag);
  if (zero && dwBytes > oldSize) std::memset(static_cast<unsigned char*>(handle) + oldSize, 0, dwBytes - oldSize);
  if (enter(table, handle) == nullptr) {
    std::free(tag);  // cannot happen short of memory; the block is lost to the caller either way
    return nullptr;
  }
  return handle;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  HandleTable& table = handles();
  std::lock_guard<std::mutex> guard(table.lock);
  return isLive(table, hMem) ? tagOf(hMem)->size : 0;
}

LPVOID GlobalLock(HGLOBAL hMem) {
  HandleTable& table = handles();
  std::lock_guard<std::mutex> guard(table.lock);
  if (!isLive(table, hMem)) return nullptr;
  if (tagOf(hMem)->kind == BlockKind::fixed) return hMem;
  MoveableBody* body = bodyOf(hMem);
  if (body->bytes == nullptr) return nullptr;
  ++body->lockCount;
  return body->bytes;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  HandleTable& table = handles();
  std::lock_guard<std::mutex> guard(table.lock);
  if (!isLive(table, hMem) || tagOf(hMem)->kind == BlockKind::fixed) return FALSE;
  MoveableBody* body = bodyOf(hMem);
  if (body->lockCount == 0) return FALSE;
  --body->lockCount;
  return body->lockCount != 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (hMem == nullptr) return nullptr;
  HandleTable& table = handles();
  std::lock_guard<std::mutex> guard(table.lock);
  // As the platform does: a handle that is no block is returned, as for any failure.
  if (!isLive(table, hMem)) return hMem;
  table.live.erase(hMem);
  BlockTag* tag = tagOf(hMem);
  if (tag->kind == BlockKind::moveable) std::free(bodyOf(hMem)->bytes);
  std::free(tag);
  return nullptr;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
