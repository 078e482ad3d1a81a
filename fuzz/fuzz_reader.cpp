// libFuzzer target for the reading side: arbitrary bytes attached in one of the three ways, then a
// script of calls through the ISTSLV3 pointer, each checked against what the bytes and the stream
// delivered.
//
// Input layout (missing bytes read as 0):
//   byte 0     attachment: % 3 = 0 initRead (a copy), 1 initRead2 (a global block, fixed or, with bit 2,
//              moveable), 2 init (a FuzzStream); for the stream, bit 3 answers short reads with
//              S_FALSE and bit 4 makes full reads overstate their count
//   byte 1     the stream's largest read (0: no limit)
//   byte 2     the stream fails from this call on (0: never)
//   bytes 3-4  big-endian split point, modulo (what follows + 1)
//   the rest   stream data up to the split point, then the script: one byte per operation
//              (% kOperations) and its argument bytes; at most kLargestScript operations
//
// What is checked, whatever the bytes:
//   - no crash, leak or undefined behaviour (the sanitizers);
//   - isEnd comes back 0 or -1 from every call that sets it;
//   - every load gives the value the delivered bytes make, sets isEnd exactly when a unit came short,
//     and lowers UnreadBytesForCurRec by exactly the bytes delivered (so the position never runs ahead
//     of what was consumed, and never past the end unless a seek or a skip put it there);
//   - with the FuzzStream, the serializer makes exactly the calls the format gives, no more: a Read
//     of each unit's width, a Seek where it moves; only the bytes of a length-prefixed string come
//     in Reads of its own choosing, none beyond the value;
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
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_model.h"
#include "fuzz_stream.h"
#include "serializer/csstslv.h"

namespace {

using tslv::fuzz::FuzzStream;
using tslv::fuzz::StreamBehaviour;
using tslv::fuzz::StreamEvent;

constexpr std::size_t kLargestScript = 256;
constexpr BYTE kOperations = 43;

constexpr VARIANT_BOOL kUnsetFlag = 0x5A5A;  // what isEnd holds before a call
constexpr std::uint16_t kDefaultSchema = 1360;

enum class Attach { copy, block, stream };
const char* const kAttachNames[] = {"initRead", "initRead2", "init(IStream)"};

std::uint64_t bigEndian(const BYTE* bytes, ULONG delivered, ULONG width) {
  std::uint64_t v = 0;
  for (ULONG i = 0; i < width; ++i) v = (v << 8) | (i < delivered ? bytes[i] : 0);
  return v;
}

// One Read as the model sees it: what it asked for, what it answered and what it delivered.
struct Unit {
  HRESULT hr;
  ULONG asked;
  ULONG delivered;
  const BYTE* bytes;
};

struct LoadModel {
  bool failed = false;
  bool isEnd = false;
};

struct HeaderModel {
  bool failed = false;
  bool isEnd = false;
  enum Shape { complete, cutTypeWord, cutField } shape = complete;
  TSLVHeaderDataTag hdr{};
};

// What a string load gives.
struct StringModel {
  bool failed = false;   // the main stream failed, or the first byte or the count did not come whole
  bool hasText = false;  // the sink receives a text, possibly the empty one
  std::u16string text = {};
};

// Which stored values a date load takes.
enum DateParts : unsigned { kDayPart = 1, kTimePart = 2 };

struct DateModel {
  LoadModel load;
  bool known = false;  // false where the fields lie outside what the model converts
  DATE value = 0;
  std::int32_t dayNumber = 0;
  std::int32_t seconds = 0;
};

// A caller's sink for loadString: it records every Write and answers each with the result it was
// made with. It lives on the stack and counts its references, so that one kept shows.
class RecordingSink final : public ISequentialStream {
 public:
  explicit RecordingSink(HRESULT result) : result_(result) {}
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream)) {
      *ppvObject = static_cast<ISequentialStream*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    const auto* bytes = static_cast<const BYTE*>(pv);
    if (bytes == nullptr) nullWrite_ = true;
    writes_.emplace_back(bytes, bytes + (bytes != nullptr ? cb : 0));
    if (pcbWritten != nullptr) *pcbWritten = SUCCEEDED(result_) ? cb : 0;
    return result_;
  }

  HRESULT result() const { return result_; }
  const std::vector<std::vector<BYTE>>& writes() const { return writes_; }
  bool nullWrite() const { return nullWrite_; }
  ULONG references() const { return references_; }

 private:
  HRESULT result_;
  std::vector<std::vector<BYTE>> writes_;
  bool nullWrite_ = false;
  ULONG references_ = 1;
};

bool sameHeader(const TSLVHeaderDataTag& a, const TSLVHeaderDataTag& b) {
  return a.recordType == b.recordType && a.schema == b.schema && a.byteValueLength == b.byteValueLength &&
         a.headerLength == b.headerLength;
}

class Run final : public tslv::fuzz::RunDescription {
 public:
  Run(const std::uint8_t* input, std::size_t size);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void execute();
  void describe(std::FILE* out) const override;

 private:
  // ---- attaching ----
  void attach();
  void checkWriteBufAtAttach();
  static void checkHeaderWalkEnds(const char* what, ISTSLV3* object, std::size_t length);

  // ---- the model's view of the main stream ----
  std::uint64_t position() const { return how_ == Attach::stream ? stream_->position() : position_; }
  Unit readUnit(ULONG asked);
  std::optional<Unit> chosenRead(std::uint64_t largest);
  bool skip(std::int64_t move, DWORD origin, std::uint64_t* newPosition);
  bool statCall();
  void checkAllCallsModelled();

  LoadModel fixedLoad(ULONG width, std::uint64_t* value);
  LoadModel form8_16(std::uint32_t* value);
  LoadModel form16_32(std::uint32_t* value);
  LoadModel twipGroup(std::uint32_t* members, int count);
  HeaderModel header();
  void modelAttachedWalk();
  StringModel stringValue();
  StringModel legacyString();
  StringModel lengthPrefixedString();
  DateModel dateValue(unsigned parts);

  // ---- the operations ----
  BYTE argument() { return script_ < end_ ? *script_++ : 0; }
  void step(BYTE op);
  void checkFlag(VARIANT_BOOL flag, HRESULT hr, const LoadModel& model);
  void loadHeaderOp();
  void readHeaderOp();
  template <class T>
  void fixedLoadOp(const char* name, HRESULT (STDMETHODCALLTYPE ISTSLV3::*load)(T*, VARIANT_BOOL*), ULONG width);
  void loadDoubleOp();
  void load8_16Op(bool asEnum);
  void load16_32Op(bool asTwip);
  void twipGroupOp(int count);
  void loadBlockOp();
  void loadStringOp();
  void loadBSTROp();
  void dateLoadOp(unsigned parts);
  void loadVariantOp();
  void checkStringLoad(const char* name, HRESULT hr, VARIANT_BOOL flag, const StringModel& model,
                       HRESULT sinkResult);
  void checkSink(const RecordingSink& sink, const StringModel& model);
  void checkBstr(BSTR text, const StringModel& model);
  void checkDate(const char* name, DATE got, HRESULT hr, unsigned parts, const DateModel& model);
  void seekOp();
  void resetOp();
  void getSizeOp();
  void getWriteBufOp();
  void closeOp();
  void reattachOp();
  // A call on the closed object fails; the unread count stays as it was.
  void checkDetached(HRESULT hr);
  void forgetWalk() {
    lastHeaderStart_.reset();
    recordEnd_.reset();
  }

  Attach how_;
  StreamBehaviour behaviour_{};
  std::vector<BYTE> data_;         // the stream data, as the model reads it
  std::vector<BYTE> callersCopy_;  // what initRead was given; overwritten once it returns
  HGLOBAL block_ = nullptr;
  bool moveableBlock_ = false;
  FuzzStream* stream_ = nullptr;   // our reference
  ISTSLV3* object_ = nullptr;
  const std::uint8_t* input_;
  std::size_t inputSize_;
  const std::uint8_t* script_ = nullptr;
  const std::uint8_t* end_ = nullptr;

  // The model.
  bool attached_ = false;
  std::int64_t unread_ = 0;
  std::uint64_t position_ = 0;  // for the two memory attachments
  bool pastEndBySeek_ = false;  // for the two memory attachments
  std::optional<std::uint64_t> lastHeaderStart_;
  std::optional<std::uint64_t> recordEnd_;
  std::size_t eventsSeen_ = 0;
  ULONG stringMode_ = 0;  // bit 4 of the flag byte of the last header whose type word came whole

  // What ran, for the report of a failure.
  std::size_t opIndex_ = 0;
  std::string trail_;
  tslv::fuzz::DescribedRun described_;
};

void Run::describe(std::FILE* out) const {
  std::fprintf(out, "  attached by %s, %zu data bytes, operation %zu, model position %" PRIu64 ", unread %" PRId64 "\n",
               kAttachNames[static_cast<int>(how_)], data_.size(), opIndex_, position(), unread_);
  if (how_ == Attach::stream) {
    std::fprintf(out, "  stream: largest read %u, fails from call %u, short reads %s%s\n", behaviour_.largestRead,
                 behaviour_.failFromCall, behaviour_.shortReadIsFalse ? "S_FALSE" : "S_OK",
                 behaviour_.overstatesFullReads ? ", full reads overstated" : "");
  }
  std::fprintf(out, "  operations: %s\n", trail_.c_str());
}

void Run::checkDetached(HRESULT hr) {
  CHECK(FAILED(hr), "a call on the closed object answered 0x%08X", static_cast<unsigned>(hr));
}

Run::Run(const std::uint8_t* input, std::size_t size)
    : input_(input), inputSize_(size), described_("fuzz_reader", *this) {
  auto at = [&](std::size_t i) -> BYTE { return i < size ? input[i] : 0; };
  how_ = static_cast<Attach>(at(0) % 3);
  moveableBlock_ = (at(0) & 0x04) != 0;
  behaviour_.shortReadIsFalse = (at(0) & 0x08) != 0;
  behaviour_.overstatesFullReads = (at(0) & 0x10) != 0;
  behaviour_.largestRead = at(1);
  behaviour_.failFromCall = at(2);
  const std::size_t rest = size > 5 ? size - 5 : 0;
  const std::size_t split = ((std::size_t{at(3)} << 8) | at(4)) % (rest + 1);
  const std::uint8_t* data = input + (size > 5 ? 5 : size);
  data_.assign(data, data + split);
  script_ = data + split;
  end_ = data + rest;
}

Run::~Run() {
  if (object_ != nullptr) object_->Release();
  if (block_ != nullptr) GlobalFree(block_);
  if (stream_ != nullptr) stream_->Release();
}

// ---- attaching -------------------------------------------------------------------------------------

void Run::attach() {
  HRESULT hr = S_OK;
  switch (how_) {
    case Attach::copy:
      callersCopy_ = data_;
      callersCopy_.push_back(0);  // never a null pointer, even for no bytes
      hr = object_->initRead(callersCopy_.data(), static_cast<ULONG>(data_.size()));
      CHECK(hr == S_OK, "initRead: 0x%08X", static_cast<unsigned>(hr));
      // The object holds a copy: what the caller does with its bytes afterwards changes nothing.
      std::memset(callersCopy_.data(), 0xEE, callersCopy_.size());
      break;
    case Attach::block: {
      if (block_ == nullptr) {
        block_ = GlobalAlloc(moveableBlock_ ? GMEM_MOVEABLE : GMEM_FIXED, data_.size());
        CHECK(block_ != nullptr);
        if (!data_.empty()) {
          auto* bytes = static_cast<BYTE*>(GlobalLock(block_));
          std::memcpy(bytes, data_.data(), data_.size());
          GlobalUnlock(block_);
        }
      }
      hr = object_->initRead2(static_cast<BYTE*>(block_), 0);
      CHECK(hr == S_OK, "initRead2: 0x%08X", static_cast<unsigned>(hr));
      break;
    }
    case Attach::stream: {
      if (stream_ == nullptr) stream_ = new FuzzStream(data_.data(), data_.size(), behaviour_);
      stream_->events().clear();
      hr = object_->init(stream_);
      // init rewinds: one Seek to 0, which the stream may refuse. The stream stays attached either way.
      const auto& events = stream_->events();
      CHECK(events.size() == 1 && events[0].kind == StreamEvent::seek && events[0].origin == STREAM_SEEK_SET &&
            events[0].move == 0, "init made %zu calls", events.size());
      CHECK(FAILED(hr) == FAILED(events[0].hr), "init: 0x%08X", static_cast<unsigned>(hr));
      stream_->events().clear();
      break;
    }
  }
  attached_ = true;
  unread_ = 0;
  position_ = 0;
  pastEndBySeek_ = false;
  forgetWalk();
}

void Run::checkWriteBufAtAttach() {
  if (how_ == Attach::stream) return;  // a failing stream may refuse; getWriteBuf operations check it
  BYTE* buffer = nullptr;
  ULONG size = 0xDEADu;
  const HRESULT hr = object_->getWriteBuf(&buffer, &size);
  const std::vector<BYTE> got(buffer, buffer + (SUCCEEDED(hr) && buffer != nullptr ? size : 0));
  CoTaskMemFree(buffer);
  CHECK(hr == S_OK, "getWriteBuf: 0x%08X", static_cast<unsigned>(hr));
  CHECK(got == data_, "getWriteBuf gave %u bytes of %zu, or other bytes", size, data_.size());
}

// A bare walk: each call that succeeds without reaching the end takes a whole header of 2 bytes or
// more, and a skip never goes back, so the walk must end within length + 1 calls.
void Run::checkHeaderWalkEnds(const char* what, ISTSLV3* object, std::size_t length) {
  std::size_t calls = 0;
  for (;;) {
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL isEnd = kUnsetFlag;
    const HRESULT hr = object->loadHeader(&hdr, &isEnd);
    ++calls;
    CHECK(calls <= length + 1, "a loadHeader walk over %zu bytes (%s) did not end after %zu calls", length, what,
          calls);
    CHECK(FAILED(hr) || isEnd == 0 || isEnd == -1, "loadHeader set isEnd to %d (%s)", isEnd, what);
    if (FAILED(hr) || isEnd != 0) return;
  }
}

// ---- the model's view of the main stream ------------------------------------------------------------

Unit Run::readUnit(ULONG asked) {
  if (how_ != Attach::stream) {
    const std::uint64_t left = position_ < data_.size() ? data_.size() - position_ : 0;
    const auto delivered = static_cast<ULONG>(left < asked ? left : asked);
    const BYTE* bytes = data_.data() + (delivered != 0 ? position_ : 0);
    position_ += delivered;
    return Unit{S_OK, asked, delivered, bytes};
  }
  auto& events = stream_->events();
  CHECK(eventsSeen_ < events.size(), "the serializer asked for fewer units than the format gives (next: %u bytes)",
        asked);
  const StreamEvent& event = events[eventsSeen_++];
  CHECK(event.kind == StreamEvent::read && event.asked == asked,
        "the serializer asked for %u bytes (call kind %d) where the format gives a unit of %u",
        event.asked, static_cast<int>(event.kind), asked);
  return Unit{event.hr, event.asked, static_cast<ULONG>(event.bytes.size()), event.bytes.data()};
}

// A Read of a size the serializer chooses, from 1 to largest bytes (the whole of largest, for the
// object's own block); none when the serializer's next call is not a Read.
std::optional<Unit> Run::chosenRead(std::uint64_t largest) {
  if (how_ != Attach::stream) return readUnit(static_cast<ULONG>(std::min<std::uint64_t>(largest, 0xFFFFFFFFu)));
  const auto& events = stream_->events();
  if (eventsSeen_ == events.size() || events[eventsSeen_].kind != StreamEvent::read) return std::nullopt;
  const StreamEvent& event = events[eventsSeen_++];
  CHECK(event.asked != 0 && event.asked <= largest, "a Read of %u bytes where %" PRIu64 " of the value are left to read",
        event.asked, largest);
  return Unit{event.hr, event.asked, static_cast<ULONG>(event.bytes.size()), event.bytes.data()};
}

bool Run::skip(std::int64_t move, DWORD origin, std::uint64_t* newPosition) {
  if (how_ != Attach::stream) {
    const std::int64_t base = origin == STREAM_SEEK_SET ? 0 : static_cast<std::int64_t>(position_);
    if (move < -base) return false;
    position_ = static_cast<std::uint64_t>(base + move);
    pastEndBySeek_ = position_ > data_.size();
    if (newPosition != nullptr) *newPosition = position_;
    return true;
  }
  auto& events = stream_->events();
  CHECK(eventsSeen_ < events.size(), "the serializer made no Seek");
  const StreamEvent& event = events[eventsSeen_++];
  CHECK(event.kind == StreamEvent::seek && event.origin == origin && event.move == move,
        "Seek(%" PRId64 ", origin %u) where the model expects Seek(%" PRId64 ", origin %u)", event.move,
        event.origin, move, origin);
  if (newPosition != nullptr) *newPosition = event.newPosition;
  return SUCCEEDED(event.hr);
}

bool Run::statCall() {
  if (how_ != Attach::stream) return true;
  auto& events = stream_->events();
  CHECK(eventsSeen_ < events.size() && events[eventsSeen_].kind == StreamEvent::stat, "no Stat call");
  return SUCCEEDED(events[eventsSeen_++].hr);
}

void Run::checkAllCallsModelled() {
  if (how_ != Attach::stream) return;
  CHECK(eventsSeen_ == stream_->events().size(), "the serializer made %zu calls on the stream, the model %zu",
        stream_->events().size(), eventsSeen_);
}

LoadModel Run::fixedLoad(ULONG width, std::uint64_t* value) {
  *value = 0;
  const Unit unit = readUnit(width);
  if (FAILED(unit.hr)) return {true, false};
  unread_ -= unit.delivered;
  // The bytes that came are the value's most significant ones.
  *value = bigEndian(unit.bytes, unit.delivered, width);
  return {false, unit.delivered < width};
}

// The 8/16 form: one byte, and a second when the first has its top bit set. A unit that comes short
// ends the load with the value 0.
LoadModel Run::form8_16(std::uint32_t* value) {
  *value = 0;
  const Unit first = readUnit(1);
  if (FAILED(first.hr)) return {true, false};
  unread_ -= first.delivered;
  if (first.delivered < 1) return {false, true};
  const BYTE high = first.bytes[0];
  if ((high & 0x80) == 0) {
    *value = high;
    return {};
  }
  const Unit second = readUnit(1);
  if (FAILED(second.hr)) return {true, false};
  unread_ -= second.delivered;
  if (second.delivered < 1) return {false, true};
  *value = (std::uint32_t{high & 0x7Fu} << 8) | second.bytes[0];
  return {};
}

// The 16/32 form: the same with 2-byte units.
LoadModel Run::form16_32(std::uint32_t* value) {
  *value = 0;
  const Unit first = readUnit(2);
  if (FAILED(first.hr)) return {true, false};
  unread_ -= first.delivered;
  if (first.delivered < 2) return {false, true};
  const auto high = static_cast<std::uint32_t>(bigEndian(first.bytes, 2, 2));
  if ((high & 0x8000u) == 0) {
    *value = high;
    return {};
  }
  const Unit second = readUnit(2);
  if (FAILED(second.hr)) return {true, false};
  unread_ -= second.delivered;
  if (second.delivered < 2) return {false, true};
  *value = ((high & 0x7FFFu) << 16) | static_cast<std::uint32_t>(bigEndian(second.bytes, 2, 2));
  return {};
}

// Members of a twip group in stored order; one that comes short is 0 and the group goes on, the flag
// telling afterwards whether the last one came short.
LoadModel Run::twipGroup(std::uint32_t* members, int count) {
  LoadModel group;
  for (int i = 0; i < count; ++i) members[i] = 0;
  for (int i = 0; i < count; ++i) {
    const LoadModel member = form16_32(&members[i]);
    if (member.failed) return {true, false};
    group.isEnd = member.isEnd;
  }
  return group;
}

// A header field by field: type word, the full type after an extension word, schema, length.
HeaderModel Run::header() {
  HeaderModel model;
  const Unit word = readUnit(2);
  if (FAILED(word.hr)) return {true};
  unread_ -= word.delivered;
  if (word.delivered < 2) return {false, true, HeaderModel::cutTypeWord};
  const auto typeWord = static_cast<std::uint16_t>(bigEndian(word.bytes, 2, 2));
  const BYTE flags = static_cast<BYTE>(typeWord >> 8);
  std::uint16_t recordType = typeWord & 0x0FFFu;
  ULONG length = 2;
  if ((typeWord & 0x0FFFu) == 0x0400u) {
    const Unit full = readUnit(2);
    if (FAILED(full.hr)) return {true};
    unread_ -= full.delivered;
    if (full.delivered < 2) return {false, true, HeaderModel::cutTypeWord};
    recordType = static_cast<std::uint16_t>(bigEndian(full.bytes, 2, 2));
    length = 4;
  }
  // The type word is whole: its string mode holds from here, whatever follows.
  stringMode_ = (flags & 0x10) != 0 ? 1 : 0;
  std::uint16_t schema = kDefaultSchema;
  if ((flags & 0x20) != 0) {
    const Unit field = readUnit(2);
    if (FAILED(field.hr)) return {true};
    unread_ -= field.delivered;
    if (field.delivered < 2) return {false, true, HeaderModel::cutField};
    schema = static_cast<std::uint16_t>(bigEndian(field.bytes, 2, 2));
    length += 2;
  }
  static constexpr ULONG kLengthFieldSizes[4] = {0, 1, 2, 4};
  const ULONG lengthField = kLengthFieldSizes[flags >> 6];
  ULONG contentLength = 0;
  if (lengthField != 0) {
    const Unit field = readUnit(lengthField);
    if (FAILED(field.hr)) return {true};
    unread_ -= field.delivered;
    if (field.delivered < lengthField) return {false, true, HeaderModel::cutField};
    contentLength = static_cast<ULONG>(bigEndian(field.bytes, lengthField, lengthField));
    length += lengthField;
  }
  model.hdr = TSLVHeaderDataTag{recordType, schema, contentLength, length};
  return model;
}

// The walk over the data attached in execute() read its headers on the object itself, so the string
// mode is what the last whole type word of that walk gave. The model walks the same way, then starts
// again from the beginning as reset does.
void Run::modelAttachedWalk() {
  for (;;) {
    skip(unread_, STREAM_SEEK_CUR, nullptr);
    const HeaderModel model = header();
    if (model.failed || model.isEnd) break;
    unread_ = model.hdr.byteValueLength;
  }
  position_ = 0;
  unread_ = 0;
  pastEndBySeek_ = false;
}

StringModel Run::stringValue() { return stringMode_ != 0 ? lengthPrefixedString() : legacyString(); }

// The bytes up to and including the first 0 byte, or to the end of the data: a Read of 1 byte, then
// Reads of 1 byte up to the terminator or to a Read that delivers none (a Read that delivers fewer
// bytes than asked is not the end of the data until then), each byte counted off as it comes; a Seek
// back by the m bytes that came, to the value's first byte; and the value again, whole: Reads of what
// is left of the m bytes until all came or one delivers none.
StringModel Run::legacyString() {
  const Unit first = readUnit(1);
  if (FAILED(first.hr)) return {true};
  unread_ -= first.delivered;
  if (first.delivered == 0) return {true};
  if (first.bytes[0] == 0) return {};  // only the terminator: no text
  std::uint64_t length = 1;
  for (;;) {
    const Unit next = readUnit(1);
    if (FAILED(next.hr)) return {true};
    unread_ -= next.delivered;
    length += next.delivered;
    if (next.delivered == 0 || next.bytes[0] == 0) break;
  }
  if (!skip(-static_cast<std::int64_t>(length), STREAM_SEEK_CUR, nullptr)) return {true};
  unread_ += static_cast<std::int64_t>(length);
  std::vector<BYTE> value;
  while (value.size() < length) {
    const Unit part = readUnit(static_cast<ULONG>(length - value.size()));
    if (FAILED(part.hr)) return {true};
    unread_ -= part.delivered;
    value.insert(value.end(), part.bytes, part.bytes + part.delivered);
    if (part.delivered == 0) break;
  }
  return {false, true, tslv::fuzz::textOfValue(value.data(), value.size())};
}

// The 4-byte count in one Read, then as many of the counted bytes as are there, in Reads of the
// serializer's choosing as one read of the whole count: it ends with the count, or where a Read
// comes short. A count of 1 is the empty text, its byte skipped by a Seek, also beyond the end.
StringModel Run::lengthPrefixedString() {
  const Unit prefix = readUnit(4);
  if (FAILED(prefix.hr)) return {true};
  unread_ -= prefix.delivered;
  if (prefix.delivered < 4) return {true};
  const std::uint64_t count = bigEndian(prefix.bytes, 4, 4);
  if (count == 0) return {};
  if (count == 1) {
    if (!skip(1, STREAM_SEEK_CUR, nullptr)) return {true};
    unread_ -= 1;
    return {false, true, u""};
  }
  std::vector<BYTE> value;
  while (value.size() < count) {
    const std::optional<Unit> part = chosenRead(count - value.size());
    CHECK(part.has_value(), "the serializer stopped reading a value after %zu of its %" PRIu64 " bytes", value.size(),
          count);
    if (FAILED(part->hr)) return {true};
    unread_ -= part->delivered;
    value.insert(value.end(), part->bytes, part->bytes + part->delivered);
    if (part->delivered < part->asked) break;
  }
  return {false, true, tslv::fuzz::textOfValue(value.data(), value.size())};
}

// A date load: the day number, the time, or both, each a 4-byte unit read as the fixed loads read
// them; the flag tells whether the last came short.
DateModel Run::dateValue(unsigned parts) {
  DateModel model;
  std::uint64_t day = 0;
  std::uint64_t seconds = 0;
  if ((parts & kDayPart) != 0) {
    model.load = fixedLoad(4, &day);
    if (model.load.failed) return model;
  }
  if ((parts & kTimePart) != 0) {
    model.load = fixedLoad(4, &seconds);
    if (model.load.failed) return model;
  }
  model.dayNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(day));
  model.seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds));
  // The fields: the date of the day number (a negative year as its 16-bit pattern, which the
  // platform refuses as it refuses years above 9999) and the time not reduced to one day; what is
  // not stored stays 0. The platform joins them, leaving 0 where it refuses.
  SYSTEMTIME st{};
  if ((parts & kDayPart) != 0) {
    if (model.dayNumber < tslv::fuzz::kFirstExactDayNumber || model.dayNumber > tslv::fuzz::kLastExactDayNumber) {
      return model;  // the format's fields wrap there: not modelled
    }
    const tslv::fuzz::CivilDate date = tslv::fuzz::dateOfDayNumber(model.dayNumber);
    st.wYear = static_cast<WORD>(date.year);
    st.wMonth = static_cast<WORD>(date.month);
    st.wDay = static_cast<WORD>(date.day);
  }
  if ((parts & kTimePart) != 0) {
    const std::int32_t hours = model.seconds / 3600;
    st.wHour = static_cast<WORD>(hours);
    st.wMinute = static_cast<WORD>((model.seconds - hours * 3600) / 60);
    st.wSecond = static_cast<WORD>(model.seconds % 60);
  }
  model.known = true;
  SystemTimeToVariantTime(&st, &model.value);
  return model;
}

// ---- the operations ---------------------------------------------------------------------------------

void Run::checkFlag(VARIANT_BOOL flag, HRESULT hr, const LoadModel& model) {
  CHECK(flag == 0 || flag == -1 || (flag == kUnsetFlag && FAILED(hr)), "isEnd came back %d", flag);
  CHECK(FAILED(hr) == model.failed, "the call answered 0x%08X, the model %s", static_cast<unsigned>(hr),
        model.failed ? "a failure" : "a success");
  if (SUCCEEDED(hr)) {
    CHECK(flag == (model.isEnd ? -1 : 0), "isEnd %d where the model has %d", flag, model.isEnd ? -1 : 0);
  }
}

void Run::loadHeaderOp() {
  TSLVHeaderDataTag hdr{0x1111, 0x2222, 0x33333333u, 0x44444444u};
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->loadHeader(&hdr, &flag);
  if (!attached_) return checkDetached(hr);

  // The skip: by what is left of the current record, back when the loads went beyond it.
  std::uint64_t landed = 0;
  if (!skip(unread_, STREAM_SEEK_CUR, &landed)) {
    CHECK(FAILED(hr), "the skip's Seek failed, loadHeader answered 0x%08X", static_cast<unsigned>(hr));
    return;
  }
  if (lastHeaderStart_) {
    CHECK(landed >= *lastHeaderStart_, "loadHeader went back to %" PRIu64 ", before the previous header at %" PRIu64,
          landed, *lastHeaderStart_);
  }
  if (recordEnd_) {
    CHECK(landed == *recordEnd_, "loadHeader's skip landed at %" PRIu64 ", the record ends at %" PRIu64, landed,
          *recordEnd_);
  }
  lastHeaderStart_ = landed;
  recordEnd_.reset();

  const HeaderModel model = header();
  checkFlag(flag, hr, LoadModel{model.failed, model.isEnd});
  if (model.failed) return;
  CHECK(hr == S_OK);
  if (model.shape == HeaderModel::complete) {
    CHECK(sameHeader(hdr, model.hdr), "header {%u, %u, %u, %u}, the model {%u, %u, %u, %u}", hdr.recordType,
          hdr.schema, hdr.byteValueLength, hdr.headerLength, model.hdr.recordType, model.hdr.schema,
          model.hdr.byteValueLength, model.hdr.headerLength);
    unread_ = model.hdr.byteValueLength;
    recordEnd_ = landed + model.hdr.headerLength + model.hdr.byteValueLength;
  } else {
    // A cut header starts no record: nothing is left to skip.
    CHECK(hdr.byteValueLength == 0, "a cut header with content length %u", hdr.byteValueLength);
    if (model.shape == HeaderModel::cutTypeWord) {
      CHECK(sameHeader(hdr, TSLVHeaderDataTag{}), "a header cut in its type word came back {%u, %u, %u, %u}",
            hdr.recordType, hdr.schema, hdr.byteValueLength, hdr.headerLength);
    }
    unread_ = 0;
  }
}

void Run::readHeaderOp() {
  TSLVHeaderDataTag hdr{0x1111, 0x2222, 0x33333333u, 0x44444444u};
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->readHeader(&hdr, &flag);
  if (!attached_) return checkDetached(hr);
  // A nested header is read in place, as part of the current record.
  const HeaderModel model = header();
  checkFlag(flag, hr, LoadModel{model.failed, model.isEnd});
  if (model.failed) return;
  if (model.shape == HeaderModel::complete) {
    CHECK(sameHeader(hdr, model.hdr), "nested header {%u, %u, %u, %u}, the model {%u, %u, %u, %u}",
          hdr.recordType, hdr.schema, hdr.byteValueLength, hdr.headerLength, model.hdr.recordType,
          model.hdr.schema, model.hdr.byteValueLength, model.hdr.headerLength);
  } else if (model.shape == HeaderModel::cutTypeWord) {
    CHECK(sameHeader(hdr, TSLVHeaderDataTag{}), "a nested header cut in its type word came back {%u, %u, %u, %u}",
          hdr.recordType, hdr.schema, hdr.byteValueLength, hdr.headerLength);
  }
}

template <class T>
void Run::fixedLoadOp(const char* name, HRESULT (STDMETHODCALLTYPE ISTSLV3::*load)(T*, VARIANT_BOOL*), ULONG width) {
  T value = static_cast<T>(0x5A);
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = (object_->*load)(&value, &flag);
  if (!attached_) return checkDetached(hr);
  std::uint64_t expected = 0;
  const LoadModel model = fixedLoad(width, &expected);
  checkFlag(flag, hr, model);
  if (SUCCEEDED(hr)) {
    CHECK(value == static_cast<T>(expected), "%s gave 0x%" PRIX64 ", the bytes make 0x%" PRIX64, name,
          static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), expected);
  }
}

void Run::loadDoubleOp() {
  double value = 1.5;
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->loadDouble(&value, &flag);
  if (!attached_) return checkDetached(hr);
  std::uint64_t expected = 0;
  const LoadModel model = fixedLoad(8, &expected);
  checkFlag(flag, hr, model);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  if (SUCCEEDED(hr)) CHECK(bits == expected, "loadDouble gave bits 0x%016" PRIX64 ", the bytes make 0x%016" PRIX64,
                           bits, expected);
}

void Run::load8_16Op(bool asEnum) {
  VARIANT_BOOL flag = kUnsetFlag;
  std::uint32_t got = 0;
  HRESULT hr = S_OK;
  if (asEnum) {
    int value = 0x5A5A;
    hr = object_->loadEnum(&value, &flag);
    got = static_cast<std::uint32_t>(value);
  } else {
    unsigned short value = 0x5A5A;
    hr = object_->load8_16(&value, &flag);
    got = value;
  }
  if (!attached_) return checkDetached(hr);
  std::uint32_t expected = 0;
  const LoadModel model = form8_16(&expected);
  checkFlag(flag, hr, model);
  if (SUCCEEDED(hr)) CHECK(got == expected, "%s gave %u, the bytes make %u", asEnum ? "loadEnum" : "load8_16", got,
                           expected);
}

void Run::load16_32Op(bool asTwip) {
  VARIANT_BOOL flag = kUnsetFlag;
  std::uint32_t got = 0;
  HRESULT hr = S_OK;
  if (asTwip) {
    LONG value = 0x5A5A;
    hr = object_->loadTwip(&value, &flag);
    got = static_cast<std::uint32_t>(value);
  } else {
    ULONG value = 0x5A5A;
    hr = object_->load16_32(&value, &flag);
    got = value;
  }
  if (!attached_) return checkDetached(hr);
  std::uint32_t expected = 0;
  const LoadModel model = form16_32(&expected);
  checkFlag(flag, hr, model);
  if (SUCCEEDED(hr)) CHECK(got == expected, "%s gave %u, the bytes make %u", asTwip ? "loadTwip" : "load16_32", got,
                           expected);
}

void Run::twipGroupOp(int count) {
  VARIANT_BOOL flag = kUnsetFlag;
  LONG got[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  HRESULT hr = S_OK;
  // Stored order: x then y; a rectangle left, top, right, bottom.
  if (count == 4) {
    hr = object_->loadTwipRect(&got[1], &got[3], &got[0], &got[2], &flag);
  } else if (count == 2) {
    hr = object_->loadTwipPoint(&got[0], &got[1], &flag);
  } else {
    hr = object_->loadTwipSize(&got[0], &got[1], &flag);
    count = 2;
  }
  if (!attached_) return checkDetached(hr);
  std::uint32_t expected[4] = {};
  const LoadModel model = twipGroup(expected, count);
  checkFlag(flag, hr, model);
  if (SUCCEEDED(hr)) {
    for (int i = 0; i < count; ++i) {
      CHECK(static_cast<std::uint32_t>(got[i]) == expected[i], "twip member %d of %d gave %d, the bytes make %u", i,
            count, got[i], expected[i]);
    }
  }
}

void Run::loadBlockOp() {
  // Up to 249 bytes, or more than the whole data.
  const BYTE choice = argument();
  const ULONG size = choice < 250 ? choice : static_cast<ULONG>(data_.size() + (choice - 249));
  std::vector<BYTE> buffer(size + 1, 0xC3);
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->loadBlock(buffer.data(), size, &flag);
  if (!attached_) return checkDetached(hr);
  if (size == 0) {
    // Nothing is asked: nothing is read and the flag is left as it was.
    CHECK(hr == S_OK && flag == kUnsetFlag);
    return;
  }
  const Unit unit = readUnit(size);
  const LoadModel model{FAILED(unit.hr), !FAILED(unit.hr) && unit.delivered < size};
  checkFlag(flag, hr, model);
  if (model.failed) return;
  unread_ -= unit.delivered;
  // The bytes that came, and the rest of the buffer as it was.
  CHECK(unit.delivered == 0 || std::memcmp(buffer.data(), unit.bytes, unit.delivered) == 0,
        "loadBlock(%u) delivered other bytes", size);
  for (std::size_t i = unit.delivered; i < buffer.size(); ++i) {
    CHECK(buffer[i] == 0xC3, "loadBlock(%u) wrote byte %zu, past the %u delivered", size, i, unit.delivered);
  }
}

void Run::checkStringLoad(const char* name, HRESULT hr, VARIANT_BOOL flag, const StringModel& model,
                          HRESULT sinkResult) {
  CHECK(flag == 0, "%s set isEnd to %d", name, flag);
  if (model.failed) {
    CHECK(FAILED(hr), "%s answered 0x%08X where the model has a failure", name, static_cast<unsigned>(hr));
    return;
  }
  // With a text, the sink's answer is the call's.
  const HRESULT expected = model.hasText ? sinkResult : S_OK;
  CHECK(hr == expected, "%s answered 0x%08X, the model 0x%08X", name, static_cast<unsigned>(hr),
        static_cast<unsigned>(expected));
}

void Run::checkSink(const RecordingSink& sink, const StringModel& model) {
  CHECK(sink.references() == 1, "the serializer kept %u references to the sink", sink.references() - 1);
  const bool text = !model.failed && model.hasText;
  CHECK(sink.writes().size() == (text ? 1u : 0u), "the sink received %zu Writes where the model has %s",
        sink.writes().size(), text ? "a text" : "none");
  if (!text) return;
  CHECK(!sink.nullWrite(), "a Write from a null pointer");
  const std::vector<BYTE>& bytes = sink.writes()[0];
  CHECK(bytes.size() % 2 == 0 && !bytes.empty(), "a Write of %zu bytes", bytes.size());
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), bytes.size());
  const std::size_t firstZero = units.find(u'\0');
  CHECK(firstZero == units.size() - 1, "the Write of %zu units has its first 0 unit at %zd", units.size(),
        firstZero == std::u16string::npos ? static_cast<std::ptrdiff_t>(-1) : static_cast<std::ptrdiff_t>(firstZero));
  units.pop_back();
  if (units != model.text) {
    const auto diff = std::mismatch(units.begin(), units.end(), model.text.begin(), model.text.end());
    tslv::fuzz::checkFailed(__FILE__, __LINE__, "units == model.text",
                            "a text of %zu units where the model has %zu; first difference at %zd", units.size(),
                            model.text.size(), diff.first - units.begin());
  }
}

void Run::checkBstr(BSTR text, const StringModel& model) {
  if (model.failed || !model.hasText) {
    CHECK(text == nullptr, "a BSTR of %u units where the sink would receive nothing", SysStringLen(text));
    return;
  }
  CHECK(text != nullptr, "a null BSTR for a text of %zu units", model.text.size());
  const UINT length = SysStringLen(text);
  CHECK(length == model.text.size() && std::memcmp(text, model.text.data(), length * sizeof(char16_t)) == 0 &&
        text[length] == 0, "a BSTR of %u units where the model has %zu, or other units", length, model.text.size());
}

void Run::loadStringOp() {
  // The sink answers S_OK, S_FALSE or a failure, which the call must hand on.
  static constexpr HRESULT kSinkResults[4] = {S_OK, S_OK, S_FALSE, STG_E_MEDIUMFULL};
  RecordingSink sink(kSinkResults[argument() % 4]);
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->loadString(&sink, &flag);
  if (!attached_) {
    CHECK(sink.writes().empty() && sink.references() == 1);
    return checkDetached(hr);
  }
  const StringModel model = stringValue();
  checkStringLoad("loadString", hr, flag, model, sink.result());
  checkSink(sink, model);
}

void Run::loadBSTROp() {
  BSTR text = reinterpret_cast<BSTR>(&text);  // cleared first, whatever the outcome
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->loadBSTR(&text, &flag);
  if (!attached_) {
    CHECK(text == nullptr, "loadBSTR on the closed object left its BSTR as it was");
    return checkDetached(hr);
  }
  const StringModel model = stringValue();
  checkStringLoad("loadBSTR", hr, flag, model, S_OK);
  checkBstr(text, model);
  SysFreeString(text);
}

void Run::checkDate(const char* name, DATE got, HRESULT hr, unsigned parts, const DateModel& model) {
  if (FAILED(hr)) {
    CHECK(got == 0, "%s failed and left the DATE %.17g", name, got);
    return;
  }
  if (!model.known) return;
  CHECK(std::memcmp(&got, &model.value, sizeof got) == 0, "%s of day number %d, time %d gave %.17g, the model %.17g",
        name, model.dayNumber, model.seconds, got, model.value);
  // Where the rules are plain, plain arithmetic: in the Gregorian years a DATE counts days from day
  // number 2415018 (1899-12-30), its fraction the time of day, taken away before that day; a time
  // alone has the date the platform makes of year, month and day 0, 1999-11-30 (DATE 36494).
  const bool gregorian = model.dayNumber >= tslv::fuzz::kFirstGregorianDayNumber &&
                         model.dayNumber <= tslv::fuzz::kLastDateDayNumber;
  const bool withinDay = model.seconds >= 0 && model.seconds < 86400;
  const double days = model.dayNumber - tslv::fuzz::kDateZeroDayNumber;
  const double fraction = model.seconds / 86400.0;
  if (parts == kDayPart && gregorian) {
    CHECK(got == days, "%s of day number %d gave %.17g", name, model.dayNumber, got);
  } else if (parts == kTimePart && withinDay) {
    CHECK(std::fabs(got - (36494 + fraction)) < 1e-7, "%s of time %d gave %.17g", name, model.seconds, got);
  } else if (parts == (kDayPart | kTimePart) && gregorian && withinDay) {
    const double expected = days + (days < 0 ? -fraction : fraction);
    CHECK(std::fabs(got - expected) < 1e-7, "%s of day number %d, time %d gave %.17g, plain arithmetic %.17g", name,
          model.dayNumber, model.seconds, got, expected);
  }
}

void Run::dateLoadOp(unsigned parts) {
  static constexpr const char* kDateLoadNames[4] = {"", "loadDate", "loadTime", "loadDateTime"};
  const char* name = kDateLoadNames[parts];
  DATE date = 7.5;
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = parts == kDayPart    ? object_->loadDate(&date, &flag)
                     : parts == kTimePart ? object_->loadTime(&date, &flag)
                                          : object_->loadDateTime(&date, &flag);
  if (!attached_) return checkDetached(hr);
  const DateModel model = dateValue(parts);
  checkFlag(flag, hr, model.load);
  checkDate(name, date, hr, parts, model);
}

// load(VARIANT): the kinds it takes, each into its member, and some it does not.
void Run::loadVariantOp() {
  static constexpr VARTYPE kTypes[] = {VT_I2,    VT_I4,   VT_R4, VT_R8,   VT_DATE, VT_BSTR, VT_I1,  VT_UI1,
                                       VT_UI2,   VT_UI4,  VT_EMPTY, VT_NULL, VT_CY,  VT_BOOL,
                                       20 /* VT_I8 */, 0x4003 /* VT_BYREF | VT_I4 */, 0x2011 /* VT_ARRAY | VT_UI1 */,
                                       0xFFFF};
  const VARTYPE vt = kTypes[argument() % std::size(kTypes)];
  VARIANT variant;
  std::memset(&variant, 0xA5, sizeof variant);
  variant.vt = vt;
  VARIANT before;
  std::memcpy(&before, &variant, sizeof variant);
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->load(&variant, &flag);
  if (!attached_) {
    CHECK(std::memcmp(&variant, &before, sizeof variant) == 0, "load(vt 0x%04X) on the closed object wrote the variant", vt);
    return checkDetached(hr);
  }

  std::size_t width = 0;  // the bytes of the member the load may write
  const auto fixed = [&](ULONG bytes, auto member) {
    width = bytes;
    std::uint64_t expected = 0;
    const LoadModel model = fixedLoad(bytes, &expected);
    checkFlag(flag, hr, model);
    if (SUCCEEDED(hr)) {
      std::uint64_t got = 0;
      std::memcpy(&got, &member, sizeof member);
      CHECK(got == expected, "load(vt 0x%04X) gave 0x%" PRIX64 ", the bytes make 0x%" PRIX64, vt, got, expected);
    }
  };
  switch (vt) {
    case VT_I2: fixed(2, static_cast<std::uint16_t>(variant.iVal)); break;
    case VT_I4: fixed(4, static_cast<std::uint32_t>(variant.lVal)); break;
    case VT_R8: fixed(8, variant.dblVal); break;
    case VT_I1: fixed(1, variant.bVal); break;
    case VT_UI1: fixed(1, variant.bVal); break;
    case VT_UI2: fixed(2, variant.uiVal); break;
    case VT_UI4: fixed(4, variant.ulVal); break;
    case VT_DATE: {
      width = sizeof(DATE);
      const DateModel model = dateValue(kDayPart);
      checkFlag(flag, hr, model.load);
      checkDate("load(VT_DATE)", variant.date, hr, kDayPart, model);
      break;
    }
    case VT_BSTR: {
      width = sizeof(BSTR);
      const StringModel model = stringValue();
      checkStringLoad("load(VT_BSTR)", hr, flag, model, S_OK);
      if (FAILED(hr)) {
        // The member is the caller's: a string that did not load leaves it.
        CHECK(variant.bstrVal == before.bstrVal, "a failed load(VT_BSTR) wrote the member");
      } else {
        checkBstr(variant.bstrVal, model);
        SysFreeString(variant.bstrVal);
      }
      break;
    }
    case VT_R4:
      // Single precision has no layout: nothing is read.
      CHECK(hr == E_NOTIMPL && flag == kUnsetFlag, "load(VT_R4) answered 0x%08X, isEnd %d", static_cast<unsigned>(hr),
            flag);
      break;
    default:
      CHECK(hr == E_UNEXPECTED && flag == kUnsetFlag, "load(vt 0x%04X) answered 0x%08X, isEnd %d", vt,
            static_cast<unsigned>(hr), flag);
      break;
  }
  // The type and every byte beyond the member stay as they were.
  const auto* after = reinterpret_cast<const BYTE*>(&variant);
  const auto* was = reinterpret_cast<const BYTE*>(&before);
  constexpr std::size_t kValueAt = offsetof(VARIANT, lVal);
  for (std::size_t i = 0; i < sizeof variant; ++i) {
    if (i >= kValueAt && i < kValueAt + width) continue;
    CHECK(after[i] == was[i], "load(vt 0x%04X) changed byte %zu of the variant", vt, i);
  }
}

void Run::seekOp() {
  const BYTE choice = argument();
  LONG distance = 0;
  const auto size = static_cast<LONG>(data_.size());
  switch (choice % 8) {
    case 4: distance = 0x7FFFFFFF; break;
    case 5: distance = -0x7FFFFFFF - 1; break;
    case 6: distance = size; break;
    case 7: distance = -size; break;
    default: {
      const BYTE high = argument();
      distance = static_cast<std::int16_t>((high << 8) | argument());
      break;
    }
  }
  const HRESULT hr = object_->seek(distance);
  if (!attached_) return checkDetached(hr);
  const bool moved = skip(distance, STREAM_SEEK_CUR, nullptr);
  CHECK(FAILED(hr) == !moved, "seek(%d) answered 0x%08X", distance, static_cast<unsigned>(hr));
  if (moved) {
    unread_ = 0;
    forgetWalk();
  }
}

void Run::resetOp() {
  const HRESULT hr = object_->reset();
  if (!attached_) return checkDetached(hr);
  const bool moved = skip(0, STREAM_SEEK_SET, nullptr);
  CHECK(FAILED(hr) == !moved, "reset answered 0x%08X", static_cast<unsigned>(hr));
  if (moved) {
    unread_ = 0;
    forgetWalk();
  }
}

void Run::getSizeOp() {
  ULONG size = 0xDEADu;
  const HRESULT hr = object_->get_Size(&size);
  if (!attached_) return checkDetached(hr);
  const bool answered = statCall();
  CHECK(FAILED(hr) == !answered, "get_Size answered 0x%08X", static_cast<unsigned>(hr));
  if (answered) CHECK(size == data_.size(), "get_Size gave %u for %zu bytes", size, data_.size());
}

void Run::getWriteBufOp() {
  const std::uint64_t before = position();
  BYTE* buffer = nullptr;
  ULONG size = 0xDEADu;
  const HRESULT hr = object_->getWriteBuf(&buffer, &size);
  // The buffer is the caller's, whatever the outcome.
  const std::vector<BYTE> got(buffer, buffer + (SUCCEEDED(hr) && buffer != nullptr ? size : 0));
  CoTaskMemFree(buffer);
  if (!attached_) return checkDetached(hr);
  if (how_ != Attach::stream) {
    // Nothing of a memory stream can fail.
    CHECK(hr == S_OK, "getWriteBuf at position %" PRIu64 " answered 0x%08X", before, static_cast<unsigned>(hr));
  } else if (FAILED(hr)) {
    // Where a failing stream leaves the position is not modelled.
    eventsSeen_ = stream_->events().size();
    forgetWalk();
    return;
  }
  CHECK(got == data_, "getWriteBuf gave %u bytes of %zu, or other bytes", size, data_.size());
  // For the memory attachments the loads that follow show where the position went.
  if (how_ == Attach::stream) {
    CHECK(stream_->position() == before, "getWriteBuf moved the position from %" PRIu64 " to %" PRIu64, before,
          stream_->position());
    eventsSeen_ = stream_->events().size();
  }
}

void Run::closeOp() {
  CHECK(object_->close() == S_OK);
  attached_ = false;
  if (how_ == Attach::stream) CHECK(stream_->references() == 1, "close kept %u references to the caller's stream",
                                    stream_->references() - 1);
}

void Run::reattachOp() {
  attach();
  checkWriteBufAtAttach();
}

void Run::step(BYTE op) {
  static constexpr const char* kNames[kOperations] = {
      "loadHeader", "loadHeader", "loadHeader", "loadHeader", "readHeader", "readHeader", "loadByte", "loadChar",
      "loadSChar",  "loadShort",  "loadUShort", "loadLong",   "loadULong",  "loadDouble", "load8_16", "load16_32",
      "loadEnum",   "loadTwip",   "loadTwipPoint", "loadTwipSize", "loadTwipRect", "loadBlock", "loadBlock", "seek",
      "seek",       "reset",      "get_Size",   "get_UnreadBytesForCurRec", "getWriteBuf", "close", "attach again",
      "loadFloat",  "loadString", "loadString", "loadString", "loadBSTR",   "loadBSTR",   "loadDate",   "loadTime",
      "loadDateTime", "load(VARIANT)", "load(VARIANT)", "load(VARIANT)"};
  op %= kOperations;
  if (!trail_.empty()) trail_ += ", ";
  trail_ += kNames[op];
  if (how_ == Attach::stream) {
    stream_->events().clear();
    eventsSeen_ = 0;
  }
  switch (op) {
    case 0: case 1: case 2: case 3: loadHeaderOp(); break;
    case 4: case 5: readHeaderOp(); break;
    case 6: fixedLoadOp<BYTE>("loadByte", &ISTSLV3::loadByte, 1); break;
    case 7: fixedLoadOp<BYTE>("loadChar", &ISTSLV3::loadChar, 1); break;
    case 8: fixedLoadOp<signed char>("loadSChar", &ISTSLV3::loadSChar, 1); break;
    case 9: fixedLoadOp<short>("loadShort", &ISTSLV3::loadShort, 2); break;
    case 10: fixedLoadOp<unsigned short>("loadUShort", &ISTSLV3::loadUShort, 2); break;
    case 11: fixedLoadOp<LONG>("loadLong", &ISTSLV3::loadLong, 4); break;
    case 12: fixedLoadOp<ULONG>("loadULong", &ISTSLV3::loadULong, 4); break;
    case 13: loadDoubleOp(); break;
    case 14: load8_16Op(false); break;
    case 15: load16_32Op(false); break;
    case 16: load8_16Op(true); break;
    case 17: load16_32Op(true); break;
    case 18: twipGroupOp(2); break;
    case 19: twipGroupOp(-2); break;
    case 20: twipGroupOp(4); break;
    case 21: case 22: loadBlockOp(); break;
    case 23: case 24: seekOp(); break;
    case 25: resetOp(); break;
    case 26: getSizeOp(); break;
    case 27: break;  // the unread count is checked after every operation
    case 28: getWriteBufOp(); break;
    case 29: closeOp(); break;
    case 30: reattachOp(); break;
    case 32: case 33: case 34: loadStringOp(); break;
    case 35: case 36: loadBSTROp(); break;
    case 37: dateLoadOp(kDayPart); break;
    case 38: dateLoadOp(kTimePart); break;
    case 39: dateLoadOp(kDayPart | kTimePart); break;
    case 40: case 41: case 42: loadVariantOp(); break;
    case 31: {
      float value = 0;
      VARIANT_BOOL flag = kUnsetFlag;
      CHECK(object_->loadFloat(&value, &flag) == E_NOTIMPL && flag == kUnsetFlag);
      break;
    }
  }
  if (how_ == Attach::stream) {
    if (!attached_) CHECK(stream_->events().empty(), "a call on the closed object reached the stream");
    checkAllCallsModelled();
  }

  ULONG unread = 0xDEADu;
  CHECK(object_->get_UnreadBytesForCurRec(&unread) == S_OK);
  CHECK(unread == static_cast<ULONG>(static_cast<std::uint64_t>(unread_)), "UnreadBytesForCurRec %u, the model %u",
        unread, static_cast<ULONG>(static_cast<std::uint64_t>(unread_)));
  // Reads never take the position past the end; only a seek or a skip can.
  if (attached_ && position() > data_.size()) {
    CHECK(how_ == Attach::stream ? stream_->pastEndBySeek() : pastEndBySeek_, "a read moved past the end");
  }
}

void Run::execute() {
  // The whole input as a stream, walked with loadHeader alone.
  {
    ISTSLV3* walker = nullptr;
    CHECK(tslv::createSerializer(&walker) == S_OK);
    std::vector<BYTE> whole(input_, input_ + inputSize_);
    whole.push_back(0);
    CHECK(walker->initRead(whole.data(), static_cast<ULONG>(inputSize_)) == S_OK);
    checkHeaderWalkEnds("the whole input", walker, inputSize_);
    walker->Release();
  }

  CHECK(tslv::createSerializer(&object_) == S_OK);
  attach();
  checkWriteBufAtAttach();
  if (how_ == Attach::stream) {
    // The walk on a stream of its own with the same behaviour, before the script's.
    auto* walked = new FuzzStream(data_.data(), data_.size(), behaviour_);
    ISTSLV3* walker = nullptr;
    CHECK(tslv::createSerializer(&walker) == S_OK);
    walker->init(walked);
    checkHeaderWalkEnds("the data, on a caller's stream", walker, data_.size());
    walker->Release();
    CHECK(walked->references() == 1, "the serializer kept a reference to the caller's stream");
    walked->Release();
  } else {
    checkHeaderWalkEnds("the data, attached", object_, data_.size());
    CHECK(object_->reset() == S_OK);
    modelAttachedWalk();
  }

  for (opIndex_ = 0; opIndex_ < kLargestScript && script_ < end_; ++opIndex_) step(*script_++);

  object_->Release();
  object_ = nullptr;
  if (how_ == Attach::stream) {
    CHECK(stream_->references() == 1, "the serializer kept %u references to the caller's stream",
          stream_->references() - 1);
  }
  if (how_ == Attach::block && !data_.empty()) {
    const auto* bytes = static_cast<const BYTE*>(GlobalLock(block_));
    CHECK(std::memcmp(bytes, data_.data(), data_.size()) == 0, "the caller's block was written to");
    GlobalUnlock(block_);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run run(data, size);
  run.execute();
  return 0;
}
