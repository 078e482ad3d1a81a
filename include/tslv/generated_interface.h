// SPDX-License-Identifier: MIT
// The serializer object behind the reader and writer shape of tslv/codec.h, so that the code
// `tslv gen cpp` writes decodes and encodes through the object's interface with the very decoders
// and encoders it runs on the native codec: load(ISTSLV3*, T&) and save(ISTSLV3*, const T&).
//
// What goes through the object differs from the codec in three places, each for the same bytes:
//   - dates and times are loaded and saved as the 4-byte day number and second count (loadLong,
//     saveLong, loadULong, saveULong): the DATE conversions refuse days outside the years 100 to
//     9999 and round, so they would not give the stored value back;
//   - a string is saved as its bytes and a 0 byte (saveBlock, saveByte), which is the legacy layout
//     saveBSTR writes, also for bytes that are not UTF-8; it is loaded with loadBSTR, in either
//     layout, and its UTF-16 turned back into UTF-8 (lone surrogates in their three-byte form), so
//     bytes that are not UTF-8 come back as the object decodes them, not as stored;
//   - where the codec checks each value against what is left of its record, the object reads on
//     into what follows (see docs/api.md, Traps); the reader asks UnreadBytesForCurRec where the
//     schema needs to know what is left, and at each record's end, so a record that ran over its
//     end is reported, not taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"
#include "generated.h"
#include "tslv.h"

namespace tslv::gen {

namespace detail {

// UTF-16 units as UTF-8; a surrogate without its partner in its three-byte form.
inline void appendUtf8(std::string& out, const char16_t* units, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

}  // namespace detail

// Reads records through the object, which must already hold the input (initRead, initRead2, init).
// The reader made from the object stands for the stream; contents() hands out one for a record's
// contents, which reads through the same object and must be used up before its parent goes on.
// Failures are sticky, as the codec's: hr() is the first failed call's result, error() the first
// mismatch.
class InterfaceReader {
 public:
  explicit InterfaceReader(ISTSLV3* object) noexcept : state_(&own_), depth_(0) { own_.object = object; }
  InterfaceReader(const InterfaceReader&) = delete;
  InterfaceReader& operator=(const InterfaceReader&) = delete;

  bool ok() const noexcept { return state_->hr == S_OK && state_->error == codec::Error::none; }
  codec::Error error() const noexcept { return state_->error; }
  HRESULT hr() const noexcept { return state_->hr; }
  // S_OK, the first failed call's result, or E_FAIL for bytes that do not match.
  HRESULT result() const noexcept { return FAILED(state_->hr) ? state_->hr : ok() ? S_OK : E_FAIL; }
  void fail(codec::Error e) noexcept {
    if (state_->error == codec::Error::none) state_->error = e == codec::Error::none ? codec::Error::cut : e;
  }

  // The object tells no offsets: decode errors through it have DecodeError::kUnknown ones.
  std::size_t position() const noexcept { return DecodeError::kUnknown; }
  // The object reads either string layout by the header it read last; the report cannot tell them.
  bool stringMode() const noexcept { return false; }
  // What is left of this record's contents (0 for the reader of the stream).
  std::size_t remaining() noexcept {
    if (depth_ == 0 || !ok()) return 0;
    const std::uint32_t left = unread() - endMark_;
    if (left > length_) {  // the loads went past the record's end
      fail(codec::Error::cut);
      return 0;
    }
    return left;
  }
  bool atEnd() noexcept { return remaining() == 0; }

  // The next header: loadHeader for the stream, readHeader inside a record. False at the end.
  bool readHeader(codec::Header& header) noexcept {
    if (!ok()) return false;
    if (depth_ != 0 && remaining() == 0) return false;
    TSLVHeaderDataTag read{};
    VARIANT_BOOL end = 0;
    if (!call(depth_ == 0 ? state_->object->loadHeader(&read, &end) : state_->object->readHeader(&read, &end)))
      return false;
    if (end != 0) {
      if (depth_ != 0 || read.recordType != 0 || read.schema != 0 || read.byteValueLength != 0) fail(codec::Error::cut);
      return false;
    }
    header = codec::Header{read.recordType, read.schema, read.byteValueLength, read.headerLength, false};
    return true;
  }

  InterfaceReader contents(const codec::Header& header) noexcept {
    if (depth_ != 0 && header.contentLength > remaining()) fail(codec::Error::badLength);
    return InterfaceReader(state_, depth_ + 1, unread() - header.contentLength, header.contentLength);
  }

  std::uint8_t readByte() noexcept { return load<BYTE>(&ISTSLV3::loadByte); }
  std::int8_t readSignedChar() noexcept { return load<signed char>(&ISTSLV3::loadSChar); }
  std::int16_t readShort() noexcept { return load<short>(&ISTSLV3::loadShort); }
  std::uint16_t readUnsignedShort() noexcept { return load<unsigned short>(&ISTSLV3::loadUShort); }
  std::int32_t readLong() noexcept { return static_cast<std::int32_t>(load<LONG>(&ISTSLV3::loadLong)); }
  std::uint32_t readUnsignedLong() noexcept { return static_cast<std::uint32_t>(load<ULONG>(&ISTSLV3::loadULong)); }
  double readDouble() noexcept { return load<double>(&ISTSLV3::loadDouble); }
  std::uint16_t read8_16() noexcept { return load<unsigned short>(&ISTSLV3::load8_16); }
  std::uint32_t read16_32() noexcept { return static_cast<std::uint32_t>(load<ULONG>(&ISTSLV3::load16_32)); }
  std::int32_t readDate() noexcept { return readLong(); }
  std::uint32_t readTime() noexcept { return readUnsignedLong(); }
  std::string readString() {
    std::string text;
    if (!ok()) return text;
    BSTR value = nullptr;
    VARIANT_BOOL end = 0;
    if (call(state_->object->loadBSTR(&value, &end)) && value != nullptr) {
      detail::appendUtf8(text, reinterpret_cast<const char16_t*>(value), SysStringLen(value));
    }
    SysFreeString(value);
    if (end != 0) fail(codec::Error::cut);
    return text;
  }
  // count bytes into bytes; false when fewer are left in the record.
  bool readBytes(std::size_t count, std::vector<std::uint8_t>& bytes) {
    if (count > remaining()) fail(codec::Error::cut);
    if (!ok()) return false;
    bytes.resize(count);
    if (count == 0) return true;
    VARIANT_BOOL end = 0;
    if (!call(state_->object->loadBlock(bytes.data(), static_cast<ULONG>(count), &end))) return false;
    if (end != 0) fail(codec::Error::cut);
    return ok();
  }

 private:
  struct State {
    ISTSLV3* object = nullptr;
    HRESULT hr = S_OK;
    codec::Error error = codec::Error::none;
  };

  InterfaceReader(State* state, int depth, std::uint32_t endMark, std::uint32_t length) noexcept
      : state_(state), depth_(depth), endMark_(endMark), length_(length) {}

  bool call(HRESULT hr) noexcept {
    if (FAILED(hr) && state_->hr == S_OK) state_->hr = hr;
    return SUCCEEDED(hr);
  }

  std::uint32_t unread() noexcept {
    ULONG value = 0;
    call(state_->object->get_UnreadBytesForCurRec(&value));
    return static_cast<std::uint32_t>(value);
  }

  template <class T>
  T load(HRESULT (STDMETHODCALLTYPE ISTSLV3::*method)(T*, VARIANT_BOOL*)) noexcept {
    T value{};
    if (!ok()) return value;
    VARIANT_BOOL end = 0;
    if (!call((state_->object->*method)(&value, &end))) return T{};
    if (end != 0) fail(codec::Error::cut);
    return value;
  }

  State own_;
  State* state_;
  int depth_;
  std::uint32_t endMark_ = 0;  // the unread count at this record's end
  std::uint32_t length_ = 0;
};

// Writes records through the object (after initWrite or init), with the names of codec::Writer.
class InterfaceWriter {
 public:
  explicit InterfaceWriter(ISTSLV3* object) noexcept : object_(object) {}
  // S_OK, or the first failed call's result.
  HRESULT hr() const noexcept { return hr_; }

  void startRecord(std::uint16_t recordType, std::uint16_t schema = 1360) noexcept {
    call(object_->startRecord(recordType, schema));
  }
  void endRecord() noexcept { call(object_->endRecord()); }
  void writeByte(std::uint8_t value) noexcept { call(object_->saveByte(value)); }
  void writeSignedChar(std::int8_t value) noexcept { call(object_->saveSChar(value)); }
  void writeShort(std::int16_t value) noexcept { call(object_->saveShort(value)); }
  void writeUnsignedShort(std::uint16_t value) noexcept { call(object_->saveUShort(value)); }
  void writeLong(std::int32_t value) noexcept { call(object_->saveLong(value)); }
  void writeUnsignedLong(std::uint32_t value) noexcept { call(object_->saveULong(value)); }
  void writeDouble(double value) noexcept { call(object_->saveDouble(value)); }
  void write8_16(std::int16_t value) noexcept { call(object_->save16_8(value)); }
  void write16_32(std::int32_t value) noexcept { call(object_->save32_16(value)); }
  void writeDate(std::int32_t dayNumber) noexcept { writeLong(dayNumber); }
  void writeTime(std::uint32_t seconds) noexcept { writeUnsignedLong(seconds); }
  void writeString(const std::string& bytes) noexcept {
    writeBlock(bytes.data(), bytes.size());
    writeByte(0);
  }
  void writeBlock(const void* bytes, std::size_t count) noexcept {
    if (count == 0) return;
    if (count > 0xFFFFFFFFu) return call(E_OUTOFMEMORY);
    call(object_->saveBlock(static_cast<BYTE*>(const_cast<void*>(bytes)), static_cast<ULONG>(count)));
  }

 private:
  void call(HRESULT hr) noexcept {
    if (FAILED(hr) && hr_ == S_OK) hr_ = hr;
  }

  ISTSLV3* object_;
  HRESULT hr_ = S_OK;
};

namespace detail {

inline bool readBytes(InterfaceReader& r, std::size_t count, std::vector<std::uint8_t>& bytes) {
  return r.readBytes(count, bytes);
}

}  // namespace detail
}  // namespace tslv::gen
