// SPDX-License-Identifier: MIT
// libFuzzer target for the writing side: a script of startRecord, saves of every kind, endRecord,
// initWrite, close and getWriteBuf through the ISTSLV3 pointer, beside a model of the output that is
// built from the format's rules alone.
//
// Input layout (missing bytes read as 0):
//   byte 0     bit 0 set: the object starts with initWrite; clear: with no main stream
//   the rest   the script: one byte per operation (% kOperations) and its argument bytes; at most
//              kLargestScript operations
//
// The model: the current record and the open records enclosing it, each with its contents bytes.
//   - startRecord opens a record: nested in the current one when that is open, in its place when it
//     is idle (what the idle frame collected is dropped);
//   - a save appends the value's stored bytes to the current record, open or idle; an idle frame's
//     bytes never reach any output;
//   - endRecord closes the current record: a nested one is appended, header and contents, to the
//     record enclosing it, which becomes the current one again; an outermost one goes to the main
//     stream, or, with no main stream, fails with E_POINTER and stays open. An idle current frame
//     with an enclosing record is dropped and the enclosing one comes back; with none, nothing
//     happens;
//   - initWrite drops the current record and starts an empty output; the enclosing open records
//     stay open, and an endRecord brings them back in turn; close leaves no main stream.
// A header is written from the rules: compact for record types up to 1023, extended above; the
// smallest length field that holds the length; a schema field unless the schema is 1360.
//
// What is checked, whatever the script:
//   - no crash, leak or undefined behaviour (the sanitizers);
//   - every call answers what the model has;
//   - after every getWriteBuf the bytes are exactly the model's, and they parse back: a second
//     object walks them with loadHeader, record by record, each header complete and as the model
//     wrote it, the lengths adding up to exactly the size; and readHeader at each nested record's
//     place finds the nested header the model put there.
// Depth and the bytes held are capped so that a run stays fast.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_model.h"
#include "serializer/csstslv.h"

namespace {

constexpr std::size_t kLargestScript = 512;
constexpr BYTE kOperations = 32;
constexpr std::size_t kDeepest = 48;            // enclosing open records at most
constexpr std::size_t kLargestHeld = 1u << 18;  // bytes in all records and the output together
constexpr std::uint16_t kDefaultSchema = 1360;

using Bytes = std::vector<BYTE>;

void appendBigEndian(Bytes& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

struct HeaderFields {
  std::uint16_t recordType;
  std::uint16_t schema;
  std::uint32_t length;
  std::uint32_t headerLength;
};

// A record's header, from the rules: the flag byte's length code (00 none, 01 one byte, 10 two,
// 11 four) and schema bit (set: a schema field follows the type word); a compact type word for
// types up to 1023, or the extension word xx00 with 0x4 in the flag byte's low nibble and then the
// whole type.
Bytes encodeHeader(std::uint16_t recordType, std::uint16_t schema, std::uint32_t length) {
  const int lengthCode = length == 0 ? 0 : length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : 3;
  static constexpr int kLengthBytes[4] = {0, 1, 2, 4};
  const bool hasSchema = schema != kDefaultSchema;
  const auto flags = static_cast<BYTE>((lengthCode << 6) | (hasSchema ? 0x20 : 0));
  Bytes header;
  if (recordType <= 1023) {
    appendBigEndian(header, (std::uint32_t{flags} << 8) | recordType, 2);
  } else {
    header.push_back(static_cast<BYTE>(flags | 0x04));
    header.push_back(0x00);
    appendBigEndian(header, recordType, 2);
  }
  if (hasSchema) appendBigEndian(header, schema, 2);
  appendBigEndian(header, length, kLengthBytes[lengthCode]);
  return header;
}

// The stored bytes of the value kinds. 8/16: 0..127 in one byte, up to 32767 in two with the top
// bit of the first set; 16/32: the same with 16-bit units up to 2^31-1; a negative argument is 0.
Bytes form8_16(std::int16_t argument) {
  const std::uint32_t v = argument < 0 ? 0 : static_cast<std::uint32_t>(argument);
  Bytes out;
  if (v <= 0x7F) {
    out.push_back(static_cast<BYTE>(v));
  } else {
    appendBigEndian(out, v | 0x8000u, 2);
  }
  return out;
}

Bytes form16_32(std::int32_t argument) {
  const std::uint32_t v = argument < 0 ? 0 : static_cast<std::uint32_t>(argument);
  Bytes out;
  if (v <= 0x7FFF) {
    appendBigEndian(out, v, 2);
  } else {
    appendBigEndian(out, v | 0x80000000u, 4);
  }
  return out;
}

// A DATE's stored day number and seconds: the platform splits it (its conversion is compared with
// oleaut32 under Wine by the tests); a DATE it refuses is stored as a SYSTEMTIME of zeros makes it,
// day number 1721024 and time 0.
struct StoredDate {
  std::int32_t dayNumber;
  std::int32_t seconds;
};

StoredDate storedDate(DATE date) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(date, &st)) return StoredDate{1721024, 0};
  return StoredDate{tslv::fuzz::dayNumberOfDate({st.wYear, st.wMonth, st.wDay}),
                    (st.wHour * 60 + st.wMinute) * 60 + st.wSecond};
}

// A nested record's header, at offset in the contents of the record or output holding it.
struct NestedNote {
  std::size_t offset;
  HeaderFields fields;
};

struct Frame {
  std::uint16_t recordType = 0;
  std::uint16_t schema = 0;
  bool open = false;
  Bytes contents;
  std::vector<NestedNote> nested;  // the nested records among the contents, at any depth
};

class Run final : public tslv::fuzz::RunDescription {
 public:
  Run(const std::uint8_t* input, std::size_t size)
      : script_(input + (size != 0 ? 1 : 0)), end_(input + size), described_("fuzz_writer", *this) {
    startsWithInitWrite_ = size != 0 && (input[0] & 1) != 0;
  }
  ~Run() {
    if (object_ != nullptr) object_->Release();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void execute();
  void describe(std::FILE* out) const override;

 private:
  BYTE argument() { return script_ < end_ ? *script_++ : 0; }
  std::uint64_t bigEndianArgument(int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | argument();
    return v;
  }
  std::uint16_t value16(const std::uint16_t* specials, std::size_t count);
  std::uint32_t value32();
  double doubleArgument();
  DATE dateArgument();
  std::size_t held() const;

  void step(BYTE op);
  void expectResult(const char* name, HRESULT hr, HRESULT expected);
  void append(const char* name, HRESULT hr, const Bytes& stored);

  void startRecordOp();
  void endRecordOp();
  void initWriteOp();
  void closeOp();
  void getWriteBufOp();
  void saveBlockOp();
  void saveBstrOp();
  void saveDateOp(int parts);
  void checkParsesBack(const Bytes& bytes);

  ISTSLV3* object_ = nullptr;
  const std::uint8_t* script_;
  const std::uint8_t* end_;
  bool startsWithInitWrite_ = false;

  // The model.
  bool hasMainStream_ = false;
  Frame current_;
  std::vector<Frame> enclosing_;  // outermost first
  Bytes output_;
  std::vector<HeaderFields> emitted_;      // the outermost records in the output
  std::vector<NestedNote> emittedNested_;  // and the nested ones, at their offsets in it

  // What ran, for the report of a failure.
  std::size_t opIndex_ = 0;
  std::string trail_;
  tslv::fuzz::DescribedRun described_;
};

void Run::describe(std::FILE* out) const {
  std::fprintf(out, "  operation %zu, %zu enclosing open records, current record %s, %zu output bytes%s\n", opIndex_,
               enclosing_.size(), current_.open ? "open" : "idle", output_.size(),
               hasMainStream_ ? "" : ", no main stream");
  std::fprintf(out, "  operations: %s\n", trail_.c_str());
}

// A 16-bit argument: a lead byte 80 + i picks boundary i, a lower one has two bytes of the input follow.
std::uint16_t Run::value16(const std::uint16_t* specials, std::size_t count) {
  const BYTE choice = argument();
  if (choice >= 0x80) return specials[(choice - 0x80) % count];
  return static_cast<std::uint16_t>(bigEndianArgument(2));
}

// A 32-bit argument: a lead byte C0 + i picks boundary i of the value layouts, a lower one has four
// bytes of the input follow.
std::uint32_t Run::value32() {
  static constexpr std::uint32_t kSpecials[] = {0,          1,          0x7F,       0x80,      0xFF,       0x100,
                                                0x7FFF,     0x8000,     0xFFFF,     0x10000,   0x7FFFFFFF, 0x80000000,
                                                0xFFFFFFFF, 0xFFFFFF80, 0xFFFF8000, 0xFFFF7FFF};
  const BYTE choice = argument();
  if (choice >= 0xC0) return kSpecials[(choice - 0xC0) % std::size(kSpecials)];
  return static_cast<std::uint32_t>(bigEndianArgument(4));
}

double Run::doubleArgument() {
  const std::uint64_t bits = bigEndianArgument(8);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A DATE, by a lead byte % 4: 0 any 8 bytes; 1 a day within the range the platform splits (3 bytes)
// and a time (3 bytes); 2 such a day alone; 3 the edge the next byte picks.
DATE Run::dateArgument() {
  static const DATE kSpecials[] = {0.0,
                                   -1.5,
                                   -0.5,
                                   0.99999999,
                                   2958465.999995,
                                   2958465.0,
                                   2958466.0,
                                   -657434.0,
                                   -657435.0,
                                   -115863.0,  // 1582-10-10
                                   -115860.0,  // 1582-10-13
                                   36526.5,
                                   1e10,
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity()};
  const BYTE choice = argument();
  switch (choice % 4) {
    case 0:
      return doubleArgument();
    case 1:
    case 2: {
      const auto days = static_cast<std::int64_t>(bigEndianArgument(3) * 4 % 3615900) - 657434;
      const double fraction = choice % 4 == 2 ? 0.0 : static_cast<double>(bigEndianArgument(3) % 86400) / 86400.0;
      return static_cast<double>(days) + (days < 0 ? -fraction : fraction);
    }
    default:
      return kSpecials[argument() % std::size(kSpecials)];
  }
}

std::size_t Run::held() const {
  std::size_t bytes = output_.size() + current_.contents.size();
  for (const Frame& frame : enclosing_) bytes += frame.contents.size();
  return bytes;
}

void Run::expectResult(const char* name, HRESULT hr, HRESULT expected) {
  CHECK(hr == expected, "%s answered 0x%08X, the model 0x%08X", name, static_cast<unsigned>(hr),
        static_cast<unsigned>(expected));
}

// A save that succeeds and appends its stored bytes to the current record, open or idle.
void Run::append(const char* name, HRESULT hr, const Bytes& stored) {
  expectResult(name, hr, S_OK);
  current_.contents.insert(current_.contents.end(), stored.begin(), stored.end());
}

void Run::startRecordOp() {
  static constexpr std::uint16_t kTypes[] = {0, 1, 5, 0x3FF, 0x400, 0x401, 0xFFF, 0x1000, 0x1234, 0xFFFF};
  static constexpr std::uint16_t kSchemas[] = {kDefaultSchema, kDefaultSchema, kDefaultSchema, 0, 1359, 1361, 0xFFFF};
  const std::uint16_t recordType = value16(kTypes, std::size(kTypes));
  const std::uint16_t schema = value16(kSchemas, std::size(kSchemas));
  if (current_.open && enclosing_.size() >= kDeepest) return;  // deep enough
  expectResult("startRecord", object_->startRecord(recordType, schema), S_OK);
  if (current_.open) enclosing_.push_back(std::move(current_));
  current_ = Frame{recordType, schema, true, {}, {}};
}

void Run::endRecordOp() {
  const HRESULT hr = object_->endRecord();
  if (enclosing_.empty()) {
    if (!current_.open) return expectResult("endRecord with nothing open", hr, S_OK);
    if (!hasMainStream_) return expectResult("endRecord of an outermost record with no main stream", hr, E_POINTER);
    expectResult("endRecord of an outermost record", hr, S_OK);
    const Bytes header =
        encodeHeader(current_.recordType, current_.schema, static_cast<std::uint32_t>(current_.contents.size()));
    const std::size_t at = output_.size() + header.size();
    emitted_.push_back(HeaderFields{current_.recordType, current_.schema,
                                    static_cast<std::uint32_t>(current_.contents.size()),
                                    static_cast<std::uint32_t>(header.size())});
    for (const NestedNote& note : current_.nested) emittedNested_.push_back({at + note.offset, note.fields});
    output_.insert(output_.end(), header.begin(), header.end());
    output_.insert(output_.end(), current_.contents.begin(), current_.contents.end());
    current_ = Frame{};
    return;
  }
  expectResult("endRecord of a nested record", hr, S_OK);
  Frame& parent = enclosing_.back();
  if (current_.open) {
    const Bytes header =
        encodeHeader(current_.recordType, current_.schema, static_cast<std::uint32_t>(current_.contents.size()));
    const std::size_t at = parent.contents.size();
    parent.nested.push_back(
        {at, HeaderFields{current_.recordType, current_.schema, static_cast<std::uint32_t>(current_.contents.size()),
                          static_cast<std::uint32_t>(header.size())}});
    for (const NestedNote& note : current_.nested)
      parent.nested.push_back({at + header.size() + note.offset, note.fields});
    parent.contents.insert(parent.contents.end(), header.begin(), header.end());
    parent.contents.insert(parent.contents.end(), current_.contents.begin(), current_.contents.end());
  }
  current_ = std::move(parent);
  enclosing_.pop_back();
}

void Run::initWriteOp() {
  expectResult("initWrite", object_->initWrite(), S_OK);
  hasMainStream_ = true;
  output_.clear();
  emitted_.clear();
  emittedNested_.clear();
  current_ = Frame{};
}

void Run::closeOp() {
  expectResult("close", object_->close(), S_OK);
  hasMainStream_ = false;
  output_.clear();
  emitted_.clear();
  emittedNested_.clear();
}

void Run::getWriteBufOp() {
  BYTE* buffer = nullptr;
  ULONG size = 0xDEADu;
  const HRESULT hr = object_->getWriteBuf(&buffer, &size);
  const Bytes got(buffer, buffer + (SUCCEEDED(hr) && buffer != nullptr ? size : 0));
  CoTaskMemFree(buffer);
  if (!hasMainStream_) {
    CHECK(hr == E_UNEXPECTED && size == 0, "getWriteBuf with no main stream answered 0x%08X, %u bytes",
          static_cast<unsigned>(hr), size);
    return;
  }
  expectResult("getWriteBuf", hr, S_OK);
  if (got != output_) {
    const auto diff = std::mismatch(got.begin(), got.end(), output_.begin(), output_.end());
    const std::size_t at = static_cast<std::size_t>(diff.first - got.begin());
    std::string shown;
    for (std::size_t i = at; i < std::min(at + 12, std::max(got.size(), output_.size())); ++i) {
      char cell[8];
      std::snprintf(cell, sizeof cell, " %02X/", i < got.size() ? got[i] : 0);
      shown += i < got.size() ? cell : " --/";
      std::snprintf(cell, sizeof cell, "%02X", i < output_.size() ? output_[i] : 0);
      shown += i < output_.size() ? cell : "--";
    }
    tslv::fuzz::checkFailed(__FILE__, __LINE__, "got == output_",
                            "getWriteBuf gave %zu bytes, the model %zu; first difference at %zu (got/model from "
                            "there:%s)",
                            got.size(), output_.size(), at, shown.c_str());
  }
  checkParsesBack(got);
}

void Run::checkParsesBack(const Bytes& bytes) {
  ISTSLV3* reader = nullptr;
  CHECK(tslv::createSerializer(&reader) == S_OK);
  Bytes copy = bytes;
  copy.push_back(0);  // never a null pointer, even for no bytes
  CHECK(reader->initRead(copy.data(), static_cast<ULONG>(bytes.size())) == S_OK);
  std::uint64_t at = 0;
  std::size_t index = 0;
  for (;;) {
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL isEnd = 0x5A5A;
    CHECK(reader->loadHeader(&hdr, &isEnd) == S_OK && (isEnd == 0 || isEnd == -1));
    if (isEnd != 0) {
      CHECK(at == bytes.size(), "the walk over the output ended at %" PRIu64 " of %zu bytes", at, bytes.size());
      break;
    }
    CHECK(index < emitted_.size(), "the output holds more than the %zu records the model wrote", emitted_.size());
    const HeaderFields& want = emitted_[index];
    CHECK(hdr.recordType == want.recordType && hdr.schema == want.schema && hdr.byteValueLength == want.length &&
              hdr.headerLength == want.headerLength,
          "record %zu at %" PRIu64 " read back as {%u, %u, %u, %u}, the model wrote {%u, %u, %u, %u}", index, at,
          hdr.recordType, hdr.schema, hdr.byteValueLength, hdr.headerLength, want.recordType, want.schema, want.length,
          want.headerLength);
    at += std::uint64_t{hdr.headerLength} + hdr.byteValueLength;
    CHECK(at <= bytes.size(), "record %zu runs to %" PRIu64 ", past the %zu bytes", index, at, bytes.size());
    ++index;
  }
  CHECK(index == emitted_.size(), "the output holds %zu records, the model wrote %zu", index, emitted_.size());
  for (const NestedNote& note : emittedNested_) {
    CHECK(reader->reset() == S_OK && reader->seek(static_cast<LONG>(note.offset)) == S_OK);
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL isEnd = 0x5A5A;
    CHECK(reader->readHeader(&hdr, &isEnd) == S_OK && isEnd == 0, "no whole nested header at %zu", note.offset);
    const HeaderFields& want = note.fields;
    CHECK(hdr.recordType == want.recordType && hdr.schema == want.schema && hdr.byteValueLength == want.length &&
              hdr.headerLength == want.headerLength,
          "the nested record at %zu read back as {%u, %u, %u, %u}, the model wrote {%u, %u, %u, %u}", note.offset,
          hdr.recordType, hdr.schema, hdr.byteValueLength, hdr.headerLength, want.recordType, want.schema, want.length,
          want.headerLength);
  }
  reader->Release();
}

void Run::saveBlockOp() {
  // A lead byte below F0: that many bytes of the input follow; F0 + i: a block of size i of the table,
  // its bytes made from the next byte; FF: a null pointer and a length byte, refused with nothing
  // appended.
  static constexpr std::size_t kSizes[] = {255, 256, 257, 300, 1000, 4096, 65535, 65536, 70000, 0, 1, 2, 3, 10, 100};
  const BYTE choice = argument();
  if (choice == 0xFF) return expectResult("saveBlock(null)", object_->saveBlock(nullptr, argument()), E_POINTER);
  Bytes block;
  if (choice < 0xF0) {
    block.resize(choice);
    for (BYTE& b : block) b = argument();
  } else {
    const BYTE seed = argument();
    block.resize(kSizes[(choice - 0xF0) % std::size(kSizes)]);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(i * 31 + seed);
  }
  if (held() + block.size() > kLargestHeld) block.resize(kLargestHeld > held() ? kLargestHeld - held() : 0);
  BYTE none = 0;
  append("saveBlock", object_->saveBlock(block.empty() ? &none : block.data(), static_cast<ULONG>(block.size())),
         block);
}

// A BSTR of up to 63 units (a count byte, % 64; FF: a null BSTR), each unit a byte below 80 (ASCII and
// 0), 80 + i for unit i of the table (the boundaries of the UTF-8 lengths, surrogates), or a byte of
// 90 and above and one more, big-endian (surrogates among them, alone or in pairs).
void Run::saveBstrOp() {
  static constexpr char16_t kUnits[16] = {0x0000, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800, 0xDBFF,
                                          0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFE, 0xFFFF, 0x00E9, 0x20AC};
  const BYTE choice = argument();
  std::u16string units;
  BSTR text = nullptr;
  if (choice != 0xFF) {
    units.resize(choice % 64);
    for (char16_t& unit : units) {
      const BYTE first = argument();
      unit = first < 0x80   ? first
             : first < 0x90 ? kUnits[first - 0x80]
                            : static_cast<char16_t>((first << 8) | argument());
    }
    text = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(units.data()), static_cast<UINT>(units.size()));
    CHECK(text != nullptr);
  }
  const HRESULT hr = object_->saveBSTR(text);
  SysFreeString(text);
  append("saveBSTR", hr, tslv::fuzz::storedText(units.data(), units.size()));
}

void Run::saveDateOp(int parts) {
  const DATE date = dateArgument();
  const StoredDate stored = storedDate(date);
  // In the Gregorian years a whole DATE d is day number d + 2415018 at time 0: the platform's split
  // and the model's day count must agree there.
  if (date == std::floor(date) && date >= tslv::fuzz::kFirstGregorianDayNumber - tslv::fuzz::kDateZeroDayNumber &&
      date <= tslv::fuzz::kLastDateDayNumber - tslv::fuzz::kDateZeroDayNumber) {
    CHECK(stored.dayNumber == static_cast<std::int32_t>(date) + tslv::fuzz::kDateZeroDayNumber && stored.seconds == 0,
          "the model makes day number %d, time %d of DATE %.17g", stored.dayNumber, stored.seconds, date);
  }
  Bytes bytes;
  HRESULT hr = S_OK;
  if (parts == 1) {
    hr = object_->saveDate(date);
    appendBigEndian(bytes, static_cast<std::uint32_t>(stored.dayNumber), 4);
  } else if (parts == 2) {
    hr = object_->saveTime(date);
    appendBigEndian(bytes, static_cast<std::uint32_t>(stored.seconds), 4);
  } else {
    hr = object_->saveDateTime(date);
    appendBigEndian(bytes, static_cast<std::uint32_t>(stored.dayNumber), 4);
    appendBigEndian(bytes, static_cast<std::uint32_t>(stored.seconds), 4);
  }
  append(parts == 1 ? "saveDate" : parts == 2 ? "saveTime" : "saveDateTime", hr, bytes);
}

void Run::step(BYTE op) {
  static constexpr const char* kNames[kOperations] = {
      "startRecord",   "startRecord",  "startRecord",  "endRecord",  "endRecord", "endRecord", "initWrite",
      "getWriteBuf",   "close",        "saveByte",     "saveChar",   "saveSChar", "saveShort", "saveUShort",
      "saveLong",      "saveULong",    "saveDouble",   "save16_8",   "save32_16", "saveEnum",  "saveTwip",
      "saveTwipPoint", "saveTwipSize", "saveTwipRect", "saveBlock",  "saveBlock", "saveBSTR",  "saveBSTR",
      "saveDate",      "saveTime",     "saveDateTime", "getWriteBuf"};
  op %= kOperations;
  if (!trail_.empty()) trail_ += ", ";
  trail_ += kNames[op];
  Bytes stored;
  switch (op) {
    case 0:
    case 1:
    case 2:
      startRecordOp();
      break;
    case 3:
    case 4:
    case 5:
      endRecordOp();
      break;
    case 6:
      initWriteOp();
      break;
    case 7:
    case 31:
      getWriteBufOp();
      break;
    case 8:
      closeOp();
      break;
    case 9: {
      const auto v = static_cast<BYTE>(value32());
      append("saveByte", object_->saveByte(v), {v});
      break;
    }
    case 10: {
      const auto v = static_cast<BYTE>(value32());
      append("saveChar", object_->saveChar(v), {v});
      break;
    }
    case 11: {
      const auto v = static_cast<BYTE>(value32());
      append("saveSChar", object_->saveSChar(static_cast<signed char>(v)), {v});
      break;
    }
    case 12: {
      const auto v = static_cast<std::uint16_t>(value32());
      appendBigEndian(stored, v, 2);
      append("saveShort", object_->saveShort(static_cast<short>(v)), stored);
      break;
    }
    case 13: {
      const auto v = static_cast<std::uint16_t>(value32());
      appendBigEndian(stored, v, 2);
      append("saveUShort", object_->saveUShort(v), stored);
      break;
    }
    case 14: {
      const std::uint32_t v = value32();
      appendBigEndian(stored, v, 4);
      append("saveLong", object_->saveLong(static_cast<LONG>(v)), stored);
      break;
    }
    case 15: {
      const std::uint32_t v = value32();
      appendBigEndian(stored, v, 4);
      append("saveULong", object_->saveULong(v), stored);
      break;
    }
    case 16: {
      const double v = doubleArgument();
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      appendBigEndian(stored, bits, 8);
      append("saveDouble", object_->saveDouble(v), stored);
      break;
    }
    case 17: {
      const auto v = static_cast<std::int16_t>(value32());
      append("save16_8", object_->save16_8(v), form8_16(v));
      break;
    }
    case 18: {
      const auto v = static_cast<std::int32_t>(value32());
      append("save32_16", object_->save32_16(v), form16_32(v));
      break;
    }
    case 19: {
      // An enumeration keeps the low 16 bits of its argument as a signed number, in the 8/16 form.
      const auto v = static_cast<std::int32_t>(value32());
      append("saveEnum", object_->saveEnum(v), form8_16(static_cast<std::int16_t>(v & 0xFFFF)));
      break;
    }
    case 20: {
      const auto v = static_cast<std::int32_t>(value32());
      append("saveTwip", object_->saveTwip(v), form16_32(v));
      break;
    }
    case 21:
    case 22: {
      const auto x = static_cast<std::int32_t>(value32());
      const auto y = static_cast<std::int32_t>(value32());
      stored = form16_32(x);
      const Bytes second = form16_32(y);
      stored.insert(stored.end(), second.begin(), second.end());
      append(kNames[op], op == 21 ? object_->saveTwipPoint(x, y) : object_->saveTwipSize(x, y), stored);
      break;
    }
    case 23: {
      // Stored left, top, right, bottom, whatever the order of the arguments.
      const auto top = static_cast<std::int32_t>(value32());
      const auto bottom = static_cast<std::int32_t>(value32());
      const auto left = static_cast<std::int32_t>(value32());
      const auto right = static_cast<std::int32_t>(value32());
      for (std::int32_t member : {left, top, right, bottom}) {
        const Bytes one = form16_32(member);
        stored.insert(stored.end(), one.begin(), one.end());
      }
      append("saveTwipRect", object_->saveTwipRect(top, bottom, left, right), stored);
      break;
    }
    case 24:
    case 25:
      saveBlockOp();
      break;
    case 26:
    case 27:
      saveBstrOp();
      break;
    case 28:
      saveDateOp(1);
      break;
    case 29:
      saveDateOp(2);
      break;
    case 30:
      saveDateOp(3);
      break;
  }
}

void Run::execute() {
  CHECK(tslv::createSerializer(&object_) == S_OK);
  if (startsWithInitWrite_) initWriteOp();
  for (opIndex_ = 0; opIndex_ < kLargestScript && script_ < end_; ++opIndex_) step(*script_++);
  trail_ += trail_.empty() ? "(the final getWriteBuf)" : ", (the final getWriteBuf)";
  getWriteBufOp();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run run(data, size);
  run.execute();
  return 0;
}
