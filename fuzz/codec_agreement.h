// SPDX-License-Identifier: MIT
// The native reader (tslv/codec.h) against the serializer object on the same bytes: the one check
// that the fuzz target fuzz_codec_reader and the unit tests (tests/codec_test.cpp) both run.
//
// A script of reads runs on the codec's Reader over an exact-size copy of the data and on an object
// that read the same data with initRead. While the codec reads whole values, every read must give the
// object's value and consume the object's bytes (the object's unread count, which its loads lower by
// what they take, tells its position). Where the codec fails, the object must show why:
//   cut           a fixed-width value, a form or a header: the object's isEnd is set; a length-
//                 prefixed string: its count or bytes run past the end of the data
//   noTerminator  the object's legacy string runs to the end of the data
// after which the script stops. A header read through the codec takes the place of the object's
// readHeader, whose string mode then holds for the strings after it: the codec goes on with a reader
// of the rest in that mode. The walk checks loadHeader from record to record against readHeader and
// contents().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "com/com_ptr.h"
#include "format/utf_transcoding.h"
#include "serializer/csstslv.h"
#include "tslv/codec.h"

namespace tslv::codec_check {

enum class Read : std::uint8_t {
  byte,
  signedChar,
  shortValue,
  unsignedShort,
  longValue,
  unsignedLong,
  doubleValue,
  form8_16,
  form16_32,
  date,
  string,
  block,
  header,
  kCount
};

// The text that bytes give: their lenient UTF-8 up to where the conversion stops, and with
// untilZero up to the first 0 among them too, as the object takes a string's stored bytes. The codec
// hands out a text's bytes without the 0: converted whole they must give the object's text.
inline std::u16string textOf(std::string_view bytes, bool untilZero) {
  std::u16string units(bytes.size(), u'\0');
  const auto* from = reinterpret_cast<const std::uint8_t*>(bytes.data());
  char16_t* to = units.data();
  format::convertUtf8ToUtf16(from, from + bytes.size(), to, units.data() + units.size());
  units.resize(static_cast<std::size_t>(to - units.data()));
  const std::size_t zero = units.find(u'\0');
  if (untilZero && zero != std::u16string::npos) units.resize(zero);
  return units;
}

class Agreement {
 public:
  // data: the bytes both read; stringMode: the mode the reads start in (the object is put in it by a
  // header of its own in front of the data, read before the script starts).
  Agreement(const std::uint8_t* data, std::size_t size, bool stringMode)
      : copy_(size != 0 ? new std::uint8_t[size] : nullptr), size_(size), stringMode_(stringMode) {
    if (size != 0) std::memcpy(copy_, data, size);
    prefixed_.resize(size + 2);
    prefixed_[0] = static_cast<std::uint8_t>(stringMode ? 0x10 : 0x00);
    prefixed_[1] = 0x00;
    if (size != 0) std::memcpy(prefixed_.data() + 2, data, size);
  }
  ~Agreement() { delete[] copy_; }
  Agreement(const Agreement&) = delete;
  Agreement& operator=(const Agreement&) = delete;

  // Runs the script of reads (each byte a Read, modulo kCount; a block's size the next byte's low
  // four bits), over and over, until the codec fails or has read everything. Empty when the two
  // agreed, else what differed first.
  std::string runReads(const std::vector<std::uint8_t>& script) {
    if (!attach()) return failure_;
    if (script.empty()) return failure_;
    codec::Reader reader(copy_, size_, stringMode_);
    for (std::size_t step = 0; step < 4 * size_ + 16; ++step) {
      const auto read = static_cast<Read>(script[step % script.size()] % static_cast<std::uint8_t>(Read::kCount));
      const std::size_t blockSize = script[(step + 1) % script.size()] & 0x0Fu;
      if (!readOne(reader, read, blockSize) || !reader.ok() || reader.atEnd()) break;
    }
    return failure_;
  }

  // loadHeader from record to record against the codec's readHeader and contents(). Empty when the two
  // agreed.
  std::string runWalk() {
    if (!attach()) return failure_;
    codec::Reader reader(copy_, size_, stringMode_);
    for (std::size_t records = 0; records <= size_; ++records) {
      TSLVHeaderDataTag hdr{};
      VARIANT_BOOL isEnd = 0;
      const HRESULT hr = object_->loadHeader(&hdr, &isEnd);
      codec::Header header{};
      const std::size_t before = reader.position();
      const bool got = reader.readHeader(header);
      if (!got) {
        if (reader.ok()) {
          if (hr != S_OK || isEnd == 0) return faultText("at the end of the data the object's loadHeader found more");
        } else if (hr == S_OK && isEnd == 0) {
          return faultText("a header the codec found cut, the object read whole");
        }
        return failure_;
      }
      if (hr != S_OK || isEnd != 0) return faultText("a header the codec read, the object did not");
      if (!sameHeader(hdr, header)) return faultText("loadHeader and readHeader give different headers");
      codec::Reader contents = reader.contents(header);
      if (!reader.ok()) {
        // The record runs past the end of the data: the object's next loadHeader skips beyond it.
        if (before + header.headerLength + header.contentLength <= size_) {
          return faultText("badLength for a record that fits");
        }
        return failure_;
      }
      if (contents.remaining() != header.contentLength) return faultText("contents() is not the record's contents");
    }
    return failure_;
  }

 private:
  bool attach() {
    ISTSLV3* raw = nullptr;
    if (createSerializer(&raw) != S_OK) return fault("no serializer object");
    object_ = ComPtr<ISTSLV3>::adopt(raw);
    if (object_->initRead(prefixed_.data(), static_cast<ULONG>(prefixed_.size())) != S_OK) {
      return fault("initRead failed");
    }
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL isEnd = 0;
    if (object_->loadHeader(&hdr, &isEnd) != S_OK || isEnd != 0) return fault("the mode header");
    base_ = 0;
    return true;
  }

  // The object's position in the data, from its unread count: 0 after the mode header, lowered by
  // every byte a load takes.
  std::size_t objectPosition() {
    ULONG unread = 0;
    object_->get_UnreadBytesForCurRec(&unread);
    return static_cast<std::size_t>(static_cast<ULONG>(0u - unread));
  }

  static bool sameHeader(const TSLVHeaderDataTag& hdr, const codec::Header& header) {
    return hdr.recordType == header.recordType && hdr.schema == header.schema &&
           hdr.byteValueLength == header.contentLength && hdr.headerLength == header.headerLength;
  }

  template <class T, class Load>
  bool fixed(codec::Reader& reader, T value, const char* name, Load load) {
    T expected{};
    VARIANT_BOOL isEnd = 0;
    const HRESULT hr = load(&expected, &isEnd);
    if (FAILED(hr)) return fault(std::string(name) + ": the object's load failed");
    if (!reader.ok()) {
      if (reader.error() != codec::Error::cut) return fault(std::string(name) + ": not cut");
      if (isEnd == 0) return fault(std::string(name) + ": cut for the codec, whole for the object");
      return false;
    }
    if (isEnd != 0) return fault(std::string(name) + ": whole for the codec, cut for the object");
    if (std::memcmp(&value, &expected, sizeof value) != 0) return fault(std::string(name) + ": another value");
    return samePosition(reader, name);
  }

  bool samePosition(const codec::Reader& reader, const char* name) {
    if (base_ + reader.position() != objectPosition()) return fault(std::string(name) + ": consumed other bytes");
    return true;
  }

  bool readOne(codec::Reader& reader, Read read, std::size_t blockSize) {
    ISTSLV3* o = object_.get();
    switch (read) {
      case Read::byte:
        return fixed(reader, reader.readByte(), "byte", [o](BYTE* v, VARIANT_BOOL* e) { return o->loadByte(v, e); });
      case Read::signedChar:
        return fixed(reader, reader.readSignedChar(), "signed char", [o](std::int8_t* v, VARIANT_BOOL* e) {
          return o->loadSChar(reinterpret_cast<signed char*>(v), e);
        });
      case Read::shortValue:
        return fixed(reader, reader.readShort(), "short",
                     [o](std::int16_t* v, VARIANT_BOOL* e) { return o->loadShort(v, e); });
      case Read::unsignedShort:
        return fixed(reader, reader.readUnsignedShort(), "unsigned short",
                     [o](std::uint16_t* v, VARIANT_BOOL* e) { return o->loadUShort(v, e); });
      case Read::longValue:
        return fixed(reader, reader.readLong(), "long", [o](std::int32_t* v, VARIANT_BOOL* e) {
          LONG value = 0;
          const HRESULT hr = o->loadLong(&value, e);
          *v = value;
          return hr;
        });
      case Read::unsignedLong:
        return fixed(reader, reader.readUnsignedLong(), "unsigned long", [o](std::uint32_t* v, VARIANT_BOOL* e) {
          ULONG value = 0;
          const HRESULT hr = o->loadULong(&value, e);
          *v = value;
          return hr;
        });
      case Read::doubleValue:
        // Compared bit for bit: a NaN's payload survives too.
        return fixed(reader, reader.readDouble(), "double", [o](double* v, VARIANT_BOOL* e) {
          const HRESULT hr = o->loadDouble(v, e);
          return hr == S_FALSE ? S_OK : hr;
        });
      case Read::form8_16:
        return fixed(reader, reader.read8_16(), "8/16 form",
                     [o](std::uint16_t* v, VARIANT_BOOL* e) { return o->load8_16(v, e); });
      case Read::form16_32:
        return fixed(reader, reader.read16_32(), "16/32 form", [o](std::uint32_t* v, VARIANT_BOOL* e) {
          ULONG value = 0;
          const HRESULT hr = o->load16_32(&value, e);
          *v = value;
          return hr;
        });
      case Read::date:
        // The day number as the object's loadDate takes it: its own loadLong of 4 bytes.
        return fixed(reader, reader.readDate(), "date", [o](std::int32_t* v, VARIANT_BOOL* e) {
          LONG value = 0;
          const HRESULT hr = o->loadLong(&value, e);
          *v = value;
          return hr;
        });
      case Read::string:
        return string(reader);
      case Read::block:
        return block(reader, blockSize);
      case Read::header:
        return header(reader);
      case Read::kCount:
        break;
    }
    return false;
  }

  bool string(codec::Reader& reader) {
    const std::size_t left = reader.remaining();
    const std::size_t start = reader.position();
    const std::string_view bytes = reader.readString();
    BSTR text = nullptr;
    VARIANT_BOOL isEnd = 0;
    const HRESULT hr = object_->loadBSTR(&text, &isEnd);
    const std::u16string objectText = text != nullptr
                                          ? std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text))
                                          : std::u16string();
    SysFreeString(text);
    if (!reader.ok()) {
      const std::string_view rest(reinterpret_cast<const char*>(copy_ + base_) + start, left);
      // With nothing left the object's load fails, in either layout.
      if (left == 0) return SUCCEEDED(hr) ? fault("a string the object read from nothing") : false;
      if (reader.error() == codec::Error::noTerminator) {
        if (reader.stringMode()) return fault("noTerminator in the length-prefixed layout");
        if (FAILED(hr) || objectText != textOf(rest, true))
          return fault("the object's unterminated string is not the rest");
        return false;
      }
      if (reader.error() != codec::Error::cut || !reader.stringMode()) return fault("string: an unexpected error");
      // A cut count fails the object's load; cut bytes are as many as there are.
      if (left < 4) return SUCCEEDED(hr) ? fault("a cut count the object read") : false;
      if (FAILED(hr) || objectText != textOf(rest.substr(4), true)) return fault("a cut string differs from the rest");
      return false;
    }
    if (FAILED(hr) || isEnd != 0) return fault("a string the object did not read");
    if (textOf(bytes, false) != objectText) return fault("string: another text");
    return samePosition(reader, "string");
  }

  bool block(codec::Reader& reader, std::size_t count) {
    const std::string_view bytes = reader.readBlock(count);
    std::vector<BYTE> expected(count + 1, 0xA5);
    VARIANT_BOOL isEnd = 0;
    const HRESULT hr = object_->loadBlock(expected.data(), static_cast<ULONG>(count), &isEnd);
    if (FAILED(hr)) return fault("block: the object's load failed");
    if (!reader.ok()) {
      if (reader.error() != codec::Error::cut || isEnd == 0) return fault("block: cut for the codec only");
      return false;
    }
    if (count != 0 && isEnd != 0) return fault("block: cut for the object only");
    if (bytes.size() != count || (count != 0 && std::memcmp(bytes.data(), expected.data(), count) != 0)) {
      return fault("block: other bytes");
    }
    return samePosition(reader, "block");
  }

  bool header(codec::Reader& reader) {
    const std::size_t start = reader.position();
    codec::Header header{};
    const bool got = reader.readHeader(header);
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL isEnd = 0;
    if (FAILED(object_->readHeader(&hdr, &isEnd))) return fault("header: the object's readHeader failed");
    if (!got) {
      if (reader.ok()) return isEnd != 0 ? false : fault("header: the object read one after the end");
      if (reader.error() != codec::Error::cut || isEnd == 0) return fault("header: cut for the codec only");
      return false;
    }
    if (isEnd != 0) return fault("header: cut for the object only");
    if (!sameHeader(hdr, header)) return fault("header: another header");
    if (!samePosition(reader, "header")) return false;
    // The object reads on in the header's string mode; so does the codec, from a reader of the rest.
    base_ += start + header.headerLength;
    reader = codec::Reader(copy_ + base_, size_ - base_, header.stringMode);
    return true;
  }

  bool fault(const std::string& what) {
    if (failure_.empty()) failure_ = what;
    return false;
  }
  std::string faultText(const std::string& what) {
    fault(what);
    return failure_;
  }

  std::uint8_t* copy_;  // exactly the data's bytes, so that a read outside them is caught
  std::size_t size_;
  bool stringMode_;
  std::vector<std::uint8_t> prefixed_;  // the mode header, then the data, as the object reads them
  std::size_t base_ = 0;                // where the codec's current reader starts in the data
  std::string failure_;
  ComPtr<ISTSLV3> object_;
};

}  // namespace tslv::codec_check
