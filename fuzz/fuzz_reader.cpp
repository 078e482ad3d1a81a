// SPDX-License-Identifier: MIT
// libFuzzer target for the reading side: arbitrary bytes attached in one of the three ways, then a
// script of calls through the ISTSLV3 pointer, each checked against what the bytes and the stream
// delivered.
//
// The input: how the data is attached, how a caller's stream delivers its reads, the data and the
// script (reader_input.h). The pieces: reader_stream_model.h, the main stream as the model sees it,
// call by call; reader_value_models.h, what each load gives by the format's rules and the reads the
// interface names; reader_checks.h, the checks of a call against the model; reader_dispatch.h, the
// run that dispatches each operation of the script to its call, its model and its checks.
//
// What is checked, whatever the bytes:
//   - no crash, leak or undefined behaviour (the sanitizers);
//   - isEnd comes back 0 or -1 from every call that sets it;
//   - every load gives the value the delivered bytes make, sets isEnd exactly when a unit came short,
//     and lowers UnreadBytesForCurRec by exactly the bytes delivered (so the position never runs ahead
//     of what was consumed, and never past the end unless a seek or a skip put it there);
//   - with the FaultyStream, the serializer makes exactly the calls the format gives, no more: a Read
//     of each unit's width, a Seek where it moves; only the bytes of a length-prefixed string come
//     in Reads of its own choosing, none beyond the value. The stream delivers every Read whole up
//     to its end, or at most k bytes a Read (k fixed, or drawn afresh for every Read, never 0 before
//     the end), and the model takes what each Read delivered: for a legacy string a short Read is
//     not the end of the data, for a fixed-width value or a header field it is;
//   - loadHeader's skip lands exactly on the end of the record it last read (never back before that
//     record's header) unless a seek, a reset or an attachment came in between;
//   - a bare loadHeader loop over the whole input, and over the data as attached, ends within
//     (length + 1) calls;
//   - getWriteBuf hands out exactly the attached bytes and leaves the position where it was;
//   - initRead keeps its own copy, initRead2 never writes to the caller's block, and every reference
//     the serializer took on the caller's stream is released;
//   - loadString, in the string mode of the last header whose type word came whole, hands the text
//     of the value the bytes make to the sink in at most one Write: its UTF-16 units, then exactly
//     one 0 unit and no 0 unit before it; the text is the lenient UTF-8 of fuzz_model.h. A legacy
//     value is scanned a byte at a time up to and including its first 0 byte, or to a Read that
//     delivers none, then read again whole from its first byte; a length-prefixed one is its 4-byte
//     count in one Read and then the counted bytes up to the end of the data or a Read that comes
//     short, the one byte of a count of 1 skipped. The same reads are modelled for the object's own
//     block, as a stream that delivers every Read whole. The unread count follows the position also
//     when the stream fails part way. isEnd comes back 0. loadBSTR gives the same text as a BSTR of
//     its length, or null where the sink would receive nothing;
//   - the date loads read a 4-byte day number, a 4-byte time, or both, and give the DATE the
//     platform joins from the fields those make; where the rules are plain (Gregorian years, a time
//     within the day) the DATE is also checked against plain day arithmetic;
//   - load(VARIANT) loads the kind its type names into its member and changes no other byte of it;
//     a type it does not take fails with nothing read;
//   - a count or length field from the input never makes the serializer allocate beyond what the
//     data holds: LLVMFuzzerInitialize (fuzz_options.cpp) caps single allocations.
#include <cstddef>
#include <cstdint>

#include "reader_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tslv::fuzz::ReaderRun run(data, size);
  run.execute();
  return 0;
}
