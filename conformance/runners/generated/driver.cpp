// SPDX-License-Identifier: MIT
// The generic driver of the generated-code runner (generated_runner.py), compiled once per schema
// against its header (GENERATED_HEADER, namespace vectors). Each line of standard input is
//   INDEX CANONICAL HEX
// and each line of output one JSON object {"index": INDEX, "report": {...}, "roundtrip": BOOL}: every
// outermost record decoded with the generated decode into AnyRecord and reported through
// forEachValue, in the form of conformance/README.md. Where the bytes do not match, the report is
// the decode's own error: the record it belongs to gets the mismatch (its offset and reason) and the
// rest of its bytes, and nothing is read after it, since decode stops there. A cut record is
// decoded from what is there. With CANONICAL 1, roundtrip says whether encode gives the same bytes.
//
// The values come from the structs; only what a struct does not hold is read from the bytes beside
// them: where a nested record's header starts, its length and string mode, a length-prefixed
// string's count and bytes. Strings give their bytes as "textBytes", which the runner turns into
// the text a reader takes.
#include GENERATED_HEADER

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tests/test_bytes.h"

namespace {

std::string hexOf(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};
template <class T>
struct IsBox : std::false_type {};
template <class T>
struct IsBox<tslv::gen::Box<T>> : std::true_type {};

// One report: the stream, the decode's error, and whether reading has reached it.
class Report {
 public:
  Report(const std::vector<std::uint8_t>& bytes, const tslv::gen::DecodeError* error) : bytes_(bytes), error_(error) {}

  // The record whose header starts at offset at, held in value (a struct or a RawRecord); end is
  // where the bytes end for it (the stream's end, or the enclosing record's).
  template <class T>
  void record(std::ostream& out, std::size_t at, std::size_t end, const T& value, bool cut) {
    tslv::codec::Reader whole(bytes_.data() + at, end - at);
    tslv::codec::Header h{};
    whole.readHeader(h);
    const std::size_t base = at + h.headerLength;
    // Never past end: through the object a nested struct can stand where the bytes hold only a
    // header whose length does not fit (the report still gives the announced length).
    const std::size_t length = cut ? end - base : std::min<std::size_t>(h.contentLength, end - base);
    out << "{\"offset\": " << at << ", \"type\": " << h.recordType << ", \"schema\": " << h.schema
        << ", \"strings\": \"" << (h.stringMode ? "length-prefixed" : "legacy")
        << "\", \"length\": " << h.contentLength;
    tslv::codec::Reader r(bytes_.data() + base, length, h.stringMode);
    const bool mine = error_ != nullptr && error_->recordOffset == at;
    if constexpr (std::is_same_v<T, tslv::gen::RawRecord>) {
      out << ", \"hex\": \"" << hexOf(bytes_.data() + base, length) << "\"";
      if (mine) {
        stopped_ = true;
        out << ", \"mismatch\": [{\"offset\": " << error_->offset << ", \"reason\": \""
            << tslv::gen::reasonName(error_->reason) << "\"}]";
      }
    } else {
      out << ", \"values\": [";
      base_ = base;
      bool first = true;
      vectors::forEachValue(value, [&](const tslv::gen::ValueInfo& info, const auto& member) {
        this->value(out, r, base, info, member, first, mine);
      });
      out << "]";
      if (mine && !stopped_ && r.position() + base == error_->offset) stop();
      if (mine && stopped_) {
        // In a record the stream cuts, running out of bytes is the cut itself, not a mismatch.
        if (!(cut && endsEarly(error_->reason)))
          out << ", \"mismatch\": [{\"offset\": " << error_->offset << ", \"reason\": \""
              << tslv::gen::reasonName(error_->reason) << "\"}]";
        const std::size_t from = error_->offset;
        if (from < base + length) out << ", \"rest\": \"" << hexOf(bytes_.data() + from, base + length - from) << "\"";
      }
    }
    if (cut) out << ", \"cut\": true";
    out << "}";
  }

  bool stopped() const { return stopped_; }

  // The mismatches a record the stream cuts has only because its bytes end: the cut itself.
  static bool endsEarly(tslv::gen::DecodeReason reason) {
    using R = tslv::gen::DecodeReason;
    return reason == R::cut || reason == R::noTerminator || reason == R::stringCut || reason == R::noHeader ||
           reason == R::tooLong;
  }

 private:
  void stop() { stopped_ = true; }

  // Whether info is the group whose count the error found negative.
  bool countedNegative(const tslv::gen::ValueInfo& info) const {
    return error_->reason == tslv::gen::DecodeReason::negative && failing(info);
  }
  // Whether info is the value that failed: the last name of the error's path.
  bool failing(const tslv::gen::ValueInfo& info) const {
    const std::string& path = error_->path;
    const std::size_t dot = path.find_last_of('.');
    return path.compare(dot == std::string::npos ? 0 : dot + 1, std::string::npos, info.name) == 0;
  }

  // Stops at the error's place when it is in this record.
  bool reached(const tslv::codec::Reader& r, std::size_t base, bool mine) {
    if (!stopped_ && mine && base + r.position() == error_->offset) stop();
    return stopped_;
  }

  template <class M>
  void value(std::ostream& out, tslv::codec::Reader& r, std::size_t base, const tslv::gen::ValueInfo& info,
             const M& member, bool& first, bool mine) {
    // A group whose first repetition fails at its first byte is shown, with that repetition empty;
    // one whose count is negative is not.
    // Bytes left over are found after the last value; an empty block before the error's place was
    // read there too.
    bool goesOn = info.kind == tslv::gen::Kind::Group && !(mine && countedNegative(info));
    if constexpr (std::is_same_v<M, std::vector<std::uint8_t>>) {
      goesOn = goesOn || (info.kind == tslv::gen::Kind::Block && member.empty() && !(mine && failing(info)));
    }
    goesOn = goesOn || (mine && error_->reason == tslv::gen::DecodeReason::leftover);
    if (goesOn ? stopped_ : reached(r, base, mine)) return;
    if constexpr (IsOptional<M>::value) {
      if (!member) return;
      value(out, r, base, info, *member, first, mine);
    } else {
      if (!first) out << ", ";
      first = false;
      out << "{\"name\": \"" << info.name << "\", \"kind\": \"" << tslv::gen::kindName(info.kind) << "\", \"value\": ";
      plain(out, r, base, info, member, mine);
      out << "}";
    }
  }

  template <class M>
  void plain(std::ostream& out, tslv::codec::Reader& r, std::size_t base, const tslv::gen::ValueInfo& info,
             const M& member, bool mine) {
    using tslv::gen::Kind;
    if constexpr (std::is_integral_v<M>) {
      switch (info.kind) {
        case Kind::Byte:
        case Kind::Char:
        case Kind::SignedChar:
          r.readByte();
          break;
        case Kind::Short:
        case Kind::UnsignedShort:
          r.readShort();
          break;
        case Kind::Long:
        case Kind::UnsignedLong:
          r.readLong();
          break;
        case Kind::Form8_16:
        case Kind::Enum:
          r.read8_16();
          break;
        default:
          r.read16_32();
          break;
      }
      out << static_cast<long long>(member);
    } else if constexpr (std::is_same_v<M, double>) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &member, sizeof bits);
      std::uint8_t big[8];
      for (int i = 0; i < 8; ++i) big[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
      r.readDouble();
      out << "\"" << hexOf(big, 8) << "\"";
    } else if constexpr (std::is_same_v<M, tslv::gen::TwipPoint>) {
      r.read16_32(), r.read16_32();
      out << "{\"x\": " << member.x << ", \"y\": " << member.y << "}";
    } else if constexpr (std::is_same_v<M, tslv::gen::TwipSize>) {
      r.read16_32(), r.read16_32();
      out << "{\"cx\": " << member.cx << ", \"cy\": " << member.cy << "}";
    } else if constexpr (std::is_same_v<M, tslv::gen::TwipRect>) {
      for (int i = 0; i < 4; ++i) r.read16_32();
      out << "{\"left\": " << member.left << ", \"top\": " << member.top << ", \"right\": " << member.right
          << ", \"bottom\": " << member.bottom << "}";
    } else if constexpr (std::is_same_v<M, tslv::gen::Date>) {
      r.readDate();
      out << "{\"day\": " << member.dayNumber << ", \"civil\": " << civil(member) << "}";
    } else if constexpr (std::is_same_v<M, tslv::gen::Time>) {
      r.readTime();
      out << "{\"seconds\": " << member.seconds << "}";
    } else if constexpr (std::is_same_v<M, tslv::gen::DateTime>) {
      r.readDate(), r.readTime();
      out << "{\"day\": " << member.date.dayNumber << ", \"civil\": " << civil(member.date)
          << ", \"seconds\": " << member.time.seconds << "}";
    } else if constexpr (std::is_same_v<M, std::string>) {
      const auto* text = reinterpret_cast<const std::uint8_t*>(member.data());
      if (r.stringMode()) {
        const std::uint32_t count = r.readUnsignedLong();
        const std::string_view stored = r.readBlock(count);
        out << "{\"bytes\": \"" << hexOf(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size())
            << "\", \"textBytes\": ";
        if (count == 0) {
          out << "null}";
        } else {
          out << "\"" << hexOf(text, member.size()) << "\"}";
        }
      } else {
        r.readString();
        out << "{\"bytes\": \"" << hexOf(text, member.size()) << "\", \"textBytes\": \"" << hexOf(text, member.size())
            << "\"}";
      }
    } else if constexpr (std::is_same_v<M, std::vector<std::uint8_t>>) {
      if (info.kind == Kind::Block) {
        r.readBlock(member.size());
        out << "\"" << hexOf(member.data(), member.size()) << "\"";
      } else {
        elements(out, r, base, info, member, mine);
      }
    } else if constexpr (IsBox<M>::value) {
      plain(out, r, base, info, *member, mine);
    } else if constexpr (IsVariant<M>::value) {
      std::visit([&](const auto& held) { this->plain(out, r, base, info, held, mine); }, member);
    } else if constexpr (std::is_same_v<M, vectors::AnyRecord>) {
      member.visit([&](const auto& held) { this->plain(out, r, base, info, held, mine); });
    } else if constexpr (std::is_same_v<M, tslv::gen::RawRecord>) {
      nested(out, r, base, member);
    } else if constexpr (tslv::gen::detail::HasEqual<M>::value) {
      if (info.kind == Kind::Record) {
        nested(out, r, base, member);
      } else {
        // An element struct of a group: its values, as one repetition.
        out << "[";
        bool first = true;
        vectors::forEachValue(member, [&](const tslv::gen::ValueInfo& inner, const auto& m) {
          this->value(out, r, base, inner, m, first, mine);
        });
        out << "]";
      }
    } else {
      elements(out, r, base, info, member, mine);
    }
  }

  // A group's repetitions: element structs, or single values named by info.element.
  template <class V>
  void elements(std::ostream& out, tslv::codec::Reader& r, std::size_t base, const tslv::gen::ValueInfo& info,
                const V& vector, bool mine) {
    out << "[";
    for (std::size_t i = 0; i < vector.size(); ++i) {
      if (stopped_) break;
      if (i != 0) out << ", ";
      if (info.element != nullptr) {
        out << "[";
        bool first = true;
        value(out, r, base, *info.element, vector[i], first, mine);
        out << "]";
      } else {
        plain(out, r, base, info, vector[i], mine);
      }
    }
    out << "]";
  }

  template <class T>
  void nested(std::ostream& out, tslv::codec::Reader& r, std::size_t base, const T& value) {
    const std::size_t at = base + r.position();
    tslv::codec::Header h{};
    tslv::codec::Reader probe = r;
    probe.readHeader(h);
    const std::size_t end = base + probe.position() + std::min<std::size_t>(h.contentLength, probe.remaining());
    record(out, at, end, value, false);
    r.readHeader(h);
    r.contents(h);
  }

  static std::string civil(const tslv::gen::Date& date) {
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    if (date.dayNumber < -1036 || date.dayNumber > 13689324 || !date.toCivil(year, month, day)) return "null";
    char text[32];
    const long long y = year;
    if (y > 9999) {
      std::snprintf(text, sizeof text, "\"+%lld-%02u-%02u\"", y, month, day);
    } else if (y < 0) {
      std::snprintf(text, sizeof text, "\"-%04lld-%02u-%02u\"", -y, month, day);
    } else {
      std::snprintf(text, sizeof text, "\"%04lld-%02u-%02u\"", y, month, day);
    }
    return text;
  }

  const std::vector<std::uint8_t>& bytes_;
  const tslv::gen::DecodeError* error_;
  std::size_t base_ = 0;
  bool stopped_ = false;
};

// A record cut by the end of the stream, decoded from what is there: its header again with the
// length of the bytes that came, the same type, schema number and string mode.
std::vector<std::uint8_t> wholeFromCut(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                       const tslv::codec::Header& h) {
  const std::size_t contents = at + h.headerLength;
  const std::size_t length = bytes.size() - contents;
  std::vector<std::uint8_t> out;
  const bool schema = h.schema != 1360;
  const std::uint8_t lengthBits = length == 0 ? 0x00 : length < 256 ? 0x40 : length < 65536 ? 0x80 : 0xC0;
  const std::uint8_t flags =
      static_cast<std::uint8_t>(lengthBits | (schema ? 0x20 : 0) | (h.stringMode ? 0x10 : 0) | 0x04);
  out = {flags, 0x00, static_cast<std::uint8_t>(h.recordType >> 8), static_cast<std::uint8_t>(h.recordType)};
  if (schema) out.insert(out.end(), {static_cast<std::uint8_t>(h.schema >> 8), static_cast<std::uint8_t>(h.schema)});
  for (int shift = lengthBits == 0x40   ? 0
                   : lengthBits == 0x80 ? 8
                   : lengthBits == 0xC0 ? 24
                                        : -8;
       shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(contents), bytes.end());
  return out;
}

#ifdef TSLV_DRIVER_OBJECT
// Through the object (generated-object): each whole record given to initRead alone and loaded, and
// saved again for the round trip. The object tells no offsets: a failed load reports none.
#if defined(_WIN32)
// tslv.dll exports DllGetClassObject PRIVATE, so its import library does not hold it, and a program
// that names it links the one oleaut32 exports: the entry point is looked up in the DLL itself (the
// one next to the program).
HRESULT classObject(REFCLSID clsid, REFIID iid, void** out) {
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
  const HMODULE dll = LoadLibraryW(L"tslv.dll");
  const FARPROC entry = dll == nullptr ? nullptr : GetProcAddress(dll, "DllGetClassObject");
  if (entry == nullptr) return E_FAIL;
  return reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(entry))(clsid, iid, out);
}
#else
HRESULT classObject(REFCLSID clsid, REFIID iid, void** out) { return DllGetClassObject(clsid, iid, out); }
#endif

ISTSLV3* theObject() {
  static ISTSLV3* object = [] {
    IClassFactory* factory = nullptr;
    ISTSLV3* made = nullptr;
    if (SUCCEEDED(classObject(CLSID_TSLV, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
      factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(&made));
      factory->Release();
    }
    return made;
  }();
  return object;
}

bool decodeOne(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t end, vectors::AnyRecord& record,
               tslv::gen::DecodeError& error) {
  std::vector<std::uint8_t> one(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(end));
  ISTSLV3* object = theObject();
  if (object == nullptr || FAILED(object->initRead(one.data(), static_cast<ULONG>(one.size())))) return false;
  return vectors::load(object, record, error) == S_OK;
}

bool encodesBack(const vectors::AnyRecord& record, const std::uint8_t* bytes, std::size_t size) {
  ISTSLV3* object = theObject();
  if (object == nullptr || FAILED(object->initWrite()) || FAILED(vectors::save(object, record))) return false;
  BYTE* saved = nullptr;
  ULONG count = 0;
  const bool same = SUCCEEDED(object->getWriteBuf(&saved, &count)) && count == size &&
                    (size == 0 || std::memcmp(saved, bytes, size) == 0);
  CoTaskMemFree(saved);
  return same;
}
#else
bool decodeOne(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t end, vectors::AnyRecord& record,
               tslv::gen::DecodeError& error) {
  tslv::codec::Reader reader(bytes.data() + at, end - at);
  const bool decoded = vectors::decode(reader, record, error);
  // Offsets from the stream's start.
  if (!decoded) {
    error.recordOffset += at;
    error.offset += at;
  }
  return decoded;
}

bool encodesBack(const vectors::AnyRecord& record, const std::uint8_t* bytes, std::size_t size) {
  tslv::codec::Writer writer;
  vectors::encode(writer, record);
  return writer.size() == size && std::memcmp(writer.data(), bytes, size) == 0;
}
#endif

void answer(std::ostream& out, const std::vector<std::uint8_t>& bytes, bool canonical) {
  out << "\"report\": {\"records\": [";
  tslv::codec::Reader stream(bytes.data(), bytes.size());
  bool roundtrip = true;
  bool first = true;
  std::string tail;
  while (!stream.atEnd()) {
    const std::size_t at = stream.position();
    tslv::codec::Reader probe = stream;
    tslv::codec::Header h{};
    if (!probe.readHeader(h)) {
      tail = ", \"trailing\": \"" + hexOf(bytes.data() + at, bytes.size() - at) +
             "\", \"damage\": {\"offset\": " + std::to_string(at) + "}";
      break;
    }
    if (!first) out << ", ";
    first = false;
    if (h.contentLength > probe.remaining()) {
      // Decoded from what came, the report's offsets moved back from the copy to the stream.
      const std::vector<std::uint8_t> whole = wholeFromCut(bytes, at, h);
      tslv::codec::Reader reader(whole.data(), whole.size());
      vectors::AnyRecord record;
      tslv::gen::DecodeError error;
      const bool decoded = vectors::decode(reader, record, error);
      // Report against the stream's own bytes: the error's offsets count in the copy.
      tslv::gen::DecodeError moved = error;
      const std::size_t copyBase = whole.size() - (bytes.size() - at - h.headerLength);
      const auto back = [&](std::size_t x) { return x < copyBase ? at : x - copyBase + at + h.headerLength; };
      if (!decoded) {
        moved.recordOffset = back(error.recordOffset);
        moved.offset = back(error.offset);
      }
      Report report(bytes, decoded ? nullptr : &moved);
      record.visit([&](const auto& held) { report.record(out, at, bytes.size(), held, true); });
      tail = ", \"damage\": {\"offset\": " + std::to_string(at) + "}";
      break;
    }
    vectors::AnyRecord record;
    tslv::gen::DecodeError error;
    stream.readHeader(h);
    stream.contents(h);
    const bool decoded = decodeOne(bytes, at, stream.position(), record, error);
    Report report(bytes, decoded ? nullptr : &error);
    record.visit([&](const auto& held) { report.record(out, at, bytes.size(), held, false); });
    // A record that does not decode has no values to encode: the round trip is of the others.
    if (decoded && canonical) roundtrip = roundtrip && encodesBack(record, bytes.data() + at, stream.position() - at);
  }
  out << "]" << tail << "}";
  if (canonical) out << ", \"roundtrip\": " << (roundtrip ? "true" : "false");
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    std::string index, hex;
    int canonical = 0;
    fields >> index >> canonical >> hex;
    std::cout << "{\"index\": " << index << ", ";
    answer(std::cout, tslv::test::hex(hex.c_str()), canonical != 0);
    std::cout << "}\n";
  }
  return 0;
}
