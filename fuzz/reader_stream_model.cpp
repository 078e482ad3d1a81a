// SPDX-License-Identifier: MIT
#include "reader_stream_model.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "fuzz_check.h"

namespace tslv::fuzz {

// Answers the model's stream calls from one of two sources: arithmetic on position_ for the
// object's own block, or the log of a caller's FaultyStream, which callsSeen_ walks entry by
// entry. Since the log is both the evidence and the answer, an operation has a fixed order:
// startOperation empties the log, the serializer runs and fills it, the model consumes it, and
// checkAllCallsModelled looks for leftovers.
void MainStreamModel::attached() {
  position_ = 0;
  pastEndBySeek_ = false;
  startOperation();
}

// Units handed out earlier point into the log's entries, so their bytes must not be used after
// this.
void MainStreamModel::startOperation() {
  if (!callersStream()) return;
  stream_->events().clear();
  callsSeen_ = 0;
}

const FaultyStream::Event& MainStreamModel::nextCall(FaultyStream::Event::Kind expected, std::int64_t size) {
  const auto& events = stream_->events();
  if (callsSeen_ == events.size()) {
    // Indexed by Event::Kind; the Stat text has no conversion, so snprintf ignores size there.
    static const char* const kExpected[] = {"a Read of %" PRId64 " bytes", "a Seek by %" PRId64, "a Stat"};
    char call[48];
    std::snprintf(call, sizeof call, kExpected[expected], size);
    checkFailed(__FILE__, __LINE__, "callsSeen_ < events.size()",
                "the serializer made %zu calls on the stream and no more; the model has %s next", events.size(), call);
  }
  return events[callsSeen_++];
}

const char* MainStreamModel::callName(int kind) {
  static const char* const kNames[] = {"Read", "Seek", "Stat"};
  return kNames[kind];
}

Unit MainStreamModel::read(ULONG asked) {
  if (!callersStream()) {
    // A seek may have left the position beyond the data, where the plain subtraction would wrap
    // around.
    const std::uint64_t left = position_ < data_.size() ? data_.size() - position_ : 0;
    const auto delivered = static_cast<ULONG>(std::min<std::uint64_t>(left, asked));
    // With nothing delivered the position may lie past the end, and it must not be added to the
    // pointer.
    const BYTE* bytes = data_.data() + (delivered != 0 ? position_ : 0);
    position_ += delivered;
    return Unit{S_OK, asked, delivered, bytes};
  }
  const FaultyStream::Event& event = nextCall(FaultyStream::Event::read, asked);
  CHECK(event.kind == FaultyStream::Event::read && event.asked == asked,
        "the serializer made a %s (of %u bytes, if a Read) where the format gives a Read of %u", callName(event.kind),
        event.asked, asked);
  // The delivered count is that of the logged bytes, as a stream set to overstate reports more.
  return Unit{event.hr, event.asked, static_cast<ULONG>(event.bytes.size()), event.bytes.data()};
}

std::optional<Unit> MainStreamModel::chosenRead(std::uint64_t largest) {
  if (!callersStream()) return read(static_cast<ULONG>(std::min<std::uint64_t>(largest, 0xFFFFFFFFu)));
  const auto& events = stream_->events();
  // Nothing is consumed here, so the pending call can still be matched by a later step.
  if (callsSeen_ == events.size() || events[callsSeen_].kind != FaultyStream::Event::read) return std::nullopt;
  const FaultyStream::Event& event = events[callsSeen_++];
  // With 10 bytes left, Reads of 4 and 6 pass; 4 and then 7 fails, as only 6 remain.
  CHECK(event.asked != 0 && event.asked <= largest,
        "a Read of %u bytes where %" PRIu64 " of the value are left to read", event.asked, largest);
  return Unit{event.hr, event.asked, static_cast<ULONG>(event.bytes.size()), event.bytes.data()};
}

bool MainStreamModel::seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) {
  if (!callersStream()) {
    const std::int64_t base = origin == STREAM_SEEK_SET ? 0 : static_cast<std::int64_t>(position_);
    // From position 5 a move of -5 reaches 0, while -6 is refused and leaves the position as it
    // was.
    if (move < -base) return false;  // before the start
    position_ = static_cast<std::uint64_t>(base + move);
    // Standing exactly at the end does not count: with 10 bytes, position 10 gives false and 11
    // true.
    pastEndBySeek_ = position_ > data_.size();
    if (newPosition != nullptr) *newPosition = position_;
    return true;
  }
  const FaultyStream::Event& event = nextCall(FaultyStream::Event::seek, move);
  CHECK(event.kind == FaultyStream::Event::seek && event.origin == origin && event.move == move,
        "the serializer made a %s (Seek(%" PRId64 ", origin %u), if a Seek) where the model has Seek(%" PRId64
        ", origin %u)",
        callName(event.kind), event.move, event.origin, move, origin);
  // Written even when the logged Seek failed, so callers go by the result first.
  if (newPosition != nullptr) *newPosition = event.newPosition;
  return SUCCEEDED(event.hr);
}

bool MainStreamModel::stat() {
  if (!callersStream()) return true;
  const FaultyStream::Event& event = nextCall(FaultyStream::Event::stat, 0);
  CHECK(event.kind == FaultyStream::Event::stat, "the serializer made a %s where the model has a Stat",
        callName(event.kind));
  return SUCCEEDED(event.hr);
}

void MainStreamModel::takeAllCalls() {
  if (callersStream()) callsSeen_ = stream_->events().size();
}

void MainStreamModel::checkAllCallsModelled() const {
  if (!callersStream()) return;
  const auto& events = stream_->events();
  if (callsSeen_ == events.size()) return;
  const FaultyStream::Event& first = events[callsSeen_];
  checkFailed(__FILE__, __LINE__, "callsSeen_ == events.size()",
              "the serializer made %zu calls on the stream, the model %zu; the first beyond: a %s (%u bytes if a Read)",
              events.size(), callsSeen_, callName(first.kind), first.asked);
}

}  // namespace tslv::fuzz
