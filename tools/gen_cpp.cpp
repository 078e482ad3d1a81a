// SPDX-License-Identifier: MIT
// The C++ that `tslv gen cpp` writes: per schema entry a struct, and one decoder and one encoder per
// struct, templates over the reader and writer, so that the native codec and the object's interface
// run the same code (tslv/generated_interface.h gives the object the codec's shape). Counts, sizes,
// optional values and nested records follow docs/schema.md as the tool's walker reads them.
#include "gen_cpp.h"

#include "gen_names.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace tslv::tool {

namespace {

constexpr const char* kKeywords[] = {
    "alignas",
    "alignof",
    "and",
    "and_eq",
    "asm",
    "auto",
    "bitand",
    "bitor",
    "bool",
    "break",
    "case",
    "catch",
    "char",
    "char8_t",
    "char16_t",
    "char32_t",
    "class",
    "compl",
    "concept",
    "const",
    "consteval",
    "constexpr",
    "constinit",
    "const_cast",
    "continue",
    "co_await",
    "co_return",
    "co_yield",
    "decltype",
    "default",
    "delete",
    "do",
    "double",
    "dynamic_cast",
    "else",
    "enum",
    "explicit",
    "export",
    "extern",
    "false",
    "float",
    "for",
    "friend",
    "goto",
    "if",
    "inline",
    "int",
    "long",
    "mutable",
    "namespace",
    "new",
    "noexcept",
    "not",
    "not_eq",
    "nullptr",
    "operator",
    "or",
    "or_eq",
    "private",
    "protected",
    "public",
    "register",
    "reinterpret_cast",
    "requires",
    "return",
    "short",
    "signed",
    "sizeof",
    "static",
    "static_assert",
    "static_cast",
    "struct",
    "switch",
    "template",
    "this",
    "thread_local",
    "throw",
    "true",
    "try",
    "typedef",
    "typeid",
    "typename",
    "union",
    "unsigned",
    "using",
    "virtual",
    "void",
    "volatile",
    "wchar_t",
    "while",
    "xor",
    "xor_eq",
    // Names of the platform that are macros somewhere, and the standard's.
    "NULL",
    "TRUE",
    "FALSE",
    "min",
    "max",
    "errno",
    "assert",
    "offsetof",
    "stdin",
    "stdout",
    "stderr",
    "small",
    "near",
    "far",
    "interface",
    "std",
    "tslv",
    "detail",
    "IN",
    "OUT",
    "OPTIONAL",
    "CONST",
    "DELETE",
    "ERROR",
    "VOID",
    "CALLBACK",
    "WINAPI",
    "PASCAL",
    "CDECL",
    "FAR",
    "NEAR",
    "INFINITE",
    "EOF",
};

bool isKeyword(const std::string& name) {
  return std::find(std::begin(kKeywords), std::end(kKeywords), name) != std::end(kKeywords);
}

bool isForm(Kind kind) {
  return kind == Kind::Form8_16 || kind == Kind::Enum || kind == Kind::Form16_32 || kind == Kind::Twip;
}

// The largest value a count of this kind can be written as.
const char* largestOf(Kind kind) {
  switch (kind) {
    case Kind::Byte:
    case Kind::Char:
      return "255";
    case Kind::SignedChar:
      return "127";
    case Kind::Short:
    case Kind::Form8_16:
    case Kind::Enum:
      return "32767";
    case Kind::UnsignedShort:
      return "65535";
    case Kind::Long:
    case Kind::Form16_32:
    case Kind::Twip:
      return "2147483647";
    default:
      return "4294967295";
  }
}

const char* scalarType(Kind kind) {
  switch (kind) {
    case Kind::Byte:
    case Kind::Char:
      return "std::uint8_t";
    case Kind::SignedChar:
      return "std::int8_t";
    case Kind::Short:
      return "std::int16_t";
    case Kind::UnsignedShort:
    case Kind::Form8_16:
    case Kind::Enum:
      return "std::uint16_t";
    case Kind::Long:
      return "std::int32_t";
    case Kind::UnsignedLong:
    case Kind::Form16_32:
    case Kind::Twip:
      return "std::uint32_t";
    case Kind::Double:
      return "double";
    case Kind::TwipPoint:
      return "::tslv::gen::TwipPoint";
    case Kind::TwipSize:
      return "::tslv::gen::TwipSize";
    case Kind::TwipRect:
      return "::tslv::gen::TwipRect";
    case Kind::Date:
      return "::tslv::gen::Date";
    case Kind::Time:
      return "::tslv::gen::Time";
    case Kind::DateTime:
      return "::tslv::gen::DateTime";
    case Kind::String:
      return "std::string";
    case Kind::Block:
      return "std::vector<std::uint8_t>";
    default:
      return nullptr;
  }
}

// The read and write of a value of a fixed-shape kind; %s stands for the value's expression.
void readScalar(Kind kind, const std::string& to, std::ostream& out, const std::string& pad) {
  switch (kind) {
    case Kind::Byte:
    case Kind::Char:
      out << pad << to << " = r.readByte();\n";
      break;
    case Kind::SignedChar:
      out << pad << to << " = r.readSignedChar();\n";
      break;
    case Kind::Short:
      out << pad << to << " = r.readShort();\n";
      break;
    case Kind::UnsignedShort:
      out << pad << to << " = r.readUnsignedShort();\n";
      break;
    case Kind::Long:
      out << pad << to << " = r.readLong();\n";
      break;
    case Kind::UnsignedLong:
      out << pad << to << " = r.readUnsignedLong();\n";
      break;
    case Kind::Double:
      out << pad << to << " = r.readDouble();\n";
      break;
    case Kind::Form8_16:
    case Kind::Enum:
      out << pad << to << " = r.read8_16();\n";
      break;
    case Kind::Form16_32:
    case Kind::Twip:
      out << pad << to << " = r.read16_32();\n";
      break;
    case Kind::TwipPoint:
      out << pad << to << ".x = r.read16_32();\n" << pad << to << ".y = r.read16_32();\n";
      break;
    case Kind::TwipSize:
      out << pad << to << ".cx = r.read16_32();\n" << pad << to << ".cy = r.read16_32();\n";
      break;
    case Kind::TwipRect:
      for (const char* side : {"left", "top", "right", "bottom"})
        out << pad << to << "." << side << " = r.read16_32();\n";
      break;
    case Kind::Date:
      out << pad << to << ".dayNumber = r.readDate();\n";
      break;
    case Kind::Time:
      out << pad << to << ".seconds = r.readTime();\n";
      break;
    case Kind::DateTime:
      out << pad << to << ".date.dayNumber = r.readDate();\n" << pad << to << ".time.seconds = r.readTime();\n";
      break;
    case Kind::String:
      out << pad << to << ".assign(r.readString());\n";
      break;
    default:
      break;
  }
}

std::string writeCall(Kind kind, const std::string& from) {
  switch (kind) {
    case Kind::Byte:
    case Kind::Char:
      return "w.writeByte(" + from + ");";
    case Kind::SignedChar:
      return "w.writeSignedChar(" + from + ");";
    case Kind::Short:
      return "w.writeShort(" + from + ");";
    case Kind::UnsignedShort:
      return "w.writeUnsignedShort(" + from + ");";
    case Kind::Long:
      return "w.writeLong(" + from + ");";
    case Kind::UnsignedLong:
      return "w.writeUnsignedLong(" + from + ");";
    case Kind::Double:
      return "w.writeDouble(" + from + ");";
    case Kind::Form8_16:
    case Kind::Enum:
      return "w.write8_16(static_cast<std::int16_t>(" + from + "));";
    case Kind::Form16_32:
    case Kind::Twip:
      return "w.write16_32(static_cast<std::int32_t>(" + from + "));";
    case Kind::TwipPoint:
      return "w.write16_32(static_cast<std::int32_t>(" + from + ".x)); w.write16_32(static_cast<std::int32_t>(" + from +
             ".y));";
    case Kind::TwipSize:
      return "w.write16_32(static_cast<std::int32_t>(" + from + ".cx)); w.write16_32(static_cast<std::int32_t>(" +
             from + ".cy));";
    case Kind::TwipRect: {
      std::string s;
      for (const char* side : {"left", "top", "right", "bottom"}) {
        s += std::string(s.empty() ? "" : " ") + "w.write16_32(static_cast<std::int32_t>(" + from + "." + side + "));";
      }
      return s;
    }
    case Kind::Date:
      return "w.writeDate(" + from + ".dayNumber);";
    case Kind::Time:
      return "w.writeTime(" + from + ".seconds);";
    case Kind::DateTime:
      return "w.writeDate(" + from + ".date.dayNumber); w.writeTime(" + from + ".time.seconds);";
    case Kind::String:
      return "w.writeString(" + from + ");";
    default:
      return "";
  }
}

std::string camel(const std::string& name) {
  std::string out;
  bool upper = true;
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 || static_cast<unsigned char>(c) >= 0x80) {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  if (!out.empty() && std::isdigit(static_cast<unsigned char>(out[0])) != 0) out = "R" + out;
  return out;
}

struct Alternative {
  const RecordEntry* entry;  // nullptr: RawRecord
};

// What a record value may hold: the entries of its allowed types (all of them without "types"), and
// raw bytes for any type (or schema number) of those that no entry names.
struct RecordChoice {
  std::vector<const RecordEntry*> entries;
  std::vector<std::uint16_t> rawTypes;  // types taken as raw; empty with anyRaw
  bool anyRaw = false;                  // any type without an entry is raw
  bool raw() const { return anyRaw || !rawTypes.empty(); }
};

class Generator {
 public:
  Generator(const Schema& schema, std::string ns) : schema_(schema), ns_(std::move(ns)) {}

  CppCode run(const std::string& source, const std::string& stem) {
    GeneratedNames top({"AnyRecord", "detail", "RawRecord"});
    for (const auto& entry : schema_.entries()) {
      std::string wanted = camel(entry->name);
      if (wanted.empty()) {
        wanted = "Record" + std::to_string(entry->type) + (entry->anySchema ? "" : "_" + std::to_string(entry->schema));
      }
      if (isKeyword(wanted)) wanted += "_";
      names_[entry.get()] = top.unique(wanted);
      order_.push_back(entry.get());
    }
    for (const RecordEntry* entry : order_) emitEntry(entry);

    std::ostringstream h;
    h << "// Generated by `tslv gen cpp` from " << source << ". Do not edit: change the schema and generate again.\n"
      << "//\n"
      << "// One struct per record entry of the schema, with\n"
      << "//   bool decode(tslv::codec::Reader&, T&)       one whole record (header and contents)\n"
      << "//   void encode(tslv::codec::Writer&, const T&)\n"
      << "//   HRESULT load(ISTSLV3*, T&), HRESULT save(ISTSLV3*, const T&)   the same through the object\n"
      << "// and AnyRecord, a variant of them all and tslv::gen::RawRecord, for whole streams:\n"
      << "//   decode(reader, AnyRecord&), decodeStream(reader, std::vector<AnyRecord>&), encodeStream(...).\n"
      << "// Define TSLV_GEN_NO_INTERFACE before including it to leave out load and save (and tslv/tslv.h).\n"
      << "// docs/codegen.md says which type each kind takes and what decoding allocates.\n"
      << "#pragma once\n\n"
      << "#include <cstddef>\n#include <cstdint>\n#include <optional>\n#include <string>\n#include <type_traits>\n"
      << "#include <variant>\n#include <vector>\n\n"
      << "#include <tslv/codec.h>\n#include <tslv/generated.h>\n"
      << "#ifndef TSLV_GEN_NO_INTERFACE\n#include <tslv/generated_interface.h>\n#endif\n\n"
      << "namespace " << ns_ << " {\n\n";
    for (const RecordEntry* entry : order_) h << "struct " << names_[entry] << ";\n";
    h << "\n" << defs_.str();
    h << "using AnyRecord = std::variant<";
    for (const RecordEntry* entry : order_) h << names_[entry] << ", ";
    h << "::tslv::gen::RawRecord>;\n\n";
    for (const std::string& decl : equalityDecls_) h << decl << ";\n";
    h << "\n" << equality_.str();
    h << "namespace detail {\n\n";
    for (const RecordEntry* entry : order_) {
      const std::string& n = names_.at(entry);
      h << "template <class R> bool decodeContents(R& r, " << n << "& v, const ::tslv::codec::Header& h);\n"
        << "template <class R> bool readRecord(R& r, " << n << "& v);\n"
        << "template <class W> void writeRecord(W& w, const " << n << "& v);\n"
        << "template <class P> void writeSized(P& outer, const " << n << "& v, ::tslv::codec::Sizer& s);\n"
        << "std::size_t sizeRecord(const " << n << "& v, ::tslv::codec::Sizer& s);\n";
    }
    h << "template <class R> bool readRecord(R& r, AnyRecord& v);\n\n";
    h << "inline std::size_t sizeRecord(const ::tslv::gen::RawRecord& v, ::tslv::codec::Sizer& s) {\n"
      << "  return s.note(s.place(), v.recordType, v.schema, v.contents.size());\n}\n\n";
    h << "template <class P>\n"
      << "inline void writeSized(P& outer, const ::tslv::gen::RawRecord& v, ::tslv::codec::Sizer& s) {\n"
      << "  ::tslv::codec::SizedRecord w = outer.startSized(v.recordType, v.schema, s.next());\n"
      << "  ::tslv::gen::detail::writeBytes(w, v.contents, v.contents.size());\n"
      << "  outer.endSized(w);\n}\n\n";
    h << "template <class W>\ninline void writeRecord(W& w, const ::tslv::gen::RawRecord& v) {\n"
      << "  if constexpr (std::is_same_v<W, ::tslv::codec::Writer>) {\n"
      << "    ::tslv::codec::SizedRecord r = w.startSized(v.recordType, v.schema, v.contents.size());\n"
      << "    ::tslv::gen::detail::writeBytes(r, v.contents, v.contents.size());\n"
      << "    w.endSized(r);\n"
      << "  } else {\n"
      << "    w.startRecord(v.recordType, v.schema);\n"
      << "    ::tslv::gen::detail::writeBytes(w, v.contents, v.contents.size());\n"
      << "    w.endRecord();\n  }\n}\n\n";
    h << "template <class R>\ninline bool readRaw(R& r, ::tslv::gen::RawRecord& v, const ::tslv::codec::Header& h) {\n"
      << "  v.recordType = h.recordType;\n  v.schema = h.schema;\n"
      << "  return ::tslv::gen::detail::readBytes(r, r.remaining(), v.contents);\n}\n\n";
    h << code_.str();
    // The stream's records, by the schema's own choice of entry.
    RecordChoice all;
    for (const RecordEntry* entry : order_) all.entries.push_back(entry);
    all.anyRaw = true;
    h << "template <class R>\ninline bool readRecord(R& r, AnyRecord& v) {\n"
      << "  ::tslv::codec::Header h{};\n  if (!r.readHeader(h)) return false;\n"
      << "  auto c = r.contents(h);\n  if (!r.ok()) return false;\n";
    dispatch(all, "v", "  ", h, false);
    h << "  if (!c.ok()) {\n    r.fail(c.error());\n    return false;\n  }\n  return true;\n}\n\n";
    h << "}  // namespace detail\n\n";
    for (const RecordEntry* entry : order_) {
      const std::string& n = names_.at(entry);
      h << "// The next record, which must be a " << n << "; false at the end of the range (ok() still true) or\n"
        << "// when the bytes do not match (ok() false).\n"
        << "inline bool decode(::tslv::codec::Reader& r, " << n << "& v) { return detail::readRecord(r, v); }\n"
        << "inline void encode(::tslv::codec::Writer& w, const " << n << "& v) { detail::writeRecord(w, v); }\n";
    }
    h << "\n// The next record of the stream, whatever its type; false at the end of the range or on a mismatch.\n"
      << "inline bool decode(::tslv::codec::Reader& r, AnyRecord& v) { return detail::readRecord(r, v); }\n"
      << "inline void encode(::tslv::codec::Writer& w, const AnyRecord& v) {\n"
      << "  std::visit([&w](const auto& record) { detail::writeRecord(w, record); }, v);\n}\n"
      << "// Every record up to the end of the range, appended; false (and r.error()) at the first that does not "
         "match.\n"
      << "inline bool decodeStream(::tslv::codec::Reader& r, std::vector<AnyRecord>& records) {\n"
      << "  for (AnyRecord record; detail::readRecord(r, record);) records.push_back(std::move(record));\n"
      << "  return r.ok();\n}\n"
      << "inline void encodeStream(::tslv::codec::Writer& w, const std::vector<AnyRecord>& records) {\n"
      << "  for (const AnyRecord& record : records) encode(w, record);\n}\n\n";
    h << "#ifndef TSLV_GEN_NO_INTERFACE\n";
    for (const RecordEntry* entry : order_) {
      const std::string& n = names_.at(entry);
      h << "inline HRESULT load(ISTSLV3* object, " << n << "& v) {\n"
        << "  ::tslv::gen::InterfaceReader r(object);\n"
        << "  if (detail::readRecord(r, v)) return S_OK;\n  return r.ok() ? S_FALSE : r.result();\n}\n"
        << "inline HRESULT save(ISTSLV3* object, const " << n << "& v) {\n"
        << "  ::tslv::gen::InterfaceWriter w(object);\n  detail::writeRecord(w, v);\n  return w.hr();\n}\n";
    }
    h << "// S_OK for a record, S_FALSE at the end of the data, E_FAIL for bytes that do not match, or the\n"
      << "// failed call's result.\n"
      << "inline HRESULT load(ISTSLV3* object, AnyRecord& v) {\n"
      << "  ::tslv::gen::InterfaceReader r(object);\n"
      << "  if (detail::readRecord(r, v)) return S_OK;\n  return r.ok() ? S_FALSE : r.result();\n}\n"
      << "inline HRESULT save(ISTSLV3* object, const AnyRecord& v) {\n"
      << "  ::tslv::gen::InterfaceWriter w(object);\n"
      << "  std::visit([&w](const auto& record) { detail::writeRecord(w, record); }, v);\n  return w.hr();\n}\n"
      << "inline HRESULT loadStream(ISTSLV3* object, std::vector<AnyRecord>& records) {\n"
      << "  for (;;) {\n    AnyRecord record;\n    const HRESULT hr = load(object, record);\n"
      << "    if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;\n    records.push_back(std::move(record));\n  }\n}\n"
      << "inline HRESULT saveStream(ISTSLV3* object, const std::vector<AnyRecord>& records) {\n"
      << "  for (const AnyRecord& record : records) {\n    const HRESULT hr = save(object, record);\n"
      << "    if (FAILED(hr)) return hr;\n  }\n  return S_OK;\n}\n"
      << "#endif  // TSLV_GEN_NO_INTERFACE\n\n";
    h << "}  // namespace " << ns_ << "\n";

    CppCode result;
    result.header = h.str();
    result.example = example(source, stem);
    return result;
  }

 private:
  enum class State : std::uint8_t { Fresh, Building, Done };

  // What the generator decided for one item of one struct.
  struct Member {
    std::string name;
    std::string type;              // of one value (std::optional around it when optional)
    bool boxed = false;            // a record value held in a Box
    bool variant = false;          // a record value with more than one possible struct
    RecordChoice choice;           // record values
    const Item* single = nullptr;  // groups of one value: the vector holds that value's type
    std::vector<Member> items;     // groups of several values: the members of the element struct
    std::string elementType;
  };

  // ---- Structs -------------------------------------------------------------------------------------

  void emitEntry(const RecordEntry* entry) {
    State& state = state_[entry];
    if (state != State::Fresh) return;
    state = State::Building;
    const std::string& name = names_.at(entry);
    std::ostringstream body;
    body << "struct " << name << " {\n"
         << "  static constexpr std::uint16_t kRecordType = " << entry->type << ";\n";
    GeneratedNames scope({"kRecordType", "kSchema", "recordSchema"});
    scope.reserve(name);
    auto saved = std::move(pendingEquality_);
    pendingEquality_.clear();
    auto savedPath = std::move(path_);
    path_.assign(1, name);
    if (entry->anySchema) {
      body << "  // The schema number the record was read with or is written with.\n"
           << "  std::uint16_t recordSchema = 1360;\n";
    } else {
      body << "  static constexpr std::uint16_t kSchema = " << entry->schema << ";\n";
    }
    std::vector<Member> members = structMembers(entry->items, scope, body, "  ");
    path_ = std::move(savedPath);
    body << "};\n\n";
    defs_ << body.str();
    members_[entry] = members;
    state = State::Done;
    equalityFor(name, members, entry->anySchema ? "recordSchema" : "");
    pendingEquality_ = std::move(saved);
    emitFunctions(entry, members);
  }

  std::vector<Member> structMembers(const std::vector<Item>& items, GeneratedNames& scope, std::ostream& body,
                                    const std::string& pad) {
    std::vector<Member> members;
    std::size_t index = 0;
    for (const Item& item : items) {
      Member member;
      member.name = scope.unique(cppIdentifier(item.name, "value" + std::to_string(index++)));
      member.type = memberType(item, member, scope, body, pad);
      body << pad << (item.optional ? "std::optional<" + member.type + ">" : member.type) << " " << member.name
           << (item.optional || !scalarType(item.kind) || item.kind == Kind::String || item.kind == Kind::Block ? ""
                                                                                                                : "{}")
           << ";\n";
      members.push_back(std::move(member));
    }
    return members;
  }

  // soft: the value is held in a vector, which may be declared with a type not yet complete.
  std::string memberType(const Item& item, Member& member, GeneratedNames& scope, std::ostream& body,
                         const std::string& pad, bool soft = false) {
    if (const char* scalar = scalarType(item.kind)) return scalar;
    if (item.kind == Kind::Record) return recordType(item, member, soft);
    // A group: a vector of its one value's type, or of a struct of its values.
    if (item.items.size() == 1) {
      member.single = &item.items[0];
      Member inner;
      inner.name = member.name;
      std::string type = memberType(item.items[0], inner, scope, body, pad, !item.items[0].optional);
      if (item.items[0].optional) type = "std::optional<" + type + ">";
      member.items.push_back(std::move(inner));
      member.elementType = type;
      return "std::vector<" + type + ">";
    }
    const std::string element = scope.unique(camel(member.name) + "Entry");
    body << pad << "struct " << element << " {\n";
    GeneratedNames inner;
    inner.reserve(element);
    std::string qualified;
    for (const std::string& outer : path_) qualified += outer + "::";
    qualified += element;
    path_.push_back(element);
    member.items = structMembers(item.items, inner, body, pad + "  ");
    path_.pop_back();
    body << pad << "};\n";
    member.elementType = qualified;
    pendingEquality_.push_back({qualified, member.items});
    return "std::vector<" + element + ">";
  }

  RecordChoice choiceOf(const Item& item) const {
    RecordChoice choice;
    if (item.types.empty()) {
      for (const RecordEntry* entry : order_) choice.entries.push_back(entry);
      choice.anyRaw = true;
      return choice;
    }
    std::vector<std::uint16_t> types;
    for (const std::uint16_t type : item.types) {
      if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    for (const std::uint16_t type : types) {
      bool any = false;
      for (const RecordEntry* entry : order_) {
        if (entry->type != type) continue;
        choice.entries.push_back(entry);
        any = any || entry->anySchema;
      }
      if (!any) choice.rawTypes.push_back(type);
    }
    return choice;
  }

  std::string recordType(const Item& item, Member& member, bool soft) {
    member.choice = choiceOf(item);
    for (const RecordEntry* entry : member.choice.entries) {
      if (soft) break;
      if (state_[entry] == State::Fresh) emitEntry(entry);
      if (state_[entry] == State::Building) member.boxed = true;
    }
    std::string type;
    if (member.choice.entries.size() == 1 && !member.choice.raw()) {
      type = names_.at(member.choice.entries[0]);
    } else if (member.choice.entries.empty()) {
      type = "::tslv::gen::RawRecord";
    } else {
      member.variant = true;
      type = "std::variant<";
      for (const RecordEntry* entry : member.choice.entries) type += names_.at(entry) + ", ";
      type = member.choice.raw() ? type + "::tslv::gen::RawRecord>" : type.substr(0, type.size() - 2) + ">";
    }
    return member.boxed ? "::tslv::gen::Box<" + type + ">" : type;
  }

  void equalityFor(const std::string& name, const std::vector<Member>& members, const std::string& extra) {
    // Element structs of groups come first: their == is used by the vectors'.
    for (const auto& pending : pendingEquality_) equalityOf(pending.first, pending.second, "");
    pendingEquality_.clear();
    equalityOf(name, members, extra);
  }

  void equalityOf(const std::string& type, const std::vector<Member>& members, const std::string& extra) {
    equalityDecls_.push_back("bool operator==(const " + type + "& a, const " + type + "& b)");
    equality_ << "inline bool operator==(const " << type << "& a, const " << type << "& b) {\n  return ";
    std::string terms;
    if (!extra.empty()) terms = "a." + extra + " == b." + extra;
    for (const Member& m : members) {
      terms += (terms.empty() ? "" : " && ") + ("::tslv::gen::detail::same(a." + m.name + ", b." + m.name + ")");
    }
    equality_ << (terms.empty() ? "(void)a, (void)b, true" : terms) << ";\n}\ninline bool operator!=(const " << type
              << "& a, const " << type << "& b) { return !(a == b); }\n\n";
  }

  // ---- Decoders and encoders -----------------------------------------------------------------------

  void emitFunctions(const RecordEntry* entry, const std::vector<Member>& members) {
    const std::string& n = names_.at(entry);
    const std::string scope = n;
    std::ostringstream& c = code_;
    c << "template <class R>\ninline bool decodeContents(R& r, " << n << "& v, const ::tslv::codec::Header& h) {\n";
    if (entry->anySchema)
      c << "  v.recordSchema = h.schema;\n";
    else
      c << "  (void)h;\n  (void)v;\n";
    counts_.clear();
    decodeList(entry->items, members, "v", scope, "  ", c);
    c << "  if (!r.atEnd()) ::tslv::gen::detail::mismatch(r);  // bytes left over after the values\n"
      << "  return r.ok();\n}\n\n";
    c << "template <class R>\ninline bool readRecord(R& r, " << n << "& v) {\n"
      << "  ::tslv::codec::Header h{};\n  if (!r.readHeader(h)) return false;\n"
      << "  if (h.recordType != " << n << "::kRecordType"
      << (entry->anySchema ? "" : " || h.schema != " + n + "::kSchema") << ") {\n"
      << "    ::tslv::gen::detail::mismatch(r);\n    return false;\n  }\n"
      << "  auto c = r.contents(h);\n  if (!r.ok()) return false;\n"
      << "  if (!decodeContents(c, v, h)) {\n    r.fail(c.error());\n    return false;\n  }\n  return true;\n}\n\n";
    const std::string schema = entry->anySchema ? "v.recordSchema" : n + "::kSchema";
    const bool flat = sizedFirst(*entry);
    if (flat) {
      // A flat record's length follows from its values, counted by the writes that store them: the
      // codec's writer takes its exact header first and the values after it, with nothing to note or
      // move at its close.
      c << "inline std::size_t contentLength(const " << n << "& v) {\n";
      countWrites(*entry, members, scope, c);
      c << "  return w.size();\n}\n\n";
      c << "inline void writeFlat(::tslv::codec::Writer& writer, const " << n << "& v) {\n"
        << "  ::tslv::codec::SizedRecord w = writer.startSized(" << n << "::kRecordType, " << schema
        << ", contentLength(v));\n";
      counts_.clear();
      encodeList(entry->items, members, "v", scope, "  ", c);
      c << "  writer.endSized(w);\n}\n\n";
    }
    // The sizing pass: the record's length and those of the records in it noted in the order they
    // start, each summed once; the bytes the record takes, header included.
    c << "inline std::size_t sizeRecord(const " << n << "& v, ::tslv::codec::Sizer& s) {\n";
    if (flat) {
      c << "  return s.note(s.place(), " << n << "::kRecordType, " << schema << ", contentLength(v));\n}\n\n";
    } else {
      c << "  const std::size_t place = s.place();\n";
      countWrites(*entry, members, scope, c);
      c << "  return s.note(place, " << n << "::kRecordType, " << schema << ", w.size());\n}\n\n";
    }
    // The record nested in outer (a Writer or a SizedRecord), its length and those of the records in
    // it taken from the sizing pass in the order they start.
    c << "template <class P>\ninline void writeSized(P& outer, const " << n << "& v, ::tslv::codec::Sizer& s) {\n"
      << "  ::tslv::codec::SizedRecord w = outer.startSized(" << n << "::kRecordType, " << schema << ", s.next());\n";
    if (entry->items.empty()) c << "  (void)v;\n";
    counts_.clear();
    writes_ = Writes::Sized;
    encodeList(entry->items, members, "v", scope, "  ", c);
    writes_ = Writes::Streaming;
    c << "  outer.endSized(w);\n}\n\n";
    // On the codec's writer every record goes through startSized: a flat one with its length summed
    // from its values, any other with the lengths sizeRecord noted in the writer's Sizer.
    c << "template <class W>\ninline void writeRecord(W& w, const " << n << "& v) {\n"
      << "  if constexpr (std::is_same_v<W, ::tslv::codec::Writer>) {\n";
    if (flat) {
      c << "    writeFlat(w, v);\n";
    } else {
      c << "    ::tslv::codec::Sizer& s = w.sizer();\n    s.clear();\n    sizeRecord(v, s);\n"
        << "    writeSized(w, v, s);\n";
    }
    c << "  } else {\n";
    const std::string pad = "    ";
    c << pad << "w.startRecord(" << n << "::kRecordType, " << schema << ");\n";
    if (entry->items.empty()) c << pad << "(void)v;\n";
    counts_.clear();
    encodeList(entry->items, members, "v", scope, pad, c);
    c << pad << "w.endRecord();\n  }\n}\n\n";
  }

  // The record's writes into a ContentCount w (which counts and stores nothing), the records nested
  // in it sized through the Sizer s.
  void countWrites(const RecordEntry& entry, const std::vector<Member>& members, const std::string& scope,
                   std::ostream& c) {
    c << "  ::tslv::codec::ContentCount w;\n";
    if (entry.items.empty()) c << "  (void)v;\n";
    counts_.clear();
    writes_ = Writes::Sizing;
    encodeList(entry.items, members, "v", scope, "  ", c);
    writes_ = Writes::Streaming;
  }

  // Records of values whose sizes follow from the values alone: no nested record, no group, no count
  // that a later value takes.
  static bool sizedFirst(const RecordEntry& entry) {
    if (entry.slots != 0) return false;
    return std::none_of(entry.items.begin(), entry.items.end(), [](const Item& item) {
      return item.kind == Kind::Record || item.kind == Kind::Group || item.slot >= 0 ||
             (item.kind == Kind::Block && item.count.by == Count::By::Value);
    });
  }

  std::string fresh(const char* stem) { return stem + std::to_string(++temporaries_); }

  // Decodes the items of one list into the struct expression at; from the first optional value on,
  // each value is read only while bytes remain.
  void decodeList(const std::vector<Item>& items, const std::vector<Member>& members, const std::string& at,
                  const std::string& scope, std::string pad, std::ostream& c) {
    int opened = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const Member& member = members[i];
      std::string target = at + "." + member.name;
      if (item.optional) {
        c << pad << "if (!r.atEnd()) {\n";
        pad += "  ";
        ++opened;
        const std::string t = fresh("o");
        c << pad << "auto& " << t << " = " << target << ".emplace();\n";
        target = t;
      }
      decodeValue(item, member, target, scope, pad, c);
    }
    for (; opened > 0; --opened) {
      pad.resize(pad.size() - 2);
      c << pad << "}\n";
    }
  }

  std::string countExpr(const Item& item, const std::string& pad, std::ostream& c, bool eachTakesBytes) {
    switch (item.count.by) {
      case Count::By::Fixed: {
        if (!eachTakesBytes) return std::to_string(item.count.fixed) + "u";
        std::string n = fresh("n");
        c << pad << "if (" << item.count.fixed << "u > r.remaining()) {\n"
          << pad << "  r.fail(::tslv::codec::Error::cut);\n"
          << pad << "  return false;\n"
          << pad << "}\n"
          << pad << "const std::size_t " << n << " = " << item.count.fixed << "u;\n";
        return n;
      }
      case Count::By::Rest:
        return "r.remaining()";
      case Count::By::Value: {
        std::string n = fresh("n");
        c << pad << "std::size_t " << n << " = 0;\n"
          << pad << "if (!::tslv::gen::detail::countOf(r, " << counts_.at(item.count.valueSlot) << ", "
          << (eachTakesBytes ? "true" : "false") << ", " << n << ")) return false;\n";
        return n;
      }
    }
    return "0";
  }

  void decodeValue(const Item& item, const Member& member, const std::string& target, const std::string& scope,
                   const std::string& pad, std::ostream& c) {
    switch (item.kind) {
      case Kind::Block: {
        const std::string n = countExpr(item, pad, c, true);
        c << pad << "if (!::tslv::gen::detail::readBytes(r, " << n << ", " << target << ")) return false;\n";
        break;
      }
      case Kind::Record:
        decodeRecord(member, target, pad, c);
        break;
      case Kind::Group: {
        if (item.count.by == Count::By::Fixed && item.count.fixed == 0) break;  // never any repetition
        const bool bounded = !(item.count.by == Count::By::Fixed && item.count.fixed <= 1);
        const std::string e = fresh("e");
        if (item.count.by == Count::By::Rest) {
          c << pad << "while (!r.atEnd() && r.ok()) {\n";
        } else {
          const std::string n = countExpr(item, pad, c, bounded);
          const std::string i = fresh("i");
          c << pad << target << ".reserve(" << n << ");\n";
          c << pad << "for (std::size_t " << i << " = 0; " << i << " < " << n << " && r.ok(); ++" << i << ") {\n";
        }
        c << pad << "  auto& " << e << " = " << target << ".emplace_back();\n" << pad << "  (void)" << e << ";\n";
        if (member.single != nullptr) {
          std::string to = e;
          std::string inner = pad + "  ";
          if (member.single->optional) {
            c << inner << "if (!r.atEnd()) {\n";
            inner += "  ";
            const std::string t = fresh("o");
            c << inner << "auto& " << t << " = " << e << ".emplace();\n";
            to = t;
          }
          decodeValue(*member.single, member.items[0], to, scope, inner, c);
          if (member.single->optional) c << pad << "  }\n";
        } else {
          decodeList(item.items, member.items, e, scope, pad + "  ", c);
        }
        c << pad << "}\n" << pad << "if (!r.ok()) return false;\n";
        break;
      }
      default:
        readScalar(item.kind, target, c, pad);
        break;
    }
    if (item.slot >= 0) {
      const std::string n = fresh("count");
      c << pad << "const std::int64_t " << n << " = static_cast<std::int64_t>(" << target << ");\n";
      counts_[static_cast<std::size_t>(item.slot)] = n;
    }
  }

  void decodeRecord(const Member& member, const std::string& target, const std::string& pad, std::ostream& c) {
    const std::string h = fresh("h");
    const std::string in = fresh("c");
    c << pad << "{\n"
      << pad << "  ::tslv::codec::Header " << h << "{};\n"
      << pad << "  if (!r.readHeader(" << h << ")) {\n"
      << pad << "    if (r.ok()) r.fail(::tslv::codec::Error::cut);\n"
      << pad << "    return false;\n"
      << pad << "  }\n"
      << pad << "  auto " << in << " = r.contents(" << h << ");\n"
      << pad << "  if (!r.ok()) return false;\n";
    const std::string to = member.boxed ? "(*" + target + ")" : target;
    std::ostringstream body;
    dispatchInto(member, to, h, in, pad + "  ", body);
    c << body.str();
    c << pad << "  if (!" << in << ".ok()) {\n"
      << pad << "    r.fail(" << in << ".error());\n"
      << pad << "    return false;\n"
      << pad << "  }\n"
      << pad << "}\n";
  }

  // The entry for a record of header h among the choice, as Schema::find picks: the entry of its
  // schema number first, then the type's entry for any schema, then raw bytes where allowed.
  void dispatchInto(const Member& member, const std::string& to, const std::string& h, const std::string& in,
                    const std::string& pad, std::ostream& c) {
    const RecordChoice& choice = member.choice;
    bool first = true;
    auto branch = [&](const std::string& condition) {
      c << pad << (first ? "if (" : "} else if (") << condition << ") {\n";
      first = false;
    };
    for (int pass = 0; pass < 2; ++pass) {
      for (const RecordEntry* entry : choice.entries) {
        if (entry->anySchema != (pass == 1)) continue;
        const std::string& n = names_.at(entry);
        branch(h + ".recordType == " + std::to_string(entry->type) +
               (entry->anySchema ? "" : " && " + h + ".schema == " + std::to_string(entry->schema)));
        if (member.variant) {
          c << pad << "  decodeContents(" << in << ", " << to << ".template emplace<" << n << ">(), " << h << ");\n";
        } else {
          c << pad << "  decodeContents(" << in << ", " << to << ", " << h << ");\n";
        }
      }
    }
    if (choice.raw()) {
      std::string condition = "true";
      if (!choice.anyRaw) {
        condition.clear();
        for (const std::uint16_t type : choice.rawTypes) {
          condition += (condition.empty() ? "" : " || ") + h + ".recordType == " + std::to_string(type);
        }
      }
      if (first && condition == "true") {
        c << pad << "{\n";
        first = false;
      } else {
        branch(condition);
      }
      const std::string raw = member.variant ? to + ".template emplace<::tslv::gen::RawRecord>()" : to;
      c << pad << "  readRaw(" << in << ", " << raw << ", " << h << ");\n";
      if (condition == "true") {
        c << pad << "}\n";
        return;
      }
    }
    if (first) {
      c << pad << "::tslv::gen::detail::mismatch(" << in << ");\n";
      return;
    }
    // A nested record of a type the schema does not allow there.
    c << pad << "} else {\n" << pad << "  ::tslv::gen::detail::mismatch(" << in << ");\n" << pad << "}\n";
  }

  // The whole-stream dispatch into an AnyRecord.
  void dispatch(const RecordChoice& choice, const std::string& to, const std::string& pad, std::ostream& c, bool) {
    Member member;
    member.choice = choice;
    member.variant = true;
    dispatchInto(member, to, "h", "c", pad, c);
  }

  // Encodes the items of one list from the struct expression at; the values after an absent
  // optional one are not written (none can be read back after it).
  void encodeList(const std::vector<Item>& items, const std::vector<Member>& members, const std::string& at,
                  const std::string& scope, std::string pad, std::ostream& c) {
    int opened = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const Member& member = members[i];
      std::string source = at + "." + member.name;
      if (item.optional) {
        c << pad << "if (" << source << ") {\n";
        pad += "  ";
        ++opened;
        source.insert(0, "(*").append(")");
      }
      // A count that a later vector at this level gives is that vector's size.
      std::string sizeOf;
      if (item.slot >= 0) {
        for (std::size_t j = i + 1; j < items.size(); ++j) {
          const Item& later = items[j];
          if ((later.kind == Kind::Block || later.kind == Kind::Group) && later.count.by == Count::By::Value &&
              later.count.valueSlot == static_cast<std::size_t>(item.slot)) {
            const std::string v = at + "." + members[j].name;
            if (later.optional) {
              sizeOf.append("(").append(v).append(" ? ").append(v).append("->size() : 0u)");
            } else {
              sizeOf.append(v).append(".size()");
            }
            break;
          }
        }
      }
      encodeValue(item, member, source, sizeOf, scope, pad, c);
    }
    for (; opened > 0; --opened) {
      pad.resize(pad.size() - 2);
      c << pad << "}\n";
    }
  }

  std::string encodeCount(const Item& item) {
    switch (item.count.by) {
      case Count::By::Fixed:
        return std::to_string(item.count.fixed) + "u";
      case Count::By::Rest:
        return "";
      case Count::By::Value:
        return counts_.at(item.count.valueSlot);
    }
    return "";
  }

  void encodeValue(const Item& item, const Member& member, const std::string& source, const std::string& sizeOf,
                   const std::string& scope, const std::string& pad, std::ostream& c) {
    if (item.slot >= 0) {
      // The count the later values are written with, and the value written for it.
      const std::string n = fresh("count");
      const std::string type = scalarType(item.kind);
      if (!sizeOf.empty()) {
        c << pad << "const std::size_t " << n << " = static_cast<std::size_t>(::tslv::gen::detail::clampCount("
          << sizeOf << ", " << largestOf(item.kind) << "));\n";
        c << pad << writeCall(item.kind, "static_cast<" + type + ">(" + n + ")") << "\n";
      } else {
        // As the writer stores it: a value of a variable-width form beyond its largest is stored as 0.
        c << pad << "const std::size_t " << n << " = ";
        if (isForm(item.kind)) {
          c << "(" << source << " > " << largestOf(item.kind) << "u ? 0u : static_cast<std::size_t>(" << source
            << "));\n";
        } else if (item.kind == Kind::SignedChar || item.kind == Kind::Short || item.kind == Kind::Long) {
          c << "(" << source << " < 0 ? 0u : static_cast<std::size_t>(" << source << "));\n";
        } else {
          c << "static_cast<std::size_t>(" << source << ");\n";
        }
        c << pad << writeCall(item.kind, source) << "\n";
      }
      counts_[static_cast<std::size_t>(item.slot)] = n;
      return;
    }
    switch (item.kind) {
      case Kind::Block: {
        const std::string n = encodeCount(item);
        c << pad << "::tslv::gen::detail::writeBytes(w, " << source << ", " << (n.empty() ? source + ".size()" : n)
          << ");\n";
        break;
      }
      case Kind::Record: {
        const std::string from = member.boxed ? "(*" + source + ")" : source;
        if (writes_ == Writes::Sizing && member.variant) {
          c << pad << "w.add(std::visit([&s](const auto& record) { return sizeRecord(record, s); }, " << from
            << "));\n";
        } else if (writes_ == Writes::Sizing) {
          c << pad << "w.add(sizeRecord(" << from << ", s));\n";
        } else if (writes_ == Writes::Sized && member.variant) {
          c << pad << "std::visit([&w, &s](const auto& record) { writeSized(w, record, s); }, " << from << ");\n";
        } else if (writes_ == Writes::Sized) {
          c << pad << "writeSized(w, " << from << ", s);\n";
        } else if (member.variant) {
          c << pad << "std::visit([&w](const auto& record) { writeRecord(w, record); }, " << from << ");\n";
        } else {
          c << pad << "writeRecord(w, " << from << ");\n";
        }
        break;
      }
      case Kind::Group: {
        if (item.count.by == Count::By::Fixed && item.count.fixed == 0) break;
        const std::string n = encodeCount(item);
        const std::string e = fresh("e");
        if (n.empty()) {
          c << pad << "for (const auto& " << e << " : " << source << ") {\n";
        } else {
          const std::string i = fresh("i");
          const std::string empty = fresh("empty");
          c << pad << "for (std::size_t " << i << " = 0; " << i << " < " << n << "; ++" << i << ") {\n"
            << pad << "  static const " << member.elementType << " " << empty << "{};\n"
            << pad << "  const auto& " << e << " = " << i << " < " << source << ".size() ? " << source << "[" << i
            << "] : " << empty << ";\n";
        }
        if (member.single != nullptr) {
          std::string from = e;
          std::string inner = pad + "  ";
          if (member.single->optional) {
            c << inner << "if (" << e << ") {\n";
            inner += "  ";
            from = "(*" + e + ")";
          }
          encodeValue(*member.single, member.items[0], from, "", scope, inner, c);
          if (member.single->optional) c << pad << "  }\n";
        } else {
          encodeList(item.items, member.items, e, scope, pad + "  ", c);
        }
        c << pad << "}\n";
        break;
      }
      default:
        c << pad << writeCall(item.kind, source) << "\n";
        break;
    }
  }

  // ---- The round-trip program ----------------------------------------------------------------------

  std::string example(const std::string& source, const std::string& stem) const {
    std::ostringstream e;
    e << "// Generated by `tslv gen cpp --example` from " << source << ": a starting point, yours to edit.\n"
      << "//\n"
      << "//   " << stem << "_roundtrip IN OUT\n"
      << "//\n"
      << "// Reads the stream IN record by record into the structs of " << stem << ".tslv.h (on the native codec)\n"
      << "// and writes each with the generated encoder to OUT. Exit status:\n"
      << "//   0  OUT holds the same bytes as IN\n"
      << "//   1  IN or OUT cannot be read or written\n"
      << "//   2  usage\n"
      << "//   3  IN does not match the schema: OUT holds the records before the first that does not\n"
      << "//   4  OUT differs from IN: IN is not in the writer's own form (a longer header or value form\n"
      << "//      than needed, length-prefixed strings), and OUT holds the same values in that form\n"
      << "#define TSLV_GEN_NO_INTERFACE\n"
      << "#include \"" << stem << ".tslv.h\"\n\n"
      << "#include <cstdio>\n#include <cstring>\n#include <filesystem>\n#include <system_error>\n#include <vector>\n\n"
      << "int main(int argc, char** argv) {\n"
      << "  if (argc != 3) {\n"
      << "    std::fprintf(stderr, \"usage: %s IN OUT\\n\", argv[0]);\n    return 2;\n  }\n"
      << "  std::FILE* in = std::fopen(argv[1], \"rb\");\n"
      << "  if (in == nullptr) {\n    std::perror(argv[1]);\n    return 1;\n  }\n"
      << "  std::vector<std::uint8_t> input;\n"
      << "  // Room for the whole file at once, where its size is known: no copy and no fresh pages per growth.\n"
      << "  std::error_code sizeUnknown;\n"
      << "  const auto size = std::filesystem::file_size(argv[1], sizeUnknown);\n"
      << "  if (!sizeUnknown) input.reserve(static_cast<std::size_t>(size));\n"
      << "  std::uint8_t chunk[1 << 16];\n"
      << "  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) != 0;) input.insert(input.end(), chunk, "
         "chunk + n);\n"
      << "  const bool readFailed = std::ferror(in) != 0;\n"
      << "  std::fclose(in);\n"
      << "  if (readFailed) {\n    std::fprintf(stderr, \"%s: cannot read\\n\", argv[1]);\n    return 1;\n  }\n"
      << "  std::FILE* out = std::fopen(argv[2], \"wb\");\n"
      << "  if (out == nullptr) {\n    std::perror(argv[2]);\n    return 1;\n  }\n"
      << "  tslv::codec::Reader reader(input.data(), input.size());\n"
      << "  tslv::codec::Writer writer;\n"
      << "  " << ns_ << "::AnyRecord record;\n"
      << "  std::size_t written = 0;\n"
      << "  bool same = true;\n"
      << "  auto flush = [&] {\n"
      << "    same = same && written + writer.size() <= input.size() &&\n"
      << "           std::memcmp(input.data() + written, writer.data(), writer.size()) == 0;\n"
      << "    const bool ok = std::fwrite(writer.data(), 1, writer.size(), out) == writer.size();\n"
      << "    written += writer.size();\n"
      << "    writer.clear();\n"
      << "    return ok;\n"
      << "  };\n"
      << "  bool ok = true;\n"
      << "  while (ok && " << ns_ << "::decode(reader, record)) {\n"
      << "    " << ns_ << "::encode(writer, record);\n"
      << "    if (writer.size() >= (1u << 20)) ok = flush();\n"
      << "  }\n"
      << "  ok = flush() && ok;\n"
      << "  ok = std::fclose(out) == 0 && ok;\n"
      << "  if (!ok) {\n    std::fprintf(stderr, \"%s: cannot write\\n\", argv[2]);\n    return 1;\n  }\n"
      << "  if (!reader.ok()) {\n"
      << "    std::fprintf(stderr, \"%s: the record at offset %zu does not match the schema\\n\", argv[1], written);\n"
      << "    return 3;\n  }\n"
      << "  return same && written == input.size() ? 0 : 4;\n"
      << "}\n";
    return e.str();
  }

  const Schema& schema_;
  std::string ns_;
  std::vector<const RecordEntry*> order_;
  std::map<const RecordEntry*, std::string> names_;
  std::map<const RecordEntry*, State> state_;
  std::map<const RecordEntry*, std::vector<Member>> members_;
  std::vector<std::pair<std::string, std::vector<Member>>> pendingEquality_;
  std::vector<std::string> path_;
  std::ostringstream defs_;
  std::ostringstream code_;
  std::ostringstream equality_;
  std::vector<std::string> equalityDecls_;
  std::map<std::size_t, std::string> counts_;
  // What encodeList's writes go to: the writer's streaming calls (nested records through
  // writeRecord), a ContentCount (nested records sized by sizeRecord), or a SizedRecord (nested
  // records through writeSized).
  enum class Writes : std::uint8_t { Streaming, Sizing, Sized };
  Writes writes_ = Writes::Streaming;
  int temporaries_ = 0;
};

}  // namespace

std::string cppIdentifier(const std::string& name, const std::string& fallback) {
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool word = u < 0x80 && (std::isalnum(u) != 0 || c == '_');
    if (!word) {
      if (!out.empty() && out.back() != '_') out += '_';
      continue;
    }
    if (c == '_' && !out.empty() && out.back() == '_') continue;  // no double underscore
    out += c;
  }
  while (!out.empty() && out.front() == '_') out.erase(out.begin());  // _X and __ are the implementation's
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (out.empty()) return fallback;
  if (std::isdigit(static_cast<unsigned char>(out[0])) != 0) out = "v" + out;
  if (isKeyword(out)) out += "_";
  return out;
}

CppCode generateCpp(const Schema& schema, const std::string& source, const std::string& stem, const std::string& ns) {
  return Generator(schema, ns).run(source, stem);
}

}  // namespace tslv::tool
