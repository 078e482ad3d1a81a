// SPDX-License-Identifier: MIT
// The record header vectors, one table for every test that needs them: the codec, reading through
// every source, and writing.
#pragma once

#include "tslv/platform.h"

namespace tslv::test {

struct HeaderVector {
  const char* bytes;  // the whole header; its length is the header length
  unsigned short recordType;
  unsigned short schema;
  ULONG contentLength;
  ULONG stringMode;
  bool written;  // the writer makes exactly these bytes for this record type, schema and length
  const char* comment;
};

inline const HeaderVector kHeaderVectors[] = {
    {"00 05", 5, 1360, 0, 0, true, ""},
    {"40 05 03", 5, 1360, 3, 0, true, ""},
    {"20 05 00 00", 5, 0, 0, 0, true, "schema 0 is written like any other"},
    {"A1 23 00 07 01 2C", 291, 7, 300, 0, true, ""},
    {"03 FF", 1023, 1360, 0, 0, true, "the last compact record type"},
    {"40 28 FF", 40, 1360, 255, 0, true, ""},
    {"80 28 01 00", 40, 1360, 256, 0, true, ""},
    {"80 28 FF FF", 40, 1360, 65535, 0, true, ""},
    {"C0 28 00 01 00 00", 40, 1360, 65536, 0, true, ""},
    {"10 07", 7, 1360, 0, 1, false, "string mode"},
    {"5C 01 09", 3073, 1360, 9, 1, false, "type bits 11 and 10 from the flag byte"},
    {"FF FF 12 34 00 00 00 05", 4095, 4660, 5, 1, false, ""},
    {"C0 28 00 00 00 01", 40, 1360, 1, 0, false, "a wider length field than needed"},
    // Extended headers, as the writer makes them for record types above 1023.
    {"04 00 04 00", 1024, 1360, 0, 0, true, "the first extended one"},
    {"44 00 04 00 02", 1024, 1360, 2, 0, true, "extended"},
    {"64 00 13 88 00 09 01", 5000, 9, 1, 0, true, "extended"},
    {"C4 00 12 34 00 01 11 70", 4660, 1360, 70000, 0, true, "extended"},
    {"E4 00 FF FF FF FF FF FF FF FF", 65535, 65535, 0xFFFFFFFFu, 0, true, "the largest header"},
    {"F4 00 FF FF FF FF FF FF FF FF", 65535, 65535, 0xFFFFFFFFu, 1, false, "the largest, in string mode"},
    {"14 00 00 00", 0, 1360, 0, 1, false, "extended, record type 0"},
    {"04 01", 1025, 1360, 0, 0, false, "compact: the second byte is not 0"},
    {"0C 00", 3072, 1360, 0, 0, false, "compact: bit 3 set too"},
};

// Headers that the end of the data cuts short, and what reading them reports.
struct CutHeaderVector {
  const char* bytes;
  unsigned short recordType;
  unsigned short schema;
  ULONG headerLength;
  bool typeWordTaken;  // whether the type word came whole, and with it the string mode
  const char* comment;
};

// Every flag byte here has the string mode bit clear, so the string mode shows whether the type
// word was taken.
inline const CutHeaderVector kCutHeaderVectors[] = {
    {"", 0, 0, 0, false, "empty input"},
    {"40", 0, 0, 0, false, "one stray byte"},
    {"20 05", 5, 0, 2, true, "schema missing"},
    {"20 05 AB", 5, 0xAB00, 2, true, "one byte of the schema"},
    {"40 05", 5, 1360, 2, true, "length byte missing"},
    {"80 05 01", 5, 1360, 2, true, "half of a 2-byte length"},
    {"E0 05 00 09 00 00 01", 5, 9, 4, true, "3 bytes of a 4-byte length"},
    {"04 00", 0, 0, 0, false, "extension word alone"},
    {"04 00 13", 0, 0, 0, false, "cut inside the extended type word"},
    {"24 00 13 88 00", 5000, 0, 4, true, "extended, schema cut"},
    {"C4 00 13 88 00 00", 5000, 1360, 4, true, "extended, length cut"},
};

}  // namespace tslv::test
