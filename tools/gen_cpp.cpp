// SPDX-License-Identifier: MIT
// The C++ that `tslv gen cpp` writes: per schema entry a struct, and one decoder and one encoder per
// struct, templates over the reader and writer, so that the native codec and the object's interface
// run the same code (tslv/generated_interface.h gives the object the codec's shape). Counts, sizes,
// optional values and nested records follow docs/schema.md as the tool's walker reads them.
//
// The generated code's own names end in an underscore after a stem with a lowercase letter (r_, v_,
// k_, count3_, Rd_): cppIdentifier and camel never give such a name, so no schema name can meet one.
// Everything the code grows by with the schema (entries, values, nesting) is a function or a case of
// its own, never a nesting of the source or a template over all entries, so that compile time stays
// linear in the schema.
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

// A name the generated code cannot take as it is: a keyword, a name the platform defines as a macro
// or type, or a name with no lowercase letter (the spelling of macros: S_OK, HRESULT, ISTSLV3).
bool isReserved(const std::string& name) {
  if (std::none_of(name.begin(), name.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }))
    return true;
  static const std::set<std::string> reserved(std::begin(kCppKeywords), std::end(kCppKeywords));
  return reserved.count(name) != 0;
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
      out << pad << to << " = r_.readByte();\n";
      break;
    case Kind::SignedChar:
      out << pad << to << " = r_.readSignedChar();\n";
      break;
    case Kind::Short:
      out << pad << to << " = r_.readShort();\n";
      break;
    case Kind::UnsignedShort:
      out << pad << to << " = r_.readUnsignedShort();\n";
      break;
    case Kind::Long:
      out << pad << to << " = r_.readLong();\n";
      break;
    case Kind::UnsignedLong:
      out << pad << to << " = r_.readUnsignedLong();\n";
      break;
    case Kind::Double:
      out << pad << to << " = r_.readDouble();\n";
      break;
    case Kind::Form8_16:
    case Kind::Enum:
      out << pad << to << " = r_.read8_16();\n";
      break;
    case Kind::Form16_32:
    case Kind::Twip:
      out << pad << to << " = r_.read16_32();\n";
      break;
    case Kind::TwipPoint:
      out << pad << to << ".x = r_.read16_32();\n" << pad << to << ".y = r_.read16_32();\n";
      break;
    case Kind::TwipSize:
      out << pad << to << ".cx = r_.read16_32();\n" << pad << to << ".cy = r_.read16_32();\n";
      break;
    case Kind::TwipRect:
      for (const char* side : {"left", "top", "right", "bottom"})
        out << pad << to << "." << side << " = r_.read16_32();\n";
      break;
    case Kind::Date:
      out << pad << to << ".dayNumber = r_.readDate();\n";
      break;
    case Kind::Time:
      out << pad << to << ".seconds = static_cast<std::int32_t>(r_.readTime());\n";
      break;
    case Kind::DateTime:
      out << pad << to << ".date.dayNumber = r_.readDate();\n"
          << pad << to << ".time.seconds = static_cast<std::int32_t>(r_.readTime());\n";
      break;
    case Kind::String:
      out << pad << to << ".assign(r_.readString());\n";
      break;
    default:
      break;
  }
}

std::string writeCall(Kind kind, const std::string& from) {
  switch (kind) {
    case Kind::Byte:
    case Kind::Char:
      return "w_.writeByte(" + from + ");";
    case Kind::SignedChar:
      return "w_.writeSignedChar(" + from + ");";
    case Kind::Short:
      return "w_.writeShort(" + from + ");";
    case Kind::UnsignedShort:
      return "w_.writeUnsignedShort(" + from + ");";
    case Kind::Long:
      return "w_.writeLong(" + from + ");";
    case Kind::UnsignedLong:
      return "w_.writeUnsignedLong(" + from + ");";
    case Kind::Double:
      return "w_.writeDouble(" + from + ");";
    case Kind::Form8_16:
    case Kind::Enum:
      return "w_.write8_16(static_cast<std::int16_t>(" + from + "));";
    case Kind::Form16_32:
    case Kind::Twip:
      return "w_.write16_32(static_cast<std::int32_t>(" + from + "));";
    case Kind::TwipPoint:
      return "w_.write16_32(static_cast<std::int32_t>(" + from + ".x)); w_.write16_32(static_cast<std::int32_t>(" +
             from + ".y));";
    case Kind::TwipSize:
      return "w_.write16_32(static_cast<std::int32_t>(" + from + ".cx)); w_.write16_32(static_cast<std::int32_t>(" +
             from + ".cy));";
    case Kind::TwipRect: {
      std::string s;
      for (const char* side : {"left", "top", "right", "bottom"}) {
        s += std::string(s.empty() ? "" : " ") + "w_.write16_32(static_cast<std::int32_t>(" + from + "." + side + "));";
      }
      return s;
    }
    case Kind::Date:
      return "w_.writeDate(" + from + ".dayNumber);";
    case Kind::Time:
      return "w_.writeTime(static_cast<std::uint32_t>(" + from + ".seconds));";
    case Kind::DateTime:
      return "w_.writeDate(" + from + ".date.dayNumber); w_.writeTime(static_cast<std::uint32_t>(" + from +
             ".time.seconds));";
    case Kind::String:
      return "w_.writeString(" + from + ");";
    default:
      return "";
  }
}

// The FlatContents constants of the widest bytes writeCall's writes store for a value of kind, one a
// write; none for a kind that FlatContents does not write.
std::vector<const char*> widestWrites(Kind kind) {
  switch (kind) {
    case Kind::Byte:
    case Kind::Char:
    case Kind::SignedChar:
      return {"kByte"};
    case Kind::Short:
    case Kind::UnsignedShort:
      return {"kShort"};
    case Kind::Long:
    case Kind::UnsignedLong:
    case Kind::Date:
    case Kind::Time:
      return {"kLong"};
    case Kind::DateTime:
      return {"kLong", "kLong"};
    case Kind::Double:
      return {"kDouble"};
    case Kind::Form8_16:
    case Kind::Enum:
      return {"kForm8_16"};
    case Kind::Form16_32:
    case Kind::Twip:
      return {"kForm16_32"};
    case Kind::TwipPoint:
    case Kind::TwipSize:
      return {"kForm16_32", "kForm16_32"};
    case Kind::TwipRect:
      return {"kForm16_32", "kForm16_32", "kForm16_32", "kForm16_32"};
    default:
      return {};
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

// The kind as the generated code names it.
std::string kindEnum(Kind kind) {
  static const char* const names[] = {
      "Byte",     "Char",      "SignedChar", "Short", "UnsignedShort", "Long",     "UnsignedLong", "Double",
      "Form8_16", "Form16_32", "Enum",       "Twip",  "TwipPoint",     "TwipSize", "TwipRect",     "Date",
      "Time",     "DateTime",  "String",     "Block", "Record",        "Group"};
  return std::string("::tslv::gen::Kind::") + names[static_cast<std::size_t>(kind)];
}

// Kinds read with more than one call: a failure is reported at the value's first byte.
bool readsInParts(Kind kind) {
  return kind == Kind::TwipPoint || kind == Kind::TwipSize || kind == Kind::TwipRect || kind == Kind::DateTime;
}

// A C++ string literal of text.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      const char* digits = "01234567";
      out += '\\';
      out += digits[u >> 6];
      out += digits[(u >> 3) & 7];
      out += digits[u & 7];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Record values of more possible structs than this are held as AnyRecord, not as a std::variant:
// a variant's cost to compile grows with its alternatives, past the compilers' limits in the hundreds.
constexpr std::size_t kLargestVariant = 8;

struct RecordChoice {
  std::vector<const RecordEntry*> entries;
  std::vector<std::uint16_t> rawTypes;  // types taken as raw; empty with anyRaw
  bool anyRaw = false;                  // any type without an entry is raw
  bool any = false;                     // no `types`: every record type is allowed
  std::vector<std::uint16_t> types;     // the allowed types, without `any`
  bool raw() const { return anyRaw || !rawTypes.empty(); }
};

constexpr std::size_t kNoRank = static_cast<std::size_t>(-1);

class Generator {
 public:
  Generator(const Schema& schema, std::string ns) : schema_(schema), ns_(std::move(ns)), q_("::" + ns_ + "::") {}

  CppCode run(const std::string& source, const std::string& stem) {
    GeneratedNames top({"AnyRecord", "RawRecord"});
    for (const auto& entry : schema_.entries()) {
      std::string wanted = camel(entry->name);
      if (wanted.empty()) {
        wanted = "Record" + std::to_string(entry->type) + (entry->anySchema ? "" : "_" + std::to_string(entry->schema));
      }
      if (isReserved(wanted)) wanted += "_";
      names_[entry.get()] = top.unique(wanted);
      index_[entry.get()] = order_.size();
      order_.push_back(entry.get());
    }
    rankEntries();
    for (const RecordEntry* entry : order_) emitEntry(entry);
    for (const RecordEntry* entry : order_) emitFunctions(entry, members_.at(entry));

    std::ostringstream h;
    h << "// Generated by `tslv gen cpp` from " << source << ". Do not edit: change the schema and generate again.\n"
      << "//\n"
      << "// One struct per record entry of the schema, with\n"
      << "//   bool decode(tslv::codec::Reader&, T&[, tslv::gen::DecodeError&])   one whole record, replacing T\n"
      << "//   void encode(tslv::codec::Writer&, const T&)\n"
      << "//   HRESULT load(ISTSLV3*, T&[, DecodeError&]), HRESULT save(ISTSLV3*, const T&)   the same through the "
         "object\n"
      << "//   forEachValue(T&, f)   f(const tslv::gen::ValueInfo&, member) for each value, in order\n"
      << "// and AnyRecord, a record of any of them or a tslv::gen::RawRecord, for whole streams:\n"
      << "//   decode(reader, AnyRecord&), decodeStream(reader, std::vector<AnyRecord>&), encodeStream(...).\n"
      << "// Define TSLV_GEN_NO_INTERFACE before including it to leave out load and save (and tslv/tslv.h).\n"
      << "// docs/codegen.md says which type each kind takes and what decoding allocates.\n"
      << "#pragma once\n\n"
      << "#include <cstddef>\n#include <cstdint>\n#include <optional>\n#include <string>\n#include <type_traits>\n"
      << "#include <utility>\n#include <variant>\n#include <vector>\n\n"
      << "#include <tslv/codec.h>\n#include <tslv/generated.h>\n"
      << "#ifndef TSLV_GEN_NO_INTERFACE\n#include <tslv/generated_interface.h>\n#endif\n\n"
      << "namespace " << ns_ << " {\n\n";
    for (const RecordEntry* entry : order_) h << "struct " << names_[entry] << ";\n";
    h << "class AnyRecord;\n\nnamespace detail {\n"
      << "// The number of each struct in AnyRecord: its entry's place in the schema, RawRecord last.\n"
      << "template <class T>\ninline constexpr std::size_t anyIndex = static_cast<std::size_t>(-1);\n";
    for (const RecordEntry* entry : order_) {
      h << "template <>\ninline constexpr std::size_t anyIndex<" << q_ << names_[entry] << "> = " << index_[entry]
        << ";\n";
    }
    h << "template <>\ninline constexpr std::size_t anyIndex<::tslv::gen::RawRecord> = " << order_.size() << ";\n"
      << "}  // namespace detail\n\n";
    h << "// What forEachValue tells of each value.\nnamespace detail {\n"
      << infos_.str() << "}  // namespace detail\n\n";
    anyRecordClass(h);
    h << defs_.str();
    anyRecordTemplates(h);
    h << "namespace detail {\n\n"
      << "// The decoder and encoders of each struct, found by its type alone (no overload set over the\n"
      << "// schema's structs, whose weighing at each call would grow with the square of the entries).\n"
      << "template <class T>\nstruct Coder;\n";
    for (const RecordEntry* entry : order_) {
      const std::string n = q_ + names_.at(entry);
      h << "template <>\nstruct Coder<" << n << "> {\n"
        << "  template <class Rd_>\n  static bool decodeContents(Rd_& r_, " << n
        << "& v_, ::tslv::gen::detail::Frame& f_);\n"
        << "  template <class Rd_>\n  static bool readRecord(Rd_& r_, " << n
        << "& v_, ::tslv::gen::detail::Decoding& x_);\n"
        << "  template <class Wr_>\n  static void writeRecord(Wr_& w_, const " << n << "& v_);\n"
        << "  template <class Pa_>\n  static void writeSized(Pa_& outer_, const " << n
        << "& v_, ::tslv::codec::Sizer& s_);\n"
        << "  static std::size_t sizeRecord(const " << n << "& v_, ::tslv::codec::Sizer& s_);\n";
      if (sizedFirst(*entry)) {
        h << "  static std::size_t contentLength(const " << n << "& v_);\n"
          << "  static void writeFlat(::tslv::codec::Writer& writer_, const " << n << "& v_);\n";
      }
      h << "};\n";
    }
    h << "template <class Rd_>\nbool readAny(Rd_& r_, " << q_
      << "AnyRecord& v_, ::tslv::gen::detail::Frame& f_, const ::tslv::codec::Header& h_);\n"
      << "template <class Rd_> bool readRecord(Rd_& r_, " << q_
      << "AnyRecord& v_, ::tslv::gen::detail::Decoding& x_);\n\n";
    // One function object per way of writing a record of any struct: every record value that may
    // hold several structs visits with the same one, so each visit is instantiated once, not once a value.
    h << "template <class Wr_>\nstruct WriteOne_ {\n  Wr_& w_;\n"
      << "  template <class T>\n  void operator()(const T& x_) const {\n    Coder<T>::writeRecord(w_, x_);\n  }\n};\n"
      << "struct SizeOne_ {\n  ::tslv::codec::ContentCount& w_;\n  ::tslv::codec::Sizer& s_;\n"
      << "  template <class T>\n  void operator()(const T& x_) const {\n    w_.add(Coder<T>::sizeRecord(x_, s_));\n  "
         "}\n};\n"
      << "template <class Pa_>\nstruct WriteSizedOne_ {\n  Pa_& w_;\n  ::tslv::codec::Sizer& s_;\n"
      << "  template <class T>\n  void operator()(const T& x_) const {\n    Coder<T>::writeSized(w_, x_, s_);\n  "
         "}\n};\n\n";
    h << "template <>\nstruct Coder<::tslv::gen::RawRecord> {\n"
      << "static std::size_t sizeRecord(const ::tslv::gen::RawRecord& v_, ::tslv::codec::Sizer& s_) {\n"
      << "  return s_.note(s_.place(), v_.recordType, v_.schema, v_.contents.size());\n}\n\n";
    h << "template <class Pa_>\n"
      << "static void writeSized(Pa_& outer_, const ::tslv::gen::RawRecord& v_, ::tslv::codec::Sizer& s_) {\n"
      << "  ::tslv::codec::SizedRecord w_ = outer_.startSized(v_.recordType, v_.schema, s_.next());\n"
      << "  ::tslv::gen::detail::writeBytes(w_, v_.contents, v_.contents.size());\n"
      << "  outer_.endSized(w_);\n}\n\n";
    h << "template <class Wr_>\nstatic void writeRecord(Wr_& w_, const ::tslv::gen::RawRecord& v_) {\n"
      << "  if constexpr (std::is_same_v<Wr_, ::tslv::codec::Writer>) {\n"
      << "    ::tslv::codec::SizedRecord r_ = w_.startSized(v_.recordType, v_.schema, v_.contents.size());\n"
      << "    ::tslv::gen::detail::writeBytes(r_, v_.contents, v_.contents.size());\n"
      << "    w_.endSized(r_);\n"
      << "  } else {\n"
      << "    w_.startRecord(v_.recordType, v_.schema);\n"
      << "    ::tslv::gen::detail::writeBytes(w_, v_.contents, v_.contents.size());\n"
      << "    w_.endRecord();\n  }\n}\n};\n\n";
    h << "template <class Rd_>\n"
      << "inline bool readRaw(Rd_& r_, ::tslv::gen::RawRecord& v_, const ::tslv::codec::Header& h_) {\n"
      << "  v_.recordType = h_.recordType;\n  v_.schema = h_.schema;\n"
      << "  return ::tslv::gen::detail::readBytes(r_, r_.remaining(), v_.contents);\n}\n\n";
    h << code_.str();
    readAny(h);
    h << "// A whole record of any struct, or of any type into an AnyRecord.\n"
      << "template <class Rd_, class Rec_>\ninline bool read(Rd_& r_, Rec_& v_, ::tslv::gen::detail::Decoding& x_) {\n"
      << "  return Coder<Rec_>::readRecord(r_, v_, x_);\n}\n"
      << "template <class Rd_>\ninline bool read(Rd_& r_, " << q_
      << "AnyRecord& v_, ::tslv::gen::detail::Decoding& x_) {\n  return readRecord(r_, v_, x_);\n}\n"
      << "template <class Wr_, class Rec_>\ninline void write(Wr_& w_, const Rec_& v_) {\n"
      << "  Coder<Rec_>::writeRecord(w_, v_);\n}\n\n";
    h << "}  // namespace detail\n\n";
    api(h);
    h << "}  // namespace " << ns_ << "\n";

    CppCode result;
    result.header = h.str();
    result.example = example(source, stem);
    return result;
  }

 private:
  enum class State : std::uint8_t { Fresh, Building, Done };

  struct Member {
    std::string name;              // the C++ member
    std::string label;             // the value's name in the schema, as a C++ literal
    std::string type;              // of one value (std::optional around it when optional)
    bool boxed = false;            // a record value held in a Box
    bool variant = false;          // a record value held in a std::variant
    bool any = false;              // a record value held in an AnyRecord
    RecordChoice choice;           // record values
    const Item* single = nullptr;  // groups of one value: the vector holds that value's type
    std::vector<Member> items;     // groups: the element's members (one for a group of one value)
    std::string elementType;       // groups: the vector's element type, qualified
    std::string info;              // the name of the value's ValueInfo
    int group = -1;                // groups: the number of their functions
  };

  // ---- Records that must contain themselves ------------------------------------------------------

  // The record values that every record of the items holds: not optional, and not in a group that
  // may repeat no time.
  static void requiredRecords(const std::vector<Item>& items, std::vector<const Item*>& out) {
    for (const Item& item : items) {
      if (item.optional) continue;
      if (item.kind == Kind::Record) out.push_back(&item);
      if (item.kind == Kind::Group && item.count.by == Count::By::Fixed && item.count.fixed > 0)
        requiredRecords(item.items, out);
    }
  }

  // The depth of the smallest record of each entry (kNoRank: none is finite, the entry must contain
  // itself); a record value made empty holds its alternative of the least depth, which comes first.
  void rankEntries() {
    std::map<const RecordEntry*, std::vector<const Item*>> required;
    for (const RecordEntry* entry : order_) {
      rank_[entry] = kNoRank;
      requiredRecords(entry->items, required[entry]);
    }
    for (bool changed = true; changed;) {
      changed = false;
      for (const RecordEntry* entry : order_) {
        std::size_t deepest = 0;
        for (const Item* item : required[entry]) {
          deepest = std::max(deepest, leastRank(choiceOf(*item)));
          if (deepest == kNoRank) break;
        }
        const std::size_t rank = deepest == kNoRank ? kNoRank : deepest + 1;
        if (rank < rank_[entry]) {
          rank_[entry] = rank;
          changed = true;
        }
      }
    }
    for (const RecordEntry* entry : order_) {
      if (rank_[entry] == kNoRank) {
        throw SchemaError{"record entry \"" + entry->name + "\" (type " + std::to_string(entry->type) +
                          ") must contain a record of its own type, so no stream can hold one: make the value "
                          "optional or put it in a group"};
      }
    }
  }

  std::size_t leastRank(const RecordChoice& choice) const {
    if (choice.raw() || choice.entries.size() + 1 > kLargestVariant) return 0;  // an empty raw record
    std::size_t least = kNoRank;
    for (const RecordEntry* entry : choice.entries) least = std::min(least, rank_.at(entry));
    return least;
  }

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
    body << equalityAndReflectionOf(name, members, entry->anySchema ? "recordSchema" : "", "  ") << "};\n\n";
    defs_ << body.str();
    members_[entry] = members;
    state_[entry] = State::Done;
  }

  std::vector<Member> structMembers(const std::vector<Item>& items, GeneratedNames& scope, std::ostream& body,
                                    const std::string& pad) {
    std::vector<Member> members;
    std::size_t index = 0;
    for (const Item& item : items) {
      Member member;
      member.name = scope.unique(cppIdentifier(item.name, "value" + std::to_string(index++)));
      member.label = literal(item.name.empty() ? member.name : item.name);
      member.type = memberType(item, member, scope, body, pad);
      member.info = infoOf(item, member);
      body << pad << (item.optional ? "std::optional<" + member.type + ">" : member.type) << " " << member.name
           << (item.optional || !scalarType(item.kind) || item.kind == Kind::String || item.kind == Kind::Block ? ""
                                                                                                                : "{}")
           << ";\n";
      members.push_back(std::move(member));
    }
    return members;
  }

  std::string infoOf(const Item& item, const Member& member) {
    const std::string element = member.single != nullptr ? "&" + member.items[0].info : "nullptr";
    std::string name = "valueInfo" + std::to_string(++infoCount_);
    infos_ << "inline constexpr ::tslv::gen::ValueInfo " << name << "{" << member.label << ", " << kindEnum(item.kind)
           << ", " << (item.optional ? "true" : "false") << ", " << element << "};\n";
    return name;
  }

  // soft: the value is held in a vector, which may be declared with a type not yet complete.
  std::string memberType(const Item& item, Member& member, GeneratedNames& scope, std::ostream& body,
                         const std::string& pad, bool soft = false) {
    if (const char* scalar = scalarType(item.kind)) return scalar;
    if (item.kind == Kind::Record) return recordType(item, member, soft);
    member.group = groupCount_++;
    // A group: a vector of its one value's type, or of a struct of its values. A group of one group
    // takes a struct too: vectors of vectors nested deep cost compilers time that doubles per level.
    if (item.items.size() == 1 && item.items[0].kind != Kind::Group) {
      member.single = &item.items[0];
      Member inner;
      inner.name = member.name;
      inner.label = literal(item.items[0].name.empty() ? member.name : item.items[0].name);
      std::string type = memberType(item.items[0], inner, scope, body, pad, !item.items[0].optional);
      inner.info = infoOf(item.items[0], inner);
      if (item.items[0].optional) type = "std::optional<" + type + ">";
      member.items.push_back(std::move(inner));
      member.elementType = type;
      return "std::vector<" + type + ">";
    }
    const std::string element = scope.unique(camel(member.name) + "Entry");
    body << pad << "struct " << element << " {\n";
    GeneratedNames inner;
    inner.reserve(element);
    std::string qualified = q_;
    for (const std::string& outer : path_) qualified += outer + "::";
    qualified += element;
    path_.push_back(element);
    member.items = structMembers(item.items, inner, body, pad + "  ");
    path_.pop_back();
    body << equalityAndReflectionOf(element, member.items, "", pad + "  ") << pad << "};\n";
    member.elementType = qualified;
    return "std::vector<" + qualified + ">";
  }

  RecordChoice choiceOf(const Item& item) const {
    RecordChoice choice;
    if (item.types.empty()) {
      choice.any = true;
      for (const RecordEntry* entry : order_) choice.entries.push_back(entry);
      choice.anyRaw = !schema_.closed();
      return choice;
    }
    for (const std::uint16_t type : item.types) {
      if (std::find(choice.types.begin(), choice.types.end(), type) == choice.types.end()) choice.types.push_back(type);
    }
    for (const std::uint16_t type : choice.types) {
      bool anySchema = false;
      for (const RecordEntry* entry : entriesOf(type)) {
        choice.entries.push_back(entry);
        anySchema = anySchema || entry->anySchema;
      }
      if (!anySchema && !schema_.closed()) choice.rawTypes.push_back(type);
    }
    return choice;
  }

  const std::vector<const RecordEntry*>& entriesOf(std::uint16_t type) const {
    if (byType_.empty()) {
      for (const RecordEntry* entry : order_) byType_[entry->type].push_back(entry);
    }
    static const std::vector<const RecordEntry*> none;
    const auto found = byType_.find(type);
    return found == byType_.end() ? none : found->second;
  }

  std::string recordType(const Item& item, Member& member, bool soft) {
    member.choice = choiceOf(item);
    if (member.choice.entries.size() + (member.choice.raw() ? 1 : 0) > kLargestVariant) {
      member.any = true;
      return q_ + "AnyRecord";
    }
    // The alternative of least depth first: the one a value made empty holds.
    std::stable_sort(member.choice.entries.begin(), member.choice.entries.end(),
                     [this](const RecordEntry* a, const RecordEntry* b) { return rank_.at(a) < rank_.at(b); });
    for (const RecordEntry* entry : member.choice.entries) {
      if (soft) break;
      if (state_[entry] == State::Fresh) emitEntry(entry);
      if (state_[entry] == State::Building) member.boxed = true;
    }
    std::string type;
    if (member.choice.entries.size() == 1 && !member.choice.raw()) {
      type = q_ + names_.at(member.choice.entries[0]);
    } else if (member.choice.entries.empty()) {
      type = "::tslv::gen::RawRecord";
    } else {
      member.variant = true;
      type = "std::variant<";
      if (member.choice.raw() && leastRank(member.choice) == 0) type += "::tslv::gen::RawRecord, ";
      for (const RecordEntry* entry : member.choice.entries) type += q_ + names_.at(entry) + ", ";
      type = type.substr(0, type.size() - 2) + ">";
    }
    return member.boxed ? "::tslv::gen::Box<" + type + ">" : type;
  }

  // Equality and forEachValue as static members, which the namespace's one operator== and one
  // forEachValue call: friends or overloads per struct would make each declaration and each call
  // weigh those of every other struct, a cost that grows with the square of the entries.
  static std::string equalityAndReflectionOf(const std::string& type, const std::vector<Member>& members,
                                             const std::string& extra, const std::string& pad) {
    std::ostringstream f;
    // equal_ is what generated code calls, never ==.
    f << pad << "static bool equal_(const " << type << "& a_, const " << type << "& b_) {\n" << pad << "  return ";
    std::string terms;
    if (!extra.empty()) terms = "a_." + extra + " == b_." + extra;
    for (const Member& m : members) {
      terms += (terms.empty() ? "" : " &&\n" + pad + "         ") +
               ("::tslv::gen::detail::same(a_." + m.name + ", b_." + m.name + ")");
    }
    f << (terms.empty() ? "(void)a_, (void)b_, true" : terms) << ";\n"
      << pad << "}\n"
      << pad << "static void clear_(" << type << "& v_) {\n";
    if (!extra.empty()) f << pad << "  v_." << extra << " = 1360;\n";
    if (members.empty() && extra.empty()) f << pad << "  (void)v_;\n";
    for (const Member& m : members) f << pad << "  ::tslv::gen::detail::clear(v_." << m.name << ");\n";
    f << pad << "}\n"
      << pad << "template <class V_, class Fn_>\n"
      << pad << "static void forEachValue_(V_& v_, Fn_&& f_) {\n";
    if (members.empty()) f << pad << "  (void)v_;\n" << pad << "  (void)f_;\n";
    for (const Member& m : members) f << pad << "  f_(detail::" << m.info << ", v_." << m.name << ");\n";
    f << pad << "}\n";
    return f.str();
  }

  // ---- AnyRecord -----------------------------------------------------------------------------------

  void anyRecordClass(std::ostream& h) const {
    h << "// A record of any entry of the schema, or a RawRecord for a type (or schema number) no entry names:\n"
      << "// one heap allocation, its struct told by index() (the entry's place in the schema; kRawIndex for a\n"
      << "// RawRecord). Made empty it holds an empty RawRecord of type 0, and allocates nothing.\n"
      << "class AnyRecord {\n public:\n"
      << "  static constexpr std::size_t kRawIndex = " << order_.size() << ";\n"
      << "  AnyRecord() noexcept = default;\n"
      << "  template <class T, std::enable_if_t<detail::anyIndex<std::decay_t<T>> != static_cast<std::size_t>(-1), "
         "int> = 0>\n"
      << "  AnyRecord(T&& value) {  // NOLINT: as a std::variant converts\n"
      << "    emplace<std::decay_t<T>>() = std::forward<T>(value);\n  }\n"
      << "  std::size_t index() const noexcept { return held_.value() != nullptr ? held_.index() : kRawIndex; }\n"
      << "  template <class T>\n  bool holds() const noexcept { return index() == detail::anyIndex<T>; }\n"
      << "  // A T made empty, in place of what was held.\n"
      << "  template <class T>\n  T& emplace() { return held_.emplace<T>(detail::anyIndex<T>); }\n"
      << "  // The T held, or nullptr.\n"
      << "  template <class T>\n  T* get() noexcept;\n"
      << "  template <class T>\n  const T* get() const noexcept;\n"
      << "  // f(the struct held), as std::visit does.\n"
      << "  template <class F>\n  decltype(auto) visit(F&& f);\n"
      << "  template <class F>\n  decltype(auto) visit(F&& f) const;\n"
      << "  static bool equal_(const AnyRecord& a_, const AnyRecord& b_);\n"
      << "\n"
      << " private:\n  ::tslv::gen::detail::Held held_;\n};\n\n"
      << "// == and != of every struct (equal ones encode to the same bytes), and of AnyRecord.\n"
      << "template <class Rec_, std::enable_if_t<::tslv::gen::detail::HasEqual<Rec_>::value, int> = 0>\n"
      << "inline bool operator==(const Rec_& a_, const Rec_& b_) {\n  return Rec_::equal_(a_, b_);\n}\n"
      << "template <class Rec_, std::enable_if_t<::tslv::gen::detail::HasEqual<Rec_>::value, int> = 0>\n"
      << "inline bool operator!=(const Rec_& a_, const Rec_& b_) {\n  return !Rec_::equal_(a_, b_);\n}\n"
      << "// f(const tslv::gen::ValueInfo&, member) for each value of a struct (or of a group's element\n"
      << "// struct), in the schema's order; the members are const when v is.\n"
      << "template <class Rec_, class Fn_>\n"
      << "inline auto forEachValue(Rec_& v_, Fn_&& f_) -> decltype(std::decay_t<Rec_>::forEachValue_(v_, f_)) {\n"
      << "  return std::decay_t<Rec_>::forEachValue_(v_, f_);\n}\n\n";
  }

  void anyRecordTemplates(std::ostream& h) const {
    h << "template <class T>\ninline T* AnyRecord::get() noexcept {\n"
      << "  if constexpr (std::is_same_v<T, ::tslv::gen::RawRecord>) {\n"
      << "    if (held_.value() == nullptr) return &emplace<T>();\n  }\n"
      << "  return index() == detail::anyIndex<T> ? static_cast<T*>(held_.value()) : nullptr;\n}\n"
      << "template <class T>\ninline const T* AnyRecord::get() const noexcept {\n"
      << "  if constexpr (std::is_same_v<T, ::tslv::gen::RawRecord>) {\n"
      << "    if (held_.value() == nullptr) return &::tslv::gen::detail::emptyOf<::tslv::gen::RawRecord>();\n  }\n"
      << "  return index() == detail::anyIndex<T> ? static_cast<const T*>(held_.value()) : nullptr;\n}\n";
    for (const char* constness : {"", "const "}) {
      h << "template <class F>\ninline decltype(auto) AnyRecord::visit(F&& f) " << constness << "{\n"
        << "  switch (index()) {\n";
      for (const RecordEntry* entry : order_) {
        h << "    case " << index_.at(entry) << ":\n      return f(*static_cast<" << constness << q_ << names_.at(entry)
          << "*>(held_.value()));\n";
      }
      h << "    default:\n      return f(*get<::tslv::gen::RawRecord>());\n  }\n}\n";
    }
    h << "inline bool AnyRecord::equal_(const AnyRecord& a_, const AnyRecord& b_) {\n"
      << "  if (a_.index() != b_.index()) return false;\n"
      << "  return a_.visit([&b_](const auto& x_) {\n"
      << "    using T = std::decay_t<decltype(x_)>;\n"
      << "    return ::tslv::gen::detail::same(x_, *b_.template get<T>());\n  });\n}\n";
    h << "\n";
  }

  // The record of header h_, read by the entry Schema::find picks: of its schema number first, then
  // of any schema, then raw bytes (in a closed schema, a mismatch).
  void readAny(std::ostream& h) const {
    h << "template <class Rd_>\ninline bool readAny(Rd_& r_, " << q_
      << "AnyRecord& v_, ::tslv::gen::detail::Frame& f_, const ::tslv::codec::Header& h_) {\n"
      << "  switch (h_.recordType) {\n";
    std::map<std::uint16_t, std::vector<const RecordEntry*>> byType;
    for (const RecordEntry* entry : order_) byType[entry->type].push_back(entry);
    for (const auto& [type, entries] : byType) {
      h << "    case " << type << ":\n";
      bool any = false;
      for (const RecordEntry* entry : entries) {
        if (entry->anySchema) continue;
        h << "      if (h_.schema == " << entry->schema << ") return Coder<" << q_ << names_.at(entry)
          << ">::decodeContents(r_, v_.emplace<" << q_ << names_.at(entry) << ">(), f_);\n";
      }
      for (const RecordEntry* entry : entries) {
        if (!entry->anySchema) continue;
        h << "      return Coder<" << q_ << names_.at(entry) << ">::decodeContents(r_, v_.emplace<" << q_
          << names_.at(entry) << ">(), f_);\n";
        any = true;
      }
      if (!any) h << "      break;\n";
    }
    h << "    default:\n      break;\n  }\n";
    if (schema_.closed()) {
      h << "  (void)v_;\n  r_.fail(::tslv::codec::Error::badLength);\n"
        << "  return f_.fail(::tslv::gen::DecodeReason::notInSchema, 0, \"\", ::tslv::gen::Kind::Record);\n}\n\n";
    } else {
      h << "  (void)f_;\n  return readRaw(r_, v_.emplace<::tslv::gen::RawRecord>(), h_);\n}\n\n";
    }
    h << "inline const char* entryName(std::size_t index) {\n  static const char* const names[] = {";
    for (const RecordEntry* entry : order_) h << literal(entry->name.empty() ? names_.at(entry) : entry->name) << ", ";
    h << "\"\"};\n  return names[index];\n}\n\n";
    h << "template <class Rd_>\ninline bool readRecord(Rd_& r_, " << q_
      << "AnyRecord& v_, ::tslv::gen::detail::Decoding& x_) {\n"
      << "  v_ = " << q_ << "AnyRecord{};\n"
      << "  return ::tslv::gen::detail::readOne(r_, x_, -1, -1, \"\", \"\", [&v_](auto& c_, auto& f_, const char*& "
         "name_) {\n"
      << "    const bool read_ = readAny(c_, v_, f_, f_.header());\n"
      << "    name_ = entryName(v_.index());\n    return read_;\n  });\n}\n\n";
  }

  // ---- Decoders ----------------------------------------------------------------------------------

  void emitFunctions(const RecordEntry* entry, const std::vector<Member>& members) {
    const std::string n = q_ + names_.at(entry);
    std::ostringstream c;
    c << "template <class Rd_>\ninline bool Coder<" << n << ">::decodeContents(Rd_& r_, " << n
      << "& v_, ::tslv::gen::detail::Frame& f_) {\n";
    if (entry->anySchema) c << "  v_.recordSchema = f_.schema();\n";
    countsArray(*entry, "std::int64_t", c);
    decodeList(entry->items, members, "v_", "  ", c);
    c << "  if (!r_.atEnd()) {  // bytes left over after the values\n"
      << "    const std::size_t p_ = r_.position();\n"
      << "    r_.fail(::tslv::codec::Error::badLength);\n"
      << "    return f_.fail(::tslv::gen::DecodeReason::leftover, p_, \"\", ::tslv::gen::Kind::Record);\n  }\n"
      << "  (void)v_;\n  (void)f_;\n  return true;\n}\n\n";
    const std::string label = literal(entry->name.empty() ? names_.at(entry) : entry->name);
    const std::string what = literal("not a " + names_.at(entry) + " (type " + std::to_string(entry->type) +
                                     (entry->anySchema ? "" : ", schema " + std::to_string(entry->schema)) + ")");
    c << "template <class Rd_>\ninline bool Coder<" << n << ">::readRecord(Rd_& r_, " << n
      << "& v_, ::tslv::gen::detail::Decoding& x_) {\n"
      << "  " << n << "::clear_(v_);\n"
      << "  return ::tslv::gen::detail::readOne(r_, x_, " << entry->type << ", "
      << (entry->anySchema ? std::string("-1") : std::to_string(entry->schema)) << ", " << label << ", " << what
      << ",\n                                     [&v_](auto& c_, auto& f_, const char*&) { return "
         "decodeContents(c_, v_, f_); });\n}\n\n";
    emitEncoders(entry, members, c);
    code_ << c.str();
  }

  static void countsArray(const RecordEntry& entry, const char* type, std::ostream& c) {
    if (entry.slots == 0) {
      c << "  std::" << (std::string(type) == "std::int64_t" ? "int64_t" : "size_t") << "* const k_ = nullptr;\n";
    } else {
      c << "  " << type << " k_[" << entry.slots << "] = {};\n";
    }
    c << "  (void)k_;\n";
  }

  std::string fresh(const char* stem) { return stem + std::to_string(++temporaries_) + "_"; }

  // From the first optional value on, each value is read only while bytes remain: once none remain,
  // every later (optional) value sees the same, so each tests it on its own.
  void decodeList(const std::vector<Item>& items, const std::vector<Member>& members, const std::string& at,
                  const std::string& pad, std::ostream& c) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const Member& member = members[i];
      std::string target = at + "." + member.name;
      if (item.optional) {
        const std::string t = fresh("o");
        c << pad << "if (!r_.atEnd()) {\n"
          << pad << "  auto& " << t << " = " << target << ".emplace();\n"
          << pad << "  (void)" << t << ";\n";
        decodeValue(item, member, t, pad + "  ", c);
        c << pad << "}\n";
      } else {
        decodeValue(item, member, target, pad, c);
      }
    }
  }

  // The count of a block or group, in a variable or as a constant.
  std::string countExpr(const Item& item, const Member& member, const std::string& pad, std::ostream& c) {
    switch (item.count.by) {
      case Count::By::Fixed:
        return std::to_string(item.count.fixed) + "u";
      case Count::By::Rest:
        return "r_.remaining()";
      case Count::By::Value: {
        std::string n = fresh("n");
        const std::string k = "k_[" + std::to_string(item.count.valueSlot) + "]";
        c << pad << "if (" << k << " < 0) {\n"
          << pad << "  r_.fail(::tslv::codec::Error::badLength);\n"
          << pad << "  return f_.fail(::tslv::gen::DecodeReason::negative, r_.position(), " << member.label << ", "
          << kindEnum(item.kind) << ", " << k << ");\n"
          << pad << "}\n"
          << pad << "const auto " << n << " = static_cast<std::size_t>(" << k << ");\n";
        return n;
      }
    }
    return "0u";
  }

  void decodeValue(const Item& item, const Member& member, const std::string& target, const std::string& pad,
                   std::ostream& c) {
    switch (item.kind) {
      case Kind::Block: {
        const std::string n = countExpr(item, member, pad, c);
        c << pad << "if (!::tslv::gen::detail::readBytes(r_, " << n << ", " << target << "))\n"
          << pad << "  return f_.value(r_, r_.position(), " << member.label << ", ::tslv::gen::Kind::Block);\n";
        break;
      }
      case Kind::Record:
        decodeRecord(member, target, pad, c);
        break;
      case Kind::Group: {
        if (item.count.by == Count::By::Fixed && item.count.fixed == 0) {
          c << pad << "(void)" << target << ";  // a group that never repeats\n";
          break;
        }
        const std::string function = decodeGroup(item, member);
        const std::string i = fresh("i");
        if (item.count.by == Count::By::Rest) {
          c << pad << "for (std::size_t " << i << " = 0; !r_.atEnd(); ++" << i << ") {\n";
        } else {
          const std::string n = countExpr(item, member, pad, c);
          c << pad << "::tslv::gen::detail::reserveFor(" << target << ", " << n << ", r_.remaining());\n"
            << pad << "for (std::size_t " << i << " = 0; " << i << " < " << n << "; ++" << i << ") {\n";
        }
        c << pad << "  if (!" << function << "(r_, " << target << ".emplace_back(), f_, k_)) return f_.element("
          << member.label << ", " << i << ");\n"
          << pad << "}\n";
        break;
      }
      default: {
        std::string at = "r_.position()";
        if (readsInParts(item.kind)) {
          at = fresh("p");
          c << pad << "const std::size_t " << at << " = r_.position();\n";
        }
        readScalar(item.kind, target, c, pad);
        c << pad << "if (!r_.ok()) return f_.value(r_, " << at << ", " << member.label << ", " << kindEnum(item.kind)
          << ");\n";
        break;
      }
    }
    if (item.slot >= 0) {
      c << pad << "k_[" << item.slot << "] = static_cast<std::int64_t>(" << target << ");\n";
    }
  }

  // One repetition of a group, a function of its own: nesting in the source stays flat however deep
  // groups nest, and each compiles once.
  std::string decodeGroup(const Item& item, const Member& member) {
    std::string name = "decodeGroup" + std::to_string(member.group);
    std::ostringstream c;
    c << "template <class Rd_>\nTSLV_GEN_OUT_OF_LINE inline bool " << name << "(Rd_& r_, " << member.elementType
      << "& v_, ::tslv::gen::detail::Frame& f_, std::int64_t* k_) {\n  (void)r_;\n  (void)k_;\n  (void)f_;\n";
    if (member.single != nullptr) {
      if (member.single->optional) {
        c << "  if (r_.atEnd()) return true;\n  auto& o_ = v_.emplace();\n  (void)o_;\n";
        decodeValue(*member.single, member.items[0], "o_", "  ", c);
      } else {
        decodeValue(*member.single, member.items[0], "v_", "  ", c);
      }
    } else {
      decodeList(item.items, member.items, "v_", "  ", c);
    }
    c << "  (void)v_;\n  return true;\n}\n\n";
    code_ << c.str();
    return name;
  }

  void decodeRecord(const Member& member, const std::string& target, const std::string& pad, std::ostream& c) {
    const std::string p = fresh("p");
    const std::string h = fresh("h");
    const std::string in = fresh("c");
    const std::string frame = fresh("f");
    c << pad << "{\n"
      << pad << "  const std::size_t " << p << " = r_.position();\n"
      << pad << "  ::tslv::codec::Header " << h << "{};\n"
      << pad << "  if (!r_.readHeader(" << h << ")) {\n"
      << pad << "    if (r_.ok()) r_.fail(::tslv::codec::Error::cut);\n"
      << pad << "    return f_.fail(::tslv::gen::DecodeReason::noHeader, " << p << ", " << member.label
      << ", ::tslv::gen::Kind::Record);\n"
      << pad << "  }\n"
      << pad << "  auto " << in << " = r_.contents(" << h << ");\n"
      << pad << "  if (!r_.ok())\n"
      << pad << "    return f_.fail(::tslv::gen::DecodeReason::tooLong, " << p << ", " << member.label
      << ", ::tslv::gen::Kind::Record, " << h << ".contentLength);\n"
      << pad << "  ::tslv::gen::detail::Frame " << frame << "(f_.decoding(), f_.where(" << p << "), " << h << ");\n"
      << pad << "  if (" << frame << ".tooDeep()) {\n"
      << pad << "    r_.fail(::tslv::codec::Error::badLength);\n"
      << pad << "    return " << frame << ".fail(::tslv::gen::DecodeReason::tooDeep, 0, " << member.label
      << ", ::tslv::gen::Kind::Record);\n"
      << pad << "  }\n";
    const std::string to = member.boxed ? "(*" + target + ")" : target;
    const std::string failed = "{\n" + pad + "    r_.fail(" + in + ".error());\n" + pad + "    return f_.member(" +
                               member.label + ");\n" + pad + "  }\n";
    const std::string notAllowed = "r_.fail(::tslv::codec::Error::badLength);\n" + pad +
                                   "    return f_.fail(::tslv::gen::DecodeReason::typeNotAllowed, " + p + ", " +
                                   member.label + ", ::tslv::gen::Kind::Record, " + h + ".recordType);\n";
    if (member.any) {
      if (!member.choice.any) {
        c << pad << "  switch (" << h << ".recordType) {\n";
        for (const std::uint16_t type : member.choice.types) c << pad << "    case " << type << ":\n";
        c << pad << "      break;\n" << pad << "    default:\n" << pad << "      " << notAllowed;
        c << pad << "  }\n";
      }
      c << pad << "  if (!readAny(" << in << ", " << to << ", " << frame << ", " << h << ")) " << failed;
      c << pad << "}\n";
      return;
    }
    const RecordChoice& choice = member.choice;
    bool first = true;
    auto branch = [&](const std::string& condition) {
      c << pad << "  " << (first ? "if (" : "} else if (") << condition << ") {\n";
      first = false;
    };
    for (int pass = 0; pass < 2; ++pass) {
      for (const RecordEntry* entry : choice.entries) {
        if (entry->anySchema != (pass == 1)) continue;
        const std::string n = q_ + names_.at(entry);
        branch(h + ".recordType == " + std::to_string(entry->type) +
               (entry->anySchema ? "" : " && " + h + ".schema == " + std::to_string(entry->schema)));
        std::string into = to;
        if (member.variant) into.append(".template emplace<").append(n).append(">()");
        c << pad << "    if (!Coder<" << n << ">::decodeContents(" << in << ", " << into << ", " << frame << ")) "
          << failed;
      }
    }
    std::string raw;
    if (choice.raw()) {
      raw = choice.anyRaw ? "true" : "";
      for (const std::uint16_t type : choice.rawTypes)
        raw += (raw.empty() ? "" : " || ") + h + ".recordType == " + std::to_string(type);
      const std::string into = member.variant ? to + ".template emplace<::tslv::gen::RawRecord>()" : to;
      if (raw == "true" && first) {
        c << pad << "  readRaw(" << in << ", " << into << ", " << h << ");\n";
      } else if (raw == "true") {
        c << pad << "  } else {\n"
          << pad << "    readRaw(" << in << ", " << into << ", " << h << ");\n"
          << pad << "  }\n";
      } else {
        branch(raw);
        c << pad << "    readRaw(" << in << ", " << into << ", " << h << ");\n";
      }
    }
    if (raw != "true") {
      if (first) {
        c << pad << "  (void)" << in << ";\n" << pad << "  " << notAllowed;
      } else {
        c << pad << "  } else {\n" << pad << "    " << notAllowed << pad << "  }\n";
      }
    }
    c << pad << "}\n";
  }

  // ---- Encoders ----------------------------------------------------------------------------------

  // What encodeList's writes go to: the writer's streaming calls (nested records through
  // writeRecord), a ContentCount (nested records sized by sizeRecord), or a SizedRecord (nested
  // records through writeSized).
  enum class Writes : std::uint8_t { Streaming, Sizing, Sized };

  void emitEncoders(const RecordEntry* entry, const std::vector<Member>& members, std::ostream& out) {
    const std::string n = q_ + names_.at(entry);
    std::ostringstream c;
    const std::string schema = entry->anySchema ? "v_.recordSchema" : n + "::kSchema";
    const bool flat = sizedFirst(*entry);
    if (flat) {
      // A flat record's length follows from its values, counted by the writes that store them: the
      // codec's writer takes its exact header first and the values after it, with nothing to note or
      // move at its close.
      c << "inline std::size_t Coder<" << n << ">::contentLength(const " << n
        << "& v_) {\n  ::tslv::codec::ContentCount w_;\n";
      if (entry->items.empty()) c << "  (void)v_;\n";
      encodeList(entry->items, members, "v_", "  ", c, Writes::Sizing);
      c << "  return w_.size();\n}\n\n";
      c << "inline void Coder<" << n << ">::writeFlat(::tslv::codec::Writer& writer_, const " << n << "& v_) {\n";
      const std::string widest = flatBufferSize(*entry);
      if (!widest.empty()) {
        // Values alone: stored into a buffer on the stack with stores the compiler inlines, then the
        // record's exact header and the contents in one copy of the buffer's size, fixed at compile
        // time. Its length is what the stores counted.
        c << "  std::uint8_t b_[" << widest << "];\n  ::tslv::codec::FlatContents w_(b_);\n";
        encodeList(entry->items, members, "v_", "  ", c, Writes::Sized);
        c << "  writer_.writeContents(" << n << "::kRecordType, " << schema << ", b_, w_);\n}\n\n";
      } else {
        c << "  ::tslv::codec::SizedRecord w_ = writer_.startSized(" << n << "::kRecordType, " << schema
          << ", contentLength(v_));\n";
        encodeList(entry->items, members, "v_", "  ", c, Writes::Sized);
        c << "  writer_.endSized(w_);\n}\n\n";
      }
    }
    // The sizing pass: the record's length and those of the records in it noted in the order they
    // start, each summed once; the bytes the record takes, header included.
    c << "inline std::size_t Coder<" << n << ">::sizeRecord(const " << n << "& v_, ::tslv::codec::Sizer& s_) {\n";
    if (flat) {
      c << "  return s_.note(s_.place(), " << n << "::kRecordType, " << schema << ", contentLength(v_));\n}\n\n";
    } else {
      c << "  const std::size_t place_ = s_.place();\n  ::tslv::codec::ContentCount w_;\n";
      countsArray(*entry, "std::size_t", c);
      encodeList(entry->items, members, "v_", "  ", c, Writes::Sizing);
      c << "  return s_.note(place_, " << n << "::kRecordType, " << schema << ", w_.size());\n}\n\n";
    }
    // The record nested in outer_ (a Writer or a SizedRecord), its length and those of the records in
    // it taken from the sizing pass in the order they start.
    c << "template <class Pa_>\ninline void Coder<" << n << ">::writeSized(Pa_& outer_, const " << n
      << "& v_, ::tslv::codec::Sizer& s_) {\n"
      << "  ::tslv::codec::SizedRecord w_ = outer_.startSized(" << n << "::kRecordType, " << schema
      << ", s_.next());\n  (void)v_;\n";
    countsArray(*entry, "std::size_t", c);
    encodeList(entry->items, members, "v_", "  ", c, Writes::Sized);
    c << "  outer_.endSized(w_);\n}\n\n";
    c << "template <class Wr_>\ninline void Coder<" << n << ">::writeRecord(Wr_& w_, const " << n << "& v_) {\n"
      << "  if constexpr (std::is_same_v<Wr_, ::tslv::codec::Writer>) {\n";
    if (flat) {
      c << "    writeFlat(w_, v_);\n";
    } else {
      c << "    ::tslv::codec::Sizer& s_ = w_.sizer();\n    s_.clear();\n    sizeRecord(v_, s_);\n"
        << "    writeSized(w_, v_, s_);\n";
    }
    c << "  } else {\n    w_.startRecord(" << n << "::kRecordType, " << schema << ");\n    (void)v_;\n";
    std::ostringstream body;
    countsArray(*entry, "std::size_t", body);
    encodeList(entry->items, members, "v_", "  ", body, Writes::Streaming);
    std::istringstream lines(body.str());
    for (std::string line; std::getline(lines, line);) c << "  " << line << "\n";
    c << "    w_.endRecord();\n  }\n}\n\n";
    out << c.str();
  }

  // The buffer of a flat record whose values FlatContents writes, all of them (no string, no block):
  // the sum of their writes' widest bytes, as FlatContents names them. Empty for any other record; for
  // one of fewer than kFewestFlatWrites writes, which the SizedRecord's writes make as fast or faster
  // (docs/performance.md: 3 writes took 3.6 to 3.9 ns that way and 4.5 to 4.9 through the buffer, 6
  // about the same, 9 and more fewer through the buffer); and for one of more than kMostFlatWrites,
  // whose buffer would take more of the stack than a kilobyte (8 bytes at most a write). Those go
  // through the SizedRecord's writes.
  static std::string flatBufferSize(const RecordEntry& entry) {
    static constexpr std::size_t kFewestFlatWrites = 6;
    static constexpr std::size_t kMostFlatWrites = 128;
    std::map<std::string, std::size_t> writes;
    std::size_t count = 0;
    for (const Item& item : entry.items) {
      const std::vector<const char*> each = widestWrites(item.kind);
      if (each.empty()) return "";
      for (const char* name : each) ++writes[name];
      count += each.size();
    }
    if (count < kFewestFlatWrites || count > kMostFlatWrites) return "";
    std::string sum;
    for (const auto& [name, n] : writes) {
      sum += (sum.empty() ? "" : " + ") + std::to_string(n) + " * ::tslv::codec::FlatContents::" + name;
    }
    return sum;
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

  // Optional values are written in order up to the first that is absent (none can be read back
  // after it): a flag, so that the source nests no deeper for each.
  void encodeList(const std::vector<Item>& items, const std::vector<Member>& members, const std::string& at,
                  const std::string& pad, std::ostream& c, Writes writes) {
    std::string more;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const Member& member = members[i];
      std::string source = at + "." + member.name;
      std::string inner = pad;
      if (item.optional) {
        if (more.empty()) {
          more = fresh("more");
          c << pad << "bool " << more << " = true;\n";
        }
        c << pad << more << " = " << more << " && " << source << ".has_value();\n" << pad << "if (" << more << ") {\n";
        inner += "  ";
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
              sizeOf = "(";
              sizeOf.append(v).append(" ? ").append(v).append("->size() : 0u)");
            } else {
              sizeOf = v + ".size()";
            }
            break;
          }
        }
      }
      encodeValue(item, member, source, sizeOf, inner, c, writes);
      if (item.optional) c << pad << "}\n";
    }
  }

  static std::string encodeCount(const Item& item) {
    switch (item.count.by) {
      case Count::By::Fixed:
        return std::to_string(item.count.fixed) + "u";
      case Count::By::Rest:
        return "";
      case Count::By::Value:
        return "k_[" + std::to_string(item.count.valueSlot) + "]";
    }
    return "";
  }

  void encodeValue(const Item& item, const Member& member, const std::string& source, const std::string& sizeOf,
                   const std::string& pad, std::ostream& c, Writes writes) {
    if (item.slot >= 0) {
      // The count the later values are written with, and the value written for it.
      const std::string k = "k_[" + std::to_string(item.slot) + "]";
      const std::string type = scalarType(item.kind);
      if (!sizeOf.empty()) {
        c << pad << k << " = static_cast<std::size_t>(::tslv::gen::detail::clampCount(" << sizeOf << ", "
          << largestOf(item.kind) << "));\n";
        c << pad << writeCall(item.kind, "static_cast<" + type + ">(" + k + ")") << "\n";
      } else {
        // As the writer stores it: a value of a variable-width form beyond its largest is stored as 0.
        c << pad << k << " = ";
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
      return;
    }
    switch (item.kind) {
      case Kind::Block: {
        const std::string n = encodeCount(item);
        c << pad << "::tslv::gen::detail::writeBytes(w_, " << source << ", " << (n.empty() ? source + ".size()" : n)
          << ");\n";
        break;
      }
      case Kind::Record: {
        const std::string from = member.boxed ? "(*" + source + ")" : source;
        std::string visitor;
        std::string direct;
        const std::string type = "std::decay_t<decltype(" + from + ")>";
        if (writes == Writes::Sizing) {
          visitor = "SizeOne_{w_, s_}";
          direct = "w_.add(Coder<" + type + ">::sizeRecord(" + from + ", s_))";
        } else if (writes == Writes::Sized) {
          visitor = "WriteSizedOne_<::tslv::codec::SizedRecord>{w_, s_}";
          direct = "Coder<" + type + ">::writeSized(w_, " + from + ", s_)";
        } else {
          visitor = "WriteOne_<Wr_>{w_}";
          direct = "Coder<" + type + ">::writeRecord(w_, " + from + ")";
        }
        if (member.any) {
          c << pad << from << ".visit(" << visitor << ");\n";
        } else if (member.variant) {
          c << pad << "std::visit(" << visitor << ", " << from << ");\n";
        } else {
          c << pad << direct << ";\n";
        }
        break;
      }
      case Kind::Group: {
        if (item.count.by == Count::By::Fixed && item.count.fixed == 0) break;
        const std::string function = encodeGroup(item, member, writes);
        const std::string n = encodeCount(item);
        const std::string args = writes == Writes::Streaming ? ", k_)" : ", k_, s_)";
        if (n.empty()) {
          const std::string e = fresh("e");
          c << pad << "for (const auto& " << e << " : " << source << ") " << function << "(w_, " << e << args << ";\n";
        } else {
          const std::string i = fresh("i");
          c << pad << "for (std::size_t " << i << " = 0; " << i << " < " << n << "; ++" << i << ")\n"
            << pad << "  " << function << "(w_, " << i << " < " << source << ".size() ? " << source << "[" << i
            << "] : ::tslv::gen::detail::emptyOf<" << member.elementType << ">()" << args << ";\n";
        }
        break;
      }
      default:
        c << pad << writeCall(item.kind, source) << "\n";
        break;
    }
  }

  std::string encodeGroup(const Item& item, const Member& member, Writes writes) {
    static const char* const stems[] = {"encodeGroup", "countGroup", "writeGroup"};
    std::string name = stems[static_cast<int>(writes)] + std::to_string(member.group);
    std::ostringstream c;
    if (writes == Writes::Streaming) {
      c << "template <class Wr_>\nTSLV_GEN_OUT_OF_LINE inline void " << name << "(Wr_& w_, const " << member.elementType
        << "& v_, std::size_t* k_) {\n";
    } else {
      c << "TSLV_GEN_OUT_OF_LINE inline void " << name << "("
        << (writes == Writes::Sizing ? "::tslv::codec::ContentCount" : "::tslv::codec::SizedRecord") << "& w_, const "
        << member.elementType << "& v_, std::size_t* k_, ::tslv::codec::Sizer& s_) {\n  (void)s_;\n";
    }
    c << "  (void)w_;\n  (void)v_;\n  (void)k_;\n";
    if (member.single != nullptr) {
      if (member.single->optional) {
        c << "  if (!v_) return;\n";
        encodeValue(*member.single, member.items[0], "(*v_)", "", "  ", c, writes);
      } else {
        encodeValue(*member.single, member.items[0], "v_", "", "  ", c, writes);
      }
    } else {
      encodeList(item.items, member.items, "v_", "  ", c, writes);
    }
    c << "}\n\n";
    code_ << c.str();
    return name;
  }

  // ---- The public functions ------------------------------------------------------------------------

  void api(std::ostream& h) const {
    const std::string any = q_ + "AnyRecord";
    // One template for every struct: the source does not grow with the entries.
    const std::string each =
        "template <class Rec_, std::enable_if_t<(detail::anyIndex<Rec_> < " + any + "::kRawIndex), int> = 0>\n";
    auto pair = [&h](const std::string& head, const std::string& n, const std::string& what) {
      h << "// The next record, which must be " << what << ", replacing v (as protobuf's ParseFromArray does);\n"
        << "// false at the end of the range (ok() still true) or when the bytes do not match (ok() false, the\n"
        << "// reader back at the record's start, error the report).\n"
        << head << "inline bool decode(::tslv::codec::Reader& r_, " << n << "& v_) {\n"
        << "  ::tslv::gen::detail::Decoding x_;\n  return detail::read(r_, v_, x_);\n}\n"
        << head << "inline bool decode(::tslv::codec::Reader& r_, " << n
        << "& v_, ::tslv::gen::DecodeError& error_) {\n"
        << "  error_ = ::tslv::gen::DecodeError{};\n  ::tslv::gen::detail::Decoding x_{&error_};\n"
        << "  return detail::read(r_, v_, x_);\n}\n";
    };
    pair(each, "Rec_", "a record of the struct's entry");
    h << each << "inline void encode(::tslv::codec::Writer& w_, const Rec_& v_) {\n  detail::write(w_, v_);\n}\n\n";
    pair("", any, "of any type");
    h << "inline void encode(::tslv::codec::Writer& w_, const " << any << "& v_) {\n"
      << "  v_.visit(detail::WriteOne_<::tslv::codec::Writer>{w_});\n}\n"
      << "// Every record up to the end of the range, appended; false (and r.error()) at the first that does not "
         "match.\n"
      << "inline bool decodeStream(::tslv::codec::Reader& r_, std::vector<" << any << ">& records_) {\n"
      << "  ::tslv::gen::detail::Decoding x_;\n"
      << "  for (" << any << " record_; detail::read(r_, record_, x_);) "
      << "records_.push_back(std::move(record_));\n"
      << "  return r_.ok();\n}\n"
      << "inline void encodeStream(::tslv::codec::Writer& w_, const std::vector<" << any << ">& records_) {\n"
      << "  for (const " << any << "& record_ : records_) encode(w_, record_);\n}\n\n";
    h << "#ifndef TSLV_GEN_NO_INTERFACE\n";
    auto load = [&h](const std::string& head, const std::string& n) {
      h << head << "inline ::HRESULT load(::ISTSLV3* object_, " << n << "& v_, ::tslv::gen::DecodeError& error_) {\n"
        << "  error_ = ::tslv::gen::DecodeError{};\n  ::tslv::gen::detail::Decoding x_{&error_};\n"
        << "  ::tslv::gen::InterfaceReader r_(object_);\n"
        << "  if (detail::read(r_, v_, x_)) return S_OK;\n"
        << "  if (FAILED(r_.hr())) {\n"
        << "    error_.reason = ::tslv::gen::DecodeReason::objectFailed;\n"
        << "    error_.result = static_cast<std::int32_t>(r_.hr());\n  }\n"
        << "  return r_.ok() ? S_FALSE : r_.result();\n}\n"
        << head << "inline ::HRESULT load(::ISTSLV3* object_, " << n << "& v_) {\n"
        << "  ::tslv::gen::DecodeError error_;\n  return load(object_, v_, error_);\n}\n";
    };
    h << "// S_OK for a record, S_FALSE at the end of the data, E_FAIL for bytes that do not match, or the\n"
      << "// failed call's result.\n";
    load(each, "Rec_");
    h << each << "inline ::HRESULT save(::ISTSLV3* object_, const Rec_& v_) {\n"
      << "  ::tslv::gen::InterfaceWriter w_(object_);\n  detail::write(w_, v_);\n  return w_.hr();\n}\n";
    load("", any);
    h << "inline ::HRESULT save(::ISTSLV3* object_, const " << any << "& v_) {\n"
      << "  ::tslv::gen::InterfaceWriter w_(object_);\n"
      << "  v_.visit(detail::WriteOne_<::tslv::gen::InterfaceWriter>{w_});\n  return w_.hr();\n}\n"
      << "inline ::HRESULT loadStream(::ISTSLV3* object_, std::vector<" << any << ">& records_) {\n"
      << "  for (;;) {\n    " << any << " record_;\n    const ::HRESULT hr_ = load(object_, record_);\n"
      << "    if (hr_ != S_OK) return hr_ == S_FALSE ? S_OK : hr_;\n    records_.push_back(std::move(record_));\n  "
         "}\n}\n"
      << "inline ::HRESULT saveStream(::ISTSLV3* object_, const std::vector<" << any << ">& records_) {\n"
      << "  for (const " << any << "& record_ : records_) {\n    const ::HRESULT hr_ = save(object_, record_);\n"
      << "    if (FAILED(hr_)) return hr_;\n  }\n  return S_OK;\n}\n"
      << "#endif  // TSLV_GEN_NO_INTERFACE\n\n";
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
  std::string q_;  // "::ns::", before every name of the generated namespace
  std::vector<const RecordEntry*> order_;
  std::map<const RecordEntry*, std::string> names_;
  std::map<const RecordEntry*, std::size_t> index_;
  std::map<const RecordEntry*, State> state_;
  std::map<const RecordEntry*, std::vector<Member>> members_;
  std::map<const RecordEntry*, std::size_t> rank_;
  mutable std::map<std::uint16_t, std::vector<const RecordEntry*>> byType_;
  std::vector<std::string> path_;
  std::ostringstream defs_;
  std::ostringstream code_;
  std::ostringstream equality_;
  std::vector<std::string> equalityDecls_;
  std::ostringstream infos_;
  std::ostringstream reflection_;
  int infoCount_ = 0;
  int groupCount_ = 0;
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
  if (isReserved(out)) out += "_";
  return out;
}

CppCode generateCpp(const Schema& schema, const std::string& source, const std::string& stem, const std::string& ns) {
  return Generator(schema, ns).run(source, stem);
}

}  // namespace tslv::tool
