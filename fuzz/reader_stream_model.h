// SPDX-License-Identifier: MIT
// The main stream as fuzz_reader's model sees it: one call at a time, each the Read, Seek or Stat that
// the format and the interface name at that point of a load.
//
// For the object's own block (initRead's copy, initRead2's view of the caller's block) no call is
// seen from outside: the model keeps the position itself and serves each read from the data, as a
// stream that delivers every Read whole up to its end. For a caller's stream it takes the calls that
// the serializer made from the FaultyStream's log, in order, and checks that each is the one the model
// asks for: a Read of that many bytes, a Seek by that distance from that origin. Either way the model
// gets what the stream delivered, and a call the serializer made that the model did not ask for is a
// finding (checkAllCallsModelled).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/faulty_stream.h"
#include "tslv/platform.h"
#include "reader_input.h"

namespace tslv::fuzz {

// One Read as the model sees it: what it asked for, what it answered and what it delivered.
struct Unit {
  HRESULT hr;
  ULONG asked;
  ULONG delivered;
  const BYTE* bytes;  // the delivered bytes
};

class MainStreamModel {
 public:
  MainStreamModel(Attach how, const std::vector<BYTE>& data) : how_(how), data_(data) {}

  // The caller's stream, when the data is attached as one; our reference stays the run's.
  void useStream(FaultyStream* stream) { stream_ = stream; }
  bool callersStream() const { return how_ == Attach::stream; }

  // A fresh attachment: at the start, with no call seen yet.
  void attached();
  // Before each operation: the calls of the ones before it are done with.
  void startOperation();

  std::uint64_t position() const { return callersStream() ? stream_->position() : position_; }
  // Whether the position stands past the end because a Seek put it there (a Read never does).
  bool pastEndBySeek() const { return callersStream() ? stream_->pastEndBySeek() : pastEndBySeek_; }

  // A Read of exactly asked bytes, the size the format gives.
  Unit read(ULONG asked);
  // A Read of a size the serializer chooses, from 1 to largest bytes (the whole of largest, for the
  // object's own block); none when the serializer's next call is not a Read.
  std::optional<Unit> chosenRead(std::uint64_t largest);
  // A Seek by move from origin; whether it succeeded, and where it left the position.
  bool seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition = nullptr);
  // A Stat; whether it succeeded.
  bool stat();

  // Takes whatever calls the serializer made in this operation as seen, where the model does not
  // follow them (a getWriteBuf that a failing stream cut short).
  void takeAllCalls();
  void checkAllCallsModelled() const;

 private:
  // The serializer's next call on the stream, which must be there: the model has one of that kind next,
  // of that size (a Read) or distance (a Seek).
  const FaultyStream::Event& nextCall(FaultyStream::Event::Kind expected, std::int64_t size);
  static const char* callName(int kind);

  Attach how_;
  const std::vector<BYTE>& data_;
  FaultyStream* stream_ = nullptr;
  std::size_t callsSeen_ = 0;   // of the stream's log
  std::uint64_t position_ = 0;  // for the object's own block
  bool pastEndBySeek_ = false;  // for the object's own block
};

}  // namespace tslv::fuzz
