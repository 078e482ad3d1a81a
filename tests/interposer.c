// SPDX-License-Identifier: MIT
// Another library of the process that happens to define two of the names libtslv.so exports. Each
// call is counted and fails (null), so a call captured from the library shows at once. Built twice:
// with a version node of its own, as a library with a version script is, and without one.
#include <stddef.h>

static int calls;

int tslv_interposer_calls(void) { return calls; }

void* SysAllocString(const void* text) {
  (void)text;
  ++calls;
  return NULL;
}

void* GlobalAlloc(unsigned flags, size_t bytes) {
  (void)flags;
  (void)bytes;
  ++calls;
  return NULL;
}
