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
//   the rest   stream data up to the split point, then the script: one byte per operation (% 32)
//              and its argument bytes; at most kLargestScript operations
//
// What is checked, whatever the bytes:
//   - no crash, leak or undefined behaviour (the sanitizers);
//   - isEnd comes back 0 or -1 from every call that sets it;
//   - every load gives the value the delivered bytes make, sets isEnd exactly when a unit came short,
//     and lowers UnreadBytesForCurRec by exactly the bytes delivered (so the position never runs ahead
//     of what was consumed, and never past the end unless a seek or a skip put it there);
//   - with the FuzzStream, the serializer asks for exactly the units the format gives, no more;
//   - loadHeader's skip lands exactly on the end of the record it last read (never back before that
//     record's header) unless a seek, a reset or an attachment came in between;
//   - a bare loadHeader loop over the whole input, and over the data as attached, ends within
//     (length + 1) calls;
//   - getWriteBuf hands out exactly the attached bytes and leaves the position where it was;
//   - initRead keeps its own copy, initRead2 never writes to the caller's block, and every reference
//     the serializer took on the caller's stream is released.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz_stream.h"
#include "serializer/csstslv.h"

namespace {

using tslv::fuzz::FuzzStream;
using tslv::fuzz::StreamBehaviour;
using tslv::fuzz::StreamEvent;

constexpr std::size_t kLargestScript = 256;
constexpr VARIANT_BOOL kUnsetFlag = 0x5A5A;  // what isEnd holds before a call
constexpr std::uint16_t kDefaultSchema = 1360;

enum class Attach { copy, block, stream };
const char* const kAttachNames[] = {"initRead", "initRead2", "init(IStream)"};

std::uint64_t bigEndian(const BYTE* bytes, ULONG delivered, ULONG width) {
  std::uint64_t v = 0;
  for (ULONG i = 0; i < width; ++i) v = (v << 8) | (i < delivered ? bytes[i] : 0);
  return v;
}

// One unit as the model sees it delivered.
struct Unit {
  HRESULT hr;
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

bool sameHeader(const TSLVHeaderDataTag& a, const TSLVHeaderDataTag& b) {
  return a.recordType == b.recordType && a.schema == b.schema && a.byteValueLength == b.byteValueLength &&
         a.headerLength == b.headerLength;
}

class Run {
 public:
  Run(const std::uint8_t* input, std::size_t size);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void execute();

 private:
  // ---- failure report ----
  [[noreturn]] void fail(int line, const char* condition, const char* format = nullptr, ...);

  // ---- attaching ----
  void attach();
  void checkWriteBufAtAttach();
  static void checkHeaderWalkEnds(const char* what, ISTSLV3* object, std::size_t length);

  // ---- the model's view of the main stream ----
  std::uint64_t position() const { return how_ == Attach::stream ? stream_->position() : position_; }
  Unit readUnit(ULONG asked);
  bool skip(std::int64_t move, DWORD origin, std::uint64_t* newPosition);
  bool statCall();
  void checkAllCallsModelled();

  LoadModel fixedLoad(ULONG width, std::uint64_t* value);
  LoadModel form8_16(std::uint32_t* value);
  LoadModel form16_32(std::uint32_t* value);
  LoadModel twipGroup(std::uint32_t* members, int count);
  HeaderModel header();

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

  // What ran, for the report of a failure.
  std::size_t opIndex_ = 0;
  std::string trail_;
};

#define CHECK(condition, ...)                                       \
  do {                                                              \
    if (!(condition)) fail(__LINE__, #condition __VA_OPT__(, ) __VA_ARGS__);    \
  } while (false)

void Run::fail(int line, const char* condition, const char* format, ...) {
  std::fprintf(stderr, "\nfuzz_reader: check failed at line %d: %s\n", line, condition);
  if (format != nullptr) {
    std::va_list args;
    va_start(args, format);
    std::fputs("  ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputs("\n", stderr);
    va_end(args);
  }
  std::fprintf(stderr, "  attached by %s, %zu data bytes, operation %zu, model position %" PRIu64
               ", unread %" PRId64 "\n", kAttachNames[static_cast<int>(how_)], data_.size(), opIndex_,
               position(), unread_);
  if (how_ == Attach::stream) {
    std::fprintf(stderr, "  stream: largest read %u, fails from call %u, short reads %s%s\n",
                 behaviour_.largestRead, behaviour_.failFromCall, behaviour_.shortReadIsFalse ? "S_FALSE" : "S_OK",
                 behaviour_.overstatesFullReads ? ", full reads overstated" : "");
  }
  std::fprintf(stderr, "  operations: %s\n", trail_.c_str());
  std::abort();
}

void Run::checkDetached(HRESULT hr) {
  CHECK(FAILED(hr), "a call on the closed object answered 0x%08X", static_cast<unsigned>(hr));
}

Run::Run(const std::uint8_t* input, std::size_t size) : input_(input), inputSize_(size) {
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
    if (calls > length + 1) {
      std::fprintf(stderr, "fuzz_reader: a loadHeader walk over %zu bytes (%s) did not end after %zu calls\n",
                   length, what, calls);
      std::abort();
    }
    if (SUCCEEDED(hr) && isEnd != 0 && isEnd != -1) {
      std::fprintf(stderr, "fuzz_reader: loadHeader set isEnd to %d (%s)\n", isEnd, what);
      std::abort();
    }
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
    return Unit{S_OK, delivered, bytes};
  }
  auto& events = stream_->events();
  CHECK(eventsSeen_ < events.size(), "the serializer asked for fewer units than the format gives (next: %u bytes)",
        asked);
  const StreamEvent& event = events[eventsSeen_++];
  CHECK(event.kind == StreamEvent::read && event.asked == asked,
        "the serializer asked for %u bytes (call kind %d) where the format gives a unit of %u",
        event.asked, static_cast<int>(event.kind), asked);
  return Unit{event.hr, static_cast<ULONG>(event.bytes.size()), event.bytes.data()};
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
  static constexpr const char* kNames[32] = {
      "loadHeader", "loadHeader", "loadHeader", "loadHeader", "readHeader", "readHeader", "loadByte", "loadChar",
      "loadSChar",  "loadShort",  "loadUShort", "loadLong",   "loadULong",  "loadDouble", "load8_16", "load16_32",
      "loadEnum",   "loadTwip",   "loadTwipPoint", "loadTwipSize", "loadTwipRect", "loadBlock", "loadBlock", "seek",
      "seek",       "reset",      "get_Size",   "get_UnreadBytesForCurRec", "getWriteBuf", "close", "attach again",
      "loadFloat"};
  op %= 32;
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
    default: {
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
