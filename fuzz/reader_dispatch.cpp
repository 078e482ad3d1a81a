// SPDX-License-Identifier: MIT
#include "reader_dispatch.h"

#include <cinttypes>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "reader_checks.h"
#include "serializer/csstslv.h"

namespace tslv::fuzz {

namespace {

// Runs one fuzz input as a script of serializer calls beside a model that reads the same bytes.
// execute attaches the data, checks getWriteBuf and walks the headers, then gives script bytes to
// step, which picks an operation. An operation makes the real call first, then moves the model
// (mainStream_, values_, state_) and compares the two. Position and unread count carry over
// between operations, so a model move left out would upset later comparisons. checkAfterStep
// closes each step with the checks common to all operations.
constexpr std::size_t kLargestScript = 256;
// This has to match both the name table and the cases in step. The operation byte is reduced
// modulo this count, so 45 selects case 2.
constexpr BYTE kOperations = 43;

}  // namespace

// Members are initialised in the order the class declares them, so input_ has to be declared
// before mainStream_, which is built from it, and mainStream_ before values_.
ReaderRun::ReaderRun(const std::uint8_t* input, std::size_t size)
    : whole_(input),
      wholeSize_(size),
      input_(decodeReaderInput(input, size)),
      described_("fuzz_reader", *this),
      mainStream_(input_.how, input_.data),
      values_(mainStream_, state_) {}

ReaderRun::~ReaderRun() {
  // After a complete run execute has already released the object and cleared the pointer.
  // Otherwise it goes here, before the block and the stream it may still be attached to.
  if (object_ != nullptr) object_->Release();
  if (block_ != nullptr) GlobalFree(block_);
  if (stream_ != nullptr) stream_->Release();
}

void ReaderRun::describe(std::FILE* out) const {
  std::fprintf(out, "  attached by %s, %zu data bytes, operation %zu, model position %" PRIu64 ", unread %" PRId64 "\n",
               attachName(input_.how), input_.data.size(), opIndex_, mainStream_.position(), state_.unread);
  if (input_.how == Attach::stream) describeFaults(out, input_.faults);
  std::fprintf(out, "  operations: %s\n", trail_.c_str());
}

// ---- attaching -------------------------------------------------------------------------------------

void ReaderRun::attach() {
  const std::vector<BYTE>& data = input_.data;
  HRESULT hr = S_OK;
  // attach also serves the "attach again" operation. The block and the stream are made once and
  // used again, while the caller's copy is refilled each time because it is overwritten below.
  switch (input_.how) {
    case Attach::copy:
      callersCopy_ = data;
      callersCopy_.push_back(0);  // never a null pointer, even for no bytes
      hr = object_->initRead(callersCopy_.data(), static_cast<ULONG>(data.size()));
      CHECK(hr == S_OK, "initRead: 0x%08X", static_cast<unsigned>(hr));
      // The object holds a copy: what the caller does with its bytes afterwards changes nothing.
      std::memset(callersCopy_.data(), 0xEE, callersCopy_.size());
      break;
    case Attach::block: {
      if (block_ == nullptr) {
        block_ = GlobalAlloc(input_.moveableBlock ? GMEM_MOVEABLE : GMEM_FIXED, data.size());
        CHECK(block_ != nullptr);
        // An empty block is not locked: a moveable block of 0 bytes is created discarded and has
        // no address to give.
        if (!data.empty()) {
          auto* bytes = static_cast<BYTE*>(GlobalLock(block_));
          std::memcpy(bytes, data.data(), data.size());
          GlobalUnlock(block_);
        }
      }
      // What goes in is the global handle itself, cast to fit the parameter. For a moveable block
      // that is not the address of the bytes.
      hr = object_->initRead2(static_cast<BYTE*>(block_), 0);
      CHECK(hr == S_OK, "initRead2: 0x%08X", static_cast<unsigned>(hr));
      break;
    }
    case Attach::stream: {
      if (stream_ == nullptr) {
        stream_ = FaultyStream::create(data.data(), data.size(), input_.faults);
        // Logging is switched on before init, because the checks below and the model of the stream
        // depend on the recorded calls.
        stream_->logCalls = true;
        mainStream_.useStream(stream_);
      }
      // On a second attach the log may still hold earlier calls; cleared, it shows what init alone
      // did.
      stream_->events().clear();
      hr = object_->init(stream_);
      // init rewinds: one Seek to 0, which the stream may refuse. The stream stays attached either way.
      const auto& events = stream_->events();
      CHECK(events.size() == 1 && events[0].kind == FaultyStream::Event::seek && events[0].origin == STREAM_SEEK_SET &&
                events[0].move == 0,
            "init made %zu calls", events.size());
      CHECK(FAILED(hr) == FAILED(events[0].hr), "init: 0x%08X", static_cast<unsigned>(hr));
      break;
    }
  }
  // This is reached even when the stream refused init's Seek, so the operations that follow are
  // still compared with the model. A new attachment has no current record, hence the zero unread
  // count and the forgotten walk.
  attached_ = true;
  state_.unread = 0;
  mainStream_.attached();
  forgetWalk();
}

void ReaderRun::checkWriteBufAtAttach() {
  if (input_.how == Attach::stream) return;  // a failing stream may refuse; getWriteBuf operations check it
  BYTE* buffer = nullptr;
  ULONG size = 0xDEADu;
  const HRESULT hr = object_->getWriteBuf(&buffer, &size);
  // The bytes are copied and the buffer freed before any CHECK. A failure or a null buffer gives
  // an empty vector, and the size is not used then.
  const std::vector<BYTE> got(buffer, buffer + (SUCCEEDED(hr) && buffer != nullptr ? size : 0));
  CoTaskMemFree(buffer);
  CHECK(hr == S_OK, "getWriteBuf: 0x%08X", static_cast<unsigned>(hr));
  CHECK(got == input_.data, "getWriteBuf gave %u bytes of %zu, or other bytes", size, input_.data.size());
}

// The bare walks: over the whole input, and over the data as attached. On a caller's stream the walk
// runs on a stream of its own with the same behaviour, so that the script's starts where it should.
void ReaderRun::walkBeforeTheScript() {
  {
    // The whole input, script included, is walked on a separate object, so neither the object
    // under test nor the model has to be put back afterwards.
    ISTSLV3* walker = nullptr;
    CHECK(tslv::createSerializer(&walker) == S_OK);
    std::vector<BYTE> whole(whole_, whole_ + wholeSize_);
    // The extra byte gives the vector an address even for an empty input. The length passed on
    // stays wholeSize_, so it is not part of the data.
    whole.push_back(0);
    CHECK(walker->initRead(whole.data(), static_cast<ULONG>(wholeSize_)) == S_OK);
    checkHeaderWalkEnds("the whole input", walker, wholeSize_);
    walker->Release();
  }
  const std::vector<BYTE>& data = input_.data;
  if (input_.how == Attach::stream) {
    FaultyStream* walked = FaultyStream::create(data.data(), data.size(), input_.faults);
    ISTSLV3* walker = nullptr;
    CHECK(tslv::createSerializer(&walker) == S_OK);
    // The result is not looked at here: attach checks init on a stream with the same faults, and
    // the walk has to end whether or not the rewind worked.
    walker->init(walked);
    checkHeaderWalkEnds("the data, on a caller's stream", walker, data.size());
    walker->Release();
    // The walker is released first, so the one reference left must be the creator's.
    CHECK(walked->references() == 1, "the serializer kept a reference to the caller's stream");
    walked->Release();
  } else {
    checkHeaderWalkEnds("the data, attached", object_, data.size());
    // The walk used up the data, so the script needs the position back at the start. The model has
    // to repeat the walk as well, or later string loads would be compared under another string
    // mode.
    CHECK(object_->reset() == S_OK);
    modelAttachedWalk();
  }
}

// The walk over the attached data read its headers on the object itself, so the string mode is what
// the last whole type word of that walk gave. The model walks the same way, then starts again from
// the beginning as reset does.
void ReaderRun::modelAttachedWalk() {
  for (;;) {
    // In the first round unread is 0 and the seek stays in place; later rounds skip the content of
    // the header just read. This runs for the memory attachments only, so no refused Seek has to
    // be handled.
    mainStream_.seek(state_.unread, STREAM_SEEK_CUR);
    const HeaderModel model = values_.header();
    if (model.failed || model.isEnd) break;
    state_.unread = model.hdr.byteValueLength;
  }
  mainStream_.attached();
  state_.unread = 0;
}

// ---- the operations ---------------------------------------------------------------------------------

void ReaderRun::checkDetached(HRESULT hr) {
  // Operations return through here before they move the model, so a call on a closed object
  // changes neither the modelled position nor the unread count.
  CHECK(FAILED(hr), "a call on the closed object answered 0x%08X", static_cast<unsigned>(hr));
}

void ReaderRun::loadHeaderOp() {
  // Each field starts with a different pattern, so one that the call left unwritten or swapped
  // with another shows in the comparison.
  TSLVHeaderDataTag hdr{0x1111, 0x2222, 0x33333333u, 0x44444444u};
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->loadHeader(&hdr, &flag);
  if (!attached_) return checkDetached(hr);

  // The skip: by what is left of the current record, back when the loads went beyond it.
  std::uint64_t landed = 0;
  // With 10 content bytes of which the loads took 4, unread is 6 and the skip goes forward 6. Had
  // they taken 13, unread would be -3 and the skip would go back 3. A refused Seek leaves unread
  // and recordEnd_ alone, so the model tries the same skip at the next loadHeader.
  if (!mainStream_.seek(state_.unread, STREAM_SEEK_CUR, &landed)) {
    CHECK(FAILED(hr), "the skip's Seek failed, loadHeader answered 0x%08X", static_cast<unsigned>(hr));
    return;
  }
  // Going back is allowed to undo loads beyond the record, but not past the header that started
  // it; otherwise a walk could circle for ever.
  if (lastHeaderStart_) {
    CHECK(landed >= *lastHeaderStart_, "loadHeader went back to %" PRIu64 ", before the previous header at %" PRIu64,
          landed, *lastHeaderStart_);
  }
  // The record's end was worked out as an absolute position when its header was read. Comparing it
  // with the relative skip checks the unread count kept by all the loads in between.
  if (recordEnd_) {
    CHECK(landed == *recordEnd_, "loadHeader's skip landed at %" PRIu64 ", the record ends at %" PRIu64, landed,
          *recordEnd_);
  }
  lastHeaderStart_ = landed;
  // The old end is dropped before the next header is read, so a header that fails or is cut leaves
  // no stale end behind.
  recordEnd_.reset();

  const HeaderModel model = values_.header();
  checkFlag(flag, hr, LoadModel{model.failed, model.isEnd});
  if (model.failed) return;
  // checkFlag accepts any success code; this narrows it to S_OK and so rejects S_FALSE.
  CHECK(hr == S_OK);
  checkHeader("loadHeader", hdr, model);
  if (model.shape == HeaderModel::complete) {
    state_.unread = model.hdr.byteValueLength;
    // A 4-byte header at 100 with 10 content bytes ends at 114. After a load of 4 the position is
    // 108 and unread is 6, which leads to 114 again.
    recordEnd_ = landed + model.hdr.headerLength + model.hdr.byteValueLength;
  } else {
    // A cut header starts no record: nothing is left to skip.
    CHECK(hdr.byteValueLength == 0, "a cut header with content length %u", hdr.byteValueLength);
    state_.unread = 0;
  }
}

void ReaderRun::readHeaderOp() {
  TSLVHeaderDataTag hdr{0x1111, 0x2222, 0x33333333u, 0x44444444u};
  VARIANT_BOOL flag = kUnsetFlag;
  // Unlike loadHeaderOp, this neither skips first nor takes the nested content length as the
  // unread count. The enclosing record still decides where the next loadHeader goes.
  const HRESULT hr = object_->readHeader(&hdr, &flag);
  if (!attached_) return checkDetached(hr);
  // A nested header is read in place, as part of the current record.
  const HeaderModel model = values_.header();
  checkFlag(flag, hr, LoadModel{model.failed, model.isEnd});
  if (model.failed) return;
  checkHeader("readHeader", hdr, model);
}

template <class T>
void ReaderRun::fixedLoadOp(const char* name, HRESULT (STDMETHODCALLTYPE ISTSLV3::*load)(T*, VARIANT_BOOL*),
                            ULONG width) {
  T value = static_cast<T>(0x5A);
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = (object_->*load)(&value, &flag);
  if (!attached_) return checkDetached(hr);
  std::uint64_t expected = 0;
  // The width is passed beside T and must be the number of bytes the layout stores for that load,
  // since the model reads exactly that many.
  const LoadModel model = values_.fixedLoad(width, &expected);
  checkFlag(flag, hr, model);
  if (SUCCEEDED(hr)) {
    // The model's unsigned value is narrowed to T before the comparison: for a signed char the
    // byte 0xFF gives 255, which becomes -1 on both sides. The message goes through the unsigned
    // type so that it prints FF without sign extension.
    CHECK(value == static_cast<T>(expected), "%s gave 0x%" PRIX64 ", the bytes make 0x%" PRIX64, name,
          static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), expected);
  }
}

void ReaderRun::loadDoubleOp() {
  double value = 1.5;
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->loadDouble(&value, &flag);
  if (!attached_) return checkDetached(hr);
  std::uint64_t expected = 0;
  const LoadModel model = values_.fixedLoad(8, &expected);
  checkFlag(flag, hr, model);
  std::uint64_t bits = 0;
  // The bits are compared, not the values, because a NaN differs from itself and -0.0 equals 0.0.
  std::memcpy(&bits, &value, sizeof bits);
  if (SUCCEEDED(hr)) {
    CHECK(bits == expected, "loadDouble gave bits 0x%016" PRIX64 ", the bytes make 0x%016" PRIX64, bits, expected);
  }
}

// The variable-width loads, each with its 8/16 or 16/32 form.
template <class T>
void ReaderRun::variableFormOp(const char* name, HRESULT (STDMETHODCALLTYPE ISTSLV3::*load)(T*, VARIANT_BOOL*),
                               LoadModel (ValueModels::*form)(std::uint32_t*)) {
  T value = static_cast<T>(0x5A5A);
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = (object_->*load)(&value, &flag);
  if (!attached_) return checkDetached(hr);
  std::uint32_t expected = 0;
  // The caller pairs the load with its form: loadEnum shares the 8/16 form with load8_16, and
  // loadTwip the 16/32 form with load16_32. A wrong pairing would read another number of bytes and
  // put the model's position out.
  const LoadModel model = (values_.*form)(&expected);
  checkFlag(flag, hr, model);
  // Widened to 32 bits without a sign, a LONG compares by its bit pattern, while an int that was
  // wrongly sign-extended from 16 bits shows as different.
  const auto got = static_cast<std::uint32_t>(value);
  if (SUCCEEDED(hr)) CHECK(got == expected, "%s gave %u, the bytes make %u", name, got, expected);
}

// count is both a selector and a number of members: 4 is a rectangle, 2 a point, and another
// value, -2 from step, a size, for which it is set to 2 before the model uses it.
void ReaderRun::twipGroupOp(int count) {
  VARIANT_BOOL flag = kUnsetFlag;
  LONG got[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  HRESULT hr = S_OK;
  // Stored order: x then y; a rectangle left, top, right, bottom.
  if (count == 4) {
    // got is kept in stored order, while the call takes its pointers as top, bottom, left, right.
    // That is why the indexes run 1, 3, 0, 2.
    hr = object_->loadTwipRect(&got[1], &got[3], &got[0], &got[2], &flag);
  } else if (count == 2) {
    hr = object_->loadTwipPoint(&got[0], &got[1], &flag);
  } else {
    hr = object_->loadTwipSize(&got[0], &got[1], &flag);
    count = 2;
  }
  if (!attached_) return checkDetached(hr);
  std::uint32_t expected[4] = {};
  const LoadModel model = values_.twipGroup(expected, count);
  checkFlag(flag, hr, model);
  if (SUCCEEDED(hr)) {
    for (int i = 0; i < count; ++i) {
      CHECK(static_cast<std::uint32_t>(got[i]) == expected[i], "twip member %d of %d gave %d, the bytes make %u", i,
            count, got[i], expected[i]);
    }
  }
}

void ReaderRun::loadBlockOp() {
  // Up to 249 bytes, or more than the whole data.
  const BYTE choice = input_.script.next();
  // With 100 data bytes, a choice of 249 asks for 249 bytes, 250 for 101 and 255 for 106.
  const ULONG size = choice < 250 ? choice : static_cast<ULONG>(input_.data.size() + (choice - 249));
  // The one byte beyond the size shows a write past the end, and gives the buffer an address when
  // the size is 0.
  std::vector<BYTE> buffer(size + 1, 0xC3);
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->loadBlock(buffer.data(), size, &flag);
  if (!attached_) return checkDetached(hr);
  if (size == 0) {
    // Nothing is asked: nothing is read and the flag is left as it was.
    CHECK(hr == S_OK && flag == kUnsetFlag);
    return;
  }
  const Unit unit = mainStream_.read(size);
  // A short read is a success that reaches the end: 6 bytes delivered of 10 asked for means isEnd
  // is -1.
  const LoadModel model{FAILED(unit.hr), !FAILED(unit.hr) && unit.delivered < size};
  checkFlag(flag, hr, model);
  if (model.failed) return;
  // Only what was delivered counts, not what was asked for. The count may fall below 0 when a
  // block runs past the record, and the next loadHeader then skips back.
  state_.unread -= unit.delivered;
  // The bytes that came, and the rest of the buffer as it was.
  CHECK(unit.delivered == 0 || std::memcmp(buffer.data(), unit.bytes, unit.delivered) == 0,
        "loadBlock(%u) delivered other bytes", size);
  for (std::size_t i = unit.delivered; i < buffer.size(); ++i) {
    CHECK(buffer[i] == 0xC3, "loadBlock(%u) wrote byte %zu, past the %u delivered", size, i, unit.delivered);
  }
}

void ReaderRun::loadStringOp() {
  // The sink answers S_OK, S_FALSE or a failure, which the call must hand on.
  static constexpr HRESULT kSinkResults[4] = {S_OK, S_OK, S_FALSE, STG_E_MEDIUMFULL};
  // The script byte is taken even when the object is closed, so the meaning of the bytes after it
  // does not depend on the attachment. S_OK stands twice and comes up for half of the byte values.
  RecordingSink sink(kSinkResults[input_.script.next() % 4]);
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->loadString(&sink, &flag);
  if (!attached_) {
    // A closed object has to fail before it touches the sink: no Write and no reference kept.
    CHECK(sink.writes().empty() && sink.references() == 1);
    return checkDetached(hr);
  }
  const StringModel model = values_.string();
  checkStringLoad("loadString", hr, flag, model, sink.result());
  checkSink(sink, model);
}

void ReaderRun::loadBSTROp() {
  // The variable's own address serves as a value that is not null, so a BSTR the call did not
  // clear is noticed.
  BSTR text = reinterpret_cast<BSTR>(&text);  // cleared first, whatever the outcome
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->loadBSTR(&text, &flag);
  if (!attached_) {
    CHECK(text == nullptr, "loadBSTR on the closed object left its BSTR as it was");
    return checkDetached(hr);
  }
  const StringModel model = values_.string();
  checkStringLoad("loadBSTR", hr, flag, model, S_OK);
  checkBstr(text, model);
  // The BSTR belongs to the caller and is freed after the check. Where there was no text it is
  // null, which SysFreeString accepts.
  SysFreeString(text);
}

void ReaderRun::dateLoadOp(unsigned parts) {
  static constexpr const char* kDateLoadNames[4] = {"", "loadDate", "loadTime", "loadDateTime"};
  // parts is a set of bits used directly as an index, so the names stand in the order of the
  // combinations. step passes one part or both, which leaves the empty entry unused.
  const char* name = kDateLoadNames[parts];
  DATE date = 7.5;
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = parts == kDayPart    ? object_->loadDate(&date, &flag)
                     : parts == kTimePart ? object_->loadTime(&date, &flag)
                                          : object_->loadDateTime(&date, &flag);
  if (!attached_) return checkDetached(hr);
  const DateModel model = values_.date(parts);
  checkFlag(flag, hr, model.load);
  checkDate(name, date, hr, parts, model);
}

// load(VARIANT): the kinds it takes, each into its member, and some it does not.
void ReaderRun::loadVariantOp() {
  static constexpr VARTYPE kTypes[] = {VT_I2,
                                       VT_I4,
                                       VT_R4,
                                       VT_R8,
                                       VT_DATE,
                                       VT_BSTR,
                                       VT_I1,
                                       VT_UI1,
                                       VT_UI2,
                                       VT_UI4,
                                       VT_EMPTY,
                                       VT_NULL,
                                       VT_CY,
                                       VT_BOOL,
                                       20 /* VT_I8 */,
                                       0x4003 /* VT_BYREF | VT_I4 */,
                                       0x2011 /* VT_ARRAY | VT_UI1 */,
                                       0xFFFF};
  // There are 18 types, so a script byte of 20 selects index 2, VT_R4.
  const VARTYPE vt = kTypes[input_.script.next() % std::size(kTypes)];
  VARIANT variant;
  // The whole variant is filled, padding and unused union bytes included, so the byte comparison
  // at the end works on defined contents.
  std::memset(&variant, 0xA5, sizeof variant);
  variant.vt = vt;
  VARIANT before;
  std::memcpy(&before, &variant, sizeof variant);
  VARIANT_BOOL flag = kUnsetFlag;
  const HRESULT hr = object_->load(&variant, &flag);
  if (!attached_) {
    CHECK(std::memcmp(&variant, &before, sizeof variant) == 0, "load(vt 0x%04X) on the closed object wrote the variant",
          vt);
    return checkDetached(hr);
  }

  std::size_t width = 0;  // the bytes of the member the load may write
  // Sets the width that the final comparison leaves out, moves the model and compares the member.
  // It is called only for types that are read from the stream, since the model consumes the bytes
  // even if the load did not.
  const auto fixed = [&](ULONG bytes, auto member) {
    width = bytes;
    std::uint64_t expected = 0;
    const LoadModel model = values_.fixedLoad(bytes, &expected);
    checkFlag(flag, hr, model);
    if (SUCCEEDED(hr)) {
      std::uint64_t got = 0;
      // The member's bytes go into the low end of a zeroed integer, as on a little-endian machine:
      // the stored bytes FE FF read as VT_I2 compare as 0xFFFE, with no sign extension.
      std::memcpy(&got, &member, sizeof member);
      CHECK(got == expected, "load(vt 0x%04X) gave 0x%" PRIX64 ", the bytes make 0x%" PRIX64, vt, got, expected);
    }
  };
  switch (vt) {
    case VT_I2:
      fixed(2, static_cast<std::uint16_t>(variant.iVal));
      break;
    case VT_I4:
      fixed(4, static_cast<std::uint32_t>(variant.lVal));
      break;
    case VT_R8:
      fixed(8, variant.dblVal);
      break;
    case VT_I1:
      // The signed byte shares its place in the union with bVal; read as unsigned, it matches the
      // model without a sign.
      fixed(1, variant.bVal);
      break;
    case VT_UI1:
      fixed(1, variant.bVal);
      break;
    case VT_UI2:
      fixed(2, variant.uiVal);
      break;
    case VT_UI4:
      fixed(4, variant.ulVal);
      break;
    case VT_DATE: {
      width = sizeof(DATE);
      // A variant date is modelled with the day part alone, the same as loadDate.
      const DateModel model = values_.date(kDayPart);
      checkFlag(flag, hr, model.load);
      checkDate("load(VT_DATE)", variant.date, hr, kDayPart, model);
      break;
    }
    case VT_BSTR: {
      width = sizeof(BSTR);
      const StringModel model = values_.string();
      checkStringLoad("load(VT_BSTR)", hr, flag, model, S_OK);
      if (FAILED(hr)) {
        // The member is the caller's: a string that did not load leaves it.
        CHECK(variant.bstrVal == before.bstrVal, "a failed load(VT_BSTR) wrote the member");
      } else {
        checkBstr(variant.bstrVal, model);
        // Freed only after a success. After a failure the member still holds the fill pattern,
        // which is no BSTR.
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
      // For a type that is not taken the model does not move and width stays 0, so the loop below
      // expects every byte of the variant unchanged.
      CHECK(hr == E_UNEXPECTED && flag == kUnsetFlag, "load(vt 0x%04X) answered 0x%08X, isEnd %d", vt,
            static_cast<unsigned>(hr), flag);
      break;
  }
  // The type and every byte beyond the member stay as they were.
  const auto* after = reinterpret_cast<const BYTE*>(&variant);
  const auto* was = reinterpret_cast<const BYTE*>(&before);
  constexpr std::size_t kValueAt = offsetof(VARIANT, lVal);
  for (std::size_t i = 0; i < sizeof variant; ++i) {
    // The union's members share one offset, so lVal's serves for all of them. With the value at 8,
    // a VT_I2 load may change bytes 8 and 9, and bytes 10 onwards must keep their pattern.
    if (i >= kValueAt && i < kValueAt + width) continue;
    CHECK(after[i] == was[i], "load(vt 0x%04X) changed byte %zu of the variant", vt, i);
  }
}

void ReaderRun::loadFloatOp() {
  float value = 0;
  VARIANT_BOOL flag = kUnsetFlag;
  // The same answer is expected attached or closed, so attached_ is not asked, and the model stays
  // where it is because nothing may be read.
  CHECK(object_->loadFloat(&value, &flag) == E_NOTIMPL && flag == kUnsetFlag);
}

void ReaderRun::seekOp() {
  const BYTE choice = input_.script.next();
  LONG distance = 0;
  const auto size = static_cast<LONG>(input_.data.size());
  switch (choice % 8) {
    case 4:
      distance = 0x7FFFFFFF;
      break;
    case 5:
      // The smallest LONG is written as a subtraction because the literal 0x80000000 is unsigned,
      // and negating it would stay unsigned.
      distance = -0x7FFFFFFF - 1;
      break;
    case 6:
      // The distance counts from the current position, so the data size lands exactly on the end
      // only when the position is 0.
      distance = size;
      break;
    case 7:
      distance = -size;
      break;
    default: {
      // The high byte is taken in a statement of its own, which fixes the order of the two script
      // reads. FF then FE makes 0xFFFE, a distance of -2.
      const BYTE high = input_.script.next();
      distance = static_cast<std::int16_t>((high << 8) | input_.script.next());
      break;
    }
  }
  const HRESULT hr = object_->seek(distance);
  if (!attached_) return checkDetached(hr);
  checkMove("seek", hr, mainStream_.seek(distance, STREAM_SEEK_CUR));
}

void ReaderRun::resetOp() {
  const HRESULT hr = object_->reset();
  if (!attached_) return checkDetached(hr);
  checkMove("reset", hr, mainStream_.seek(0, STREAM_SEEK_SET));
}

// seek and reset succeed exactly when their Seek does, and then start afresh: nothing left to skip.
void ReaderRun::checkMove(const char* name, HRESULT hr, bool moved) {
  CHECK(FAILED(hr) == !moved, "%s answered 0x%08X", name, static_cast<unsigned>(hr));
  // A refused Seek keeps the unread count and the walk. After one that worked, the walk has to be
  // forgotten: the new position may lie before the last header, which loadHeaderOp would report as
  // going back.
  if (moved) {
    state_.unread = 0;
    forgetWalk();
  }
}

void ReaderRun::getSizeOp() {
  ULONG size = 0xDEADu;
  const HRESULT hr = object_->get_Size(&size);
  if (!attached_) return checkDetached(hr);
  // The model's stat is asked in every attached case, before the result is compared, so that a
  // refusal by the stream is expected as a failure of the call.
  const bool answered = mainStream_.stat();
  CHECK(FAILED(hr) == !answered, "get_Size answered 0x%08X", static_cast<unsigned>(hr));
  if (answered) CHECK(size == input_.data.size(), "get_Size gave %u for %zu bytes", size, input_.data.size());
}

void ReaderRun::getWriteBufOp() {
  const std::uint64_t before = mainStream_.position();
  BYTE* buffer = nullptr;
  ULONG size = 0xDEADu;
  const HRESULT hr = object_->getWriteBuf(&buffer, &size);
  // The buffer is the caller's, whatever the outcome.
  const std::vector<BYTE> got(buffer, buffer + (SUCCEEDED(hr) && buffer != nullptr ? size : 0));
  CoTaskMemFree(buffer);
  if (!attached_) return checkDetached(hr);
  if (!mainStream_.callersStream()) {
    // Nothing of a memory stream can fail.
    CHECK(hr == S_OK, "getWriteBuf at position %" PRIu64 " answered 0x%08X", before, static_cast<unsigned>(hr));
  } else if (FAILED(hr)) {
    // Where a failing stream, or one that delivers the whole in more than one Read, leaves the
    // position is not modelled.
    mainStream_.takeAllCalls();
    // The position is no longer known relative to the last header, so its start and end are
    // dropped. The unread count is kept, and checkAfterStep still compares it.
    forgetWalk();
    return;
  }
  // The whole data is expected, wherever the position stood before the call.
  CHECK(got == input_.data, "getWriteBuf gave %u bytes of %zu, or other bytes", size, input_.data.size());
  // For the memory attachments the loads that follow show where the position went.
  if (mainStream_.callersStream()) {
    CHECK(mainStream_.position() == before, "getWriteBuf moved the position from %" PRIu64 " to %" PRIu64, before,
          mainStream_.position());
    // The calls getWriteBuf made are accepted as they came instead of being modelled one by one;
    // checkAfterStep would otherwise find calls that no model accounts for.
    mainStream_.takeAllCalls();
  }
}

void ReaderRun::closeOp() {
  // The script may close twice in a row, and S_OK is expected from an object already closed as
  // well.
  CHECK(object_->close() == S_OK);
  // The unread count is not reset here: checkAfterStep goes on comparing it after the close, until
  // an attach sets it to 0.
  attached_ = false;
  if (stream_ != nullptr) {
    CHECK(stream_->references() == 1, "close kept %u references to the caller's stream", stream_->references() - 1);
  }
}

void ReaderRun::reattachOp() {
  // No close is needed first, so this also covers attaching over an attachment that is still in
  // use.
  attach();
  checkWriteBufAtAttach();
}

void ReaderRun::step(BYTE op) {
  static constexpr const char* kNames[kOperations] = {
      "loadHeader",    "loadHeader",    "loadHeader",    "loadHeader",
      "readHeader",    "readHeader",    "loadByte",      "loadChar",
      "loadSChar",     "loadShort",     "loadUShort",    "loadLong",
      "loadULong",     "loadDouble",    "load8_16",      "load16_32",
      "loadEnum",      "loadTwip",      "loadTwipPoint", "loadTwipSize",
      "loadTwipRect",  "loadBlock",     "loadBlock",     "seek",
      "seek",          "reset",         "get_Size",      "get_UnreadBytesForCurRec",
      "getWriteBuf",   "close",         "attach again",  "loadFloat",
      "loadString",    "loadString",    "loadString",    "loadBSTR",
      "loadBSTR",      "loadDate",      "loadTime",      "loadDateTime",
      "load(VARIANT)", "load(VARIANT)", "load(VARIANT)"};
  op %= kOperations;
  if (!trail_.empty()) trail_ += ", ";
  // The name is added before the operation runs, so when a check fails the last entry that
  // describe prints is the operation at fault.
  trail_ += kNames[op];
  mainStream_.startOperation();
  // Names that stand more than once in the table have as many cases here, which makes them
  // likelier: loadHeader takes 4 of the 43.
  switch (op) {
    case 0:
    case 1:
    case 2:
    case 3:
      loadHeaderOp();
      break;
    case 4:
    case 5:
      readHeaderOp();
      break;
    case 6:
      fixedLoadOp<BYTE>("loadByte", &ISTSLV3::loadByte, 1);
      break;
    case 7:
      fixedLoadOp<BYTE>("loadChar", &ISTSLV3::loadChar, 1);
      break;
    case 8:
      fixedLoadOp<signed char>("loadSChar", &ISTSLV3::loadSChar, 1);
      break;
    case 9:
      fixedLoadOp<short>("loadShort", &ISTSLV3::loadShort, 2);
      break;
    case 10:
      fixedLoadOp<unsigned short>("loadUShort", &ISTSLV3::loadUShort, 2);
      break;
    case 11:
      fixedLoadOp<LONG>("loadLong", &ISTSLV3::loadLong, 4);
      break;
    case 12:
      fixedLoadOp<ULONG>("loadULong", &ISTSLV3::loadULong, 4);
      break;
    case 13:
      loadDoubleOp();
      break;
    case 14:
      variableFormOp<unsigned short>("load8_16", &ISTSLV3::load8_16, &ValueModels::form8_16);
      break;
    case 15:
      variableFormOp<ULONG>("load16_32", &ISTSLV3::load16_32, &ValueModels::form16_32);
      break;
    case 16:
      variableFormOp<int>("loadEnum", &ISTSLV3::loadEnum, &ValueModels::form8_16);
      break;
    case 17:
      variableFormOp<LONG>("loadTwip", &ISTSLV3::loadTwip, &ValueModels::form16_32);
      break;
    case 18:
      twipGroupOp(2);
      break;
    case 19:
      twipGroupOp(-2);
      break;
    case 20:
      twipGroupOp(4);
      break;
    case 21:
    case 22:
      loadBlockOp();
      break;
    case 23:
    case 24:
      seekOp();
      break;
    case 25:
      resetOp();
      break;
    case 26:
      getSizeOp();
      break;
    case 27:
      break;  // the unread count is checked after every operation
    case 28:
      getWriteBufOp();
      break;
    case 29:
      closeOp();
      break;
    case 30:
      reattachOp();
      break;
    case 31:
      loadFloatOp();
      break;
    case 32:
    case 33:
    case 34:
      loadStringOp();
      break;
    case 35:
    case 36:
      loadBSTROp();
      break;
    case 37:
      dateLoadOp(kDayPart);
      break;
    case 38:
      dateLoadOp(kTimePart);
      break;
    case 39:
      dateLoadOp(kDayPart | kTimePart);
      break;
    case 40:
    case 41:
    case 42:
      loadVariantOp();
      break;
  }
  checkAfterStep();
}

// The calls the serializer made are the model's, no more; the unread count is the model's; and reads
// never take the position past the end: only a seek or a skip can.
void ReaderRun::checkAfterStep() {
  if (stream_ != nullptr) {
    // closeOp has already cleared attached_ by the time this runs, so close itself may not call
    // the stream either.
    if (!attached_) CHECK(stream_->events().empty(), "a call on the closed object reached the stream");
    mainStream_.checkAllCallsModelled();
  }
  ULONG unread = 0xDEADu;
  // The count has to be available on a closed object too, so this is asked after every step
  // without a look at attached_.
  CHECK(object_->get_UnreadBytesForCurRec(&unread) == S_OK);
  // A negative count is compared as the ULONG it wraps to: 3 bytes read beyond the record give -3,
  // which is 4294967293.
  const auto modelled = static_cast<ULONG>(static_cast<std::uint64_t>(state_.unread));
  CHECK(unread == modelled, "UnreadBytesForCurRec %u, the model %u", unread, modelled);
  if (attached_ && mainStream_.position() > input_.data.size()) {
    CHECK(mainStream_.pastEndBySeek(), "a read moved past the end");
  }
}

void ReaderRun::execute() {
  CHECK(tslv::createSerializer(&object_) == S_OK);
  attach();
  checkWriteBufAtAttach();
  walkBeforeTheScript();
  // The script supplies both the operations and their operands, so it often ends before the limit
  // on steps. The counter is a member because describe prints it.
  for (opIndex_ = 0; opIndex_ < kLargestScript && input_.script.more(); ++opIndex_) step(input_.script.next());

  // The release comes before the reference check, since the object may hold its own reference
  // until then. The pointer is cleared so that the destructor does not release it again.
  object_->Release();
  object_ = nullptr;
  if (stream_ != nullptr) {
    CHECK(stream_->references() == 1, "the serializer kept %u references to the caller's stream",
          stream_->references() - 1);
  }
  // The comparison comes after the object is gone, so it covers its release as well. An empty
  // block is left unlocked, as in attach.
  if (block_ != nullptr && !input_.data.empty()) {
    const auto* bytes = static_cast<const BYTE*>(GlobalLock(block_));
    CHECK(std::memcmp(bytes, input_.data.data(), input_.data.size()) == 0, "the caller's block was written to");
    GlobalUnlock(block_);
  }
}

}  // namespace tslv::fuzz
