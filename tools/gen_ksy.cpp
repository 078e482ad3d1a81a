// SPDX-License-Identifier: MIT
// The Kaitai Struct description that `tslv gen ksy` writes: the stream as records, each a header of
// any shape and contents switched on the entry the schema gives its type and schema number, the
// values of each entry in order, strings in the layout of the record's string mode.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gen_names.h"
#include "gen_cpp.h"

namespace tslv::tool {

namespace {

// Words that one of the compiler's targets takes as its own where an id lands: keywords and
// reserved words of Python, Java, C++, C#, JavaScript, Go, Ruby, PHP, Perl, Lua, Nim and Rust, the
// methods every object of Java, JavaScript and Ruby has, the runtime's own (close, from_file), and
// macros of C headers a C++ parser includes (with kCppKeywords). Compared in the spellings the
// compiler makes of an id.
constexpr std::string_view kTargetWords[] = {
    // Python
    "and",
    "as",
    "assert",
    "async",
    "await",
    "break",
    "class",
    "continue",
    "def",
    "del",
    "elif",
    "else",
    "except",
    "false",
    "finally",
    "for",
    "from",
    "global",
    "if",
    "import",
    "in",
    "is",
    "lambda",
    "none",
    "nonlocal",
    "not",
    "or",
    "pass",
    "raise",
    "return",
    "true",
    "try",
    "while",
    "with",
    "yield",
    "close",
    "from_file",
    "from_bytes",
    "from_io",
    "fromFile",
    "fromBytes",
    "fromIo",
    // Java, and the methods of java.lang.Object
    "abstract",
    "boolean",
    "byte",
    "case",
    "catch",
    "char",
    "const",
    "default",
    "do",
    "double",
    "enum",
    "extends",
    "final",
    "float",
    "goto",
    "implements",
    "instanceof",
    "int",
    "interface",
    "long",
    "native",
    "new",
    "null",
    "package",
    "private",
    "protected",
    "public",
    "short",
    "static",
    "strictfp",
    "super",
    "switch",
    "synchronized",
    "this",
    "throw",
    "throws",
    "transient",
    "void",
    "volatile",
    "var",
    "record",
    "sealed",
    "permits",
    "getClass",
    "hashCode",
    "equals",
    "clone",
    "toString",
    "notify",
    "notifyAll",
    "wait",
    "finalize",
    // macros of the C library that a C++ parser includes (the C++ keywords are kCppKeywords)
    "errno",
    "major",
    "minor",
    "stdin",
    "stdout",
    "stderr",
    "eof",
    // C#
    "base",
    "checked",
    "decimal",
    "delegate",
    "event",
    "fixed",
    "foreach",
    "implicit",
    "internal",
    "lock",
    "object",
    "out",
    "override",
    "params",
    "readonly",
    "ref",
    "sbyte",
    "stackalloc",
    "string",
    "typeof",
    "uint",
    "ulong",
    "unchecked",
    "unsafe",
    "ushort",
    // JavaScript, and the members every object has
    "debugger",
    "function",
    "let",
    "arguments",
    "eval",
    "constructor",
    "prototype",
    "hasOwnProperty",
    "valueOf",
    "isPrototypeOf",
    "propertyIsEnumerable",
    "toLocaleString",
    // Go
    "chan",
    "defer",
    "fallthrough",
    "func",
    "go",
    "map",
    "range",
    "select",
    "type",
    "nil",
    "iota",
    // Ruby, and the methods every object has
    "alias",
    "begin",
    "defined",
    "elsif",
    "end",
    "ensure",
    "module",
    "next",
    "redo",
    "rescue",
    "retry",
    "self",
    "then",
    "undef",
    "unless",
    "until",
    "when",
    "initialize",
    "send",
    "object_id",
    "hash",
    "freeze",
    "method",
    "methods",
    "inspect",
    "display",
    "dup",
    "instance_variables",
    "extend",
    "tap",
    // PHP
    "array",
    "callable",
    "declare",
    "echo",
    "empty",
    "enddeclare",
    "endfor",
    "endforeach",
    "endif",
    "endswitch",
    "endwhile",
    "exit",
    "fn",
    "include",
    "include_once",
    "insteadof",
    "isset",
    "list",
    "match",
    "print",
    "require_once",
    "trait",
    "unset",
    "use",
    "parent",
    // Perl
    "my",
    "our",
    "local",
    "sub",
    "last",
    "no",
    "eq",
    "ne",
    "lt",
    "gt",
    "le",
    "ge",
    "cmp",
    "destroy",
    "autoload",
    // Lua
    "repeat",
    // Nim (which ignores underscores and the case of all but the first letter)
    "addr",
    "bind",
    "block",
    "cast",
    "converter",
    "discard",
    "distinct",
    "div",
    "iterator",
    "isnot",
    "macro",
    "mixin",
    "mod",
    "notin",
    "of",
    "proc",
    "ptr",
    "shl",
    "shr",
    "tuple",
    // Rust
    "crate",
    "dyn",
    "impl",
    "loop",
    "move",
    "mut",
    "pub",
    "where",
    "become",
    "box",
    "priv",
    "unsized",
};

// An id in the forms the compiler gives it: lowerCamelCase (Java, JavaScript, C#'s locals, PHP),
// and without underscores in lower case (Nim's comparison; also UpperCamelCase in lower case).
std::string lowerCamel(const std::string& id) {
  std::string out;
  bool up = false;
  for (const char c : id) {
    if (c == '_') {
      up = !out.empty();
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

std::string squashed(const std::string& id) {
  std::string out;
  for (const char c : id) {
    if (c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool isTargetWord(const std::string& id) {
  static const std::set<std::string, std::less<>> words = [] {
    std::set<std::string, std::less<>> all;
    for (const std::string_view word : kTargetWords) {
      all.emplace(word);
      all.insert(squashed(std::string(word)));
    }
    for (const std::string_view word : kCppKeywords) {
      all.emplace(word);
      all.insert(squashed(std::string(word)));
    }
    return all;
  }();
  return words.count(id) != 0 || words.count(lowerCamel(id)) != 0 || words.count(squashed(id)) != 0;
}

// The letters and digits of a name in lower case, words apart by one underscore (fooBar: foo_bar).
std::string ksyWords(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u) != 0) {
      if (std::isupper(u) != 0 && !out.empty() && out.back() != '_' &&
          std::islower(static_cast<unsigned char>(out.back())) != 0) {
        out += '_';
      }
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Kaitai ids: lower case letters, digits and underscores, starting with a letter; a target's own
// word gets v_ before it (v_class), as a leading digit gets v.
std::string ksyId(const std::string& name, const std::string& fallback) {
  std::string out = ksyWords(name);
  if (out.empty()) return fallback;
  if (std::isdigit(static_cast<unsigned char>(out[0])) != 0) out = "v" + out;
  if (isTargetWord(out)) out = "v_" + out;
  return out;
}

// The longest id written. Kaitai takes longer ones, but a name is also a YAML key (a switch's case,
// a type), which YAML limits to 1,024 characters; and a class named by 5,000 letters helps no one.
constexpr std::size_t kLongestId = 64;

// An id cut to kLongestId: its first 55 characters and 8 hex digits of a hash (FNV-1a, 32 bits) of
// the whole, so that long names that start alike stay apart whatever order they come in.
std::string shortened(const std::string& id) {
  if (id.size() <= kLongestId) return id;
  std::uint32_t hash = 2166136261u;
  for (const char c : id) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  std::string cut = id.substr(0, 55);
  while (cut.back() == '_') cut.pop_back();
  static constexpr char kDigits[] = "0123456789abcdef";
  cut += '_';
  for (int shift = 28; shift >= 0; shift -= 4) cut += kDigits[(hash >> shift) & 0xFu];
  return cut;
}

// Ids in one scope of the description (the types, the fields of a type, the members of an enum),
// each shortened and then made unique with a number: "id", then "id_2", "id_3". Two ids are the
// same when they are without their underscores: the compiler's CamelCase drops them (e_doc__items
// and e_doc_items are both EDocItems), and Nim compares names so.
class KsyNames {
 public:
  explicit KsyNames(std::initializer_list<const char*> reserved = {}) {
    for (const char* name : reserved) used_.insert(squashed(name));
  }
  std::string unique(const std::string& wanted) {
    const std::string base = shortened(wanted);
    std::string name = base;
    for (int n = 2; used_.count(squashed(name)) != 0; ++n) name = base + "_" + std::to_string(n);
    used_.insert(squashed(name));
    return name;
  }

 private:
  std::set<std::string> used_;
};

// A YAML double-quoted scalar of any bytes: printable ASCII as it is (" and \ escaped), every
// other character as \u or \U and its code point, so that no character YAML takes as a line break
// or refuses as unprintable (C0 and C1 controls, U+2028, U+FEFF) reaches the file; a byte that
// starts no UTF-8 sequence is U+FFFD.
std::string quoted(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t length = c < 0x80             ? 1
                               : (c & 0xE0) == 0xC0 ? 2
                               : (c & 0xF0) == 0xE0 ? 3
                               : (c & 0xF8) == 0xF0 ? 4
                                                    : 0;
    std::uint32_t point = length == 1 ? c : length == 0 ? 0 : c & (0x7Fu >> length);
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3Fu);
    }
    if (!whole) {
      point = 0xFFFD;
      i += 1;
    } else {
      i += length;
    }
    const int digits = point > 0xFFFF ? 8 : 4;
    out += digits == 8 ? "\\U" : "\\u";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(point >> shift) & 0xFu];
  }
  return out + "\"";
}

// The fixed types every description holds after record, at the indent of a type; $enum$ is the
// line that makes record_type the enum of the record types, when the schema has any.
constexpr const char* kFixedTypes = R"(  header:
    doc: |
      Every header shape. The flag byte: bits 7-6 the length field's size (none, 1, 2 or 4 bytes),
      bit 5 a schema field follows, bit 4 strings are length-prefixed, bits 3-0 the record type's
      bits 11-8 (compact) or 4 with a 00 byte after it (extended: the type in a word of its own).
    seq:
      - id: first
        type: u2
      - id: extended_type
        type: u2
        if: extended
      - id: schema_field
        type: u2
        if: has_schema
      - id: length1
        type: u1
        if: length_code == 1
      - id: length2
        type: u2
        if: length_code == 2
      - id: length4
        type: u4
        if: length_code == 3
    instances:
      length_code:
        value: first >> 14
      has_schema:
        value: (first & 0x2000) != 0
      string_mode:
        value: (first & 0x1000) != 0
      extended:
        value: (first & 0x0fff) == 0x0400
      record_type:
        value: 'extended ? extended_type : first & 0x0fff'
$enum$      schema:
        value: 'has_schema ? schema_field : 1360'
      content_length:
        value: 'length_code == 0 ? 0 : length_code == 1 ? length1 : length_code == 2 ? length2 : length4'
  form8_16:
    doc: One byte 0 to 127, or two with the top bit set (15 bits).
    seq:
      - id: first
        type: u1
      - id: second
        type: u1
        if: first >= 0x80
    instances:
      value:
        value: 'first >= 0x80 ? ((first & 0x7f) << 8) | second : first'
  form16_32:
    doc: Two bytes 0 to 32767, or four with the top bit set (31 bits).
    seq:
      - id: first
        type: u2
      - id: second
        type: u2
        if: first >= 0x8000
    instances:
      value:
        value: 'first >= 0x8000 ? ((first & 0x7fff) << 16) | second : first'
  twip_point:
    seq:
      - id: x
        type: form16_32
      - id: y
        type: form16_32
  twip_size:
    seq:
      - id: cx
        type: form16_32
      - id: cy
        type: form16_32
  twip_rect:
    seq:
      - id: left
        type: form16_32
      - id: top
        type: form16_32
      - id: right
        type: form16_32
      - id: bottom
        type: form16_32
  date_time:
    seq:
      - id: day
        type: s4
        doc: The day number, the Julian Day Number less 1.
      - id: seconds
        type: s4
        doc: Seconds since midnight, signed.
  tslv_string:
    doc: |
      Legacy (the bytes up to a 0 byte) or length-prefixed (a 4-byte count, then that many bytes).
      bytes is every stored byte but a legacy terminator; text the text a reader takes from them.
    params:
      - id: prefixed
        type: bool
    seq:
      - id: count
        type: u4
        if: prefixed
      - id: prefixed_body
        size: count
        type: tslv_string_body
        if: prefixed
      - id: legacy_bytes
        terminator: 0
        if: not prefixed
    instances:
      bytes:
        value: 'prefixed ? prefixed_body.all : legacy_bytes'
      text:
        doc: |
          The text, UTF-8 up to the first 0 byte; none for a length-prefixed count of 0, and the empty
          text for a count of 1 (its byte is not read). Bytes that are not UTF-8 decode as the target's
          runtime decodes them.
        value: 'prefixed ? (count == 1 ? "" : prefixed_body.text_bytes.to_s("UTF-8")) : legacy_bytes.to_s("UTF-8")'
        if: not prefixed or count != 0
  tslv_string_body:
    doc: The bytes a length-prefixed string's count covers.
    seq:
      - id: text_bytes
        terminator: 0
        eos-error: false
    instances:
      all:
        pos: 0
        size-eos: true
)";

// Writes text with $name$ substitutions, every line at the current indent (protoc's io::Printer, in
// small): the description's YAML. A value is inserted as it is (indented with its lines).
class KsyPrinter {
 public:
  using Vars = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  void print(std::string_view text, Vars vars = {}) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t end = text[i] == '$' ? text.find('$', i + 1) : std::string_view::npos;
      if (end != std::string_view::npos) {
        const std::string_view name = text.substr(i + 1, end - i - 1);
        bool found = false;
        for (const auto& [key, value] : vars) {
          if (key != name) continue;
          put(value);
          found = true;
        }
        if (!found) put(text.substr(i, end - i + 1));  // shown as it stands, so that a test sees it
        i = end;
        continue;
      }
      put(text.substr(i, 1));
    }
  }
  void indent(std::size_t levels = 1) { indent_ += 2 * levels; }
  void outdent(std::size_t levels = 1) { indent_ -= 2 * levels; }
  const std::string& text() const { return out_; }

 private:
  void put(std::string_view text) {
    for (const char c : text) {
      if (lineStart_ && c != '\n') out_.append(indent_, ' ');
      out_ += c;
      lineStart_ = c == '\n';
    }
  }

  std::string out_;
  std::size_t indent_ = 0;
  bool lineStart_ = true;
};

// The Kaitai type of the kinds that are one type whatever their item says.
struct KindType {
  Kind kind;
  const char* type;
  const char* doc;
};
constexpr KindType kKindTypes[] = {
    {Kind::Byte, "u1", nullptr},
    {Kind::Char, "u1", nullptr},
    {Kind::SignedChar, "s1", nullptr},
    {Kind::Short, "s2", nullptr},
    {Kind::UnsignedShort, "u2", nullptr},
    {Kind::Long, "s4", nullptr},
    {Kind::UnsignedLong, "u4", nullptr},
    {Kind::Double, "f8", nullptr},
    {Kind::Form8_16, "form8_16", nullptr},
    {Kind::Enum, "form8_16", nullptr},
    {Kind::Form16_32, "form16_32", nullptr},
    {Kind::Twip, "form16_32", nullptr},
    {Kind::TwipPoint, "twip_point", nullptr},
    {Kind::TwipSize, "twip_size", nullptr},
    {Kind::TwipRect, "twip_rect", nullptr},
    {Kind::Date, "s4", "The day number, the Julian Day Number less 1."},
    {Kind::Time, "s4", "Seconds since midnight, signed."},
    {Kind::DateTime, "date_time", nullptr},
    {Kind::String, "tslv_string(string_mode)", nullptr},
    {Kind::Record, "record", nullptr},
};

class KsyWriter {
 public:
  explicit KsyWriter(const Schema& schema) : schema_(schema) {}

  std::string run(const std::string& source, const std::string& stem) {
    KsyNames typeNames({"record", "header", "form8_16", "form16_32", "twip_point", "twip_size", "twip_rect",
                        "date_time", "tslv_string", "tslv_string_body", "record_type"});
    std::vector<std::string> entryTypes;
    for (const auto& entry : schema_.entries()) {
      const std::string base = ksyWords(entry->name);  // after e_, no word of a target
      entryTypes.push_back(typeNames.unique("e_" + (base.empty() ? "type" + std::to_string(entry->type) : base)));
    }
    KsyPrinter types;
    types.indent();
    for (std::size_t i = 0; i < entryTypes.size(); ++i) {
      const RecordEntry& entry = *schema_.entries()[i];
      levels_.clear();
      typeOf(entryTypes[i],
             "Record type " + std::to_string(entry.type) +
                 (entry.anySchema ? ", any schema" : ", schema " + std::to_string(entry.schema)) +
                 (entry.name.empty() ? "" : ": " + entry.name),
             entry.items, types, typeNames);
    }
    // The entry of a record, as the schema picks it: its type and schema number first, then its
    // type for any schema. The contents switch on the type (an enum), and on the schema number in a
    // type of its own for a type with entries of given numbers.
    std::map<std::uint16_t, std::vector<std::size_t>> byType;
    for (std::size_t i = 0; i < entryTypes.size(); ++i) byType[schema_.entries()[i]->type].push_back(i);
    KsyPrinter members;
    members.indent(2);
    std::vector<SwitchCase> cases;
    KsyNames memberNames;
    for (const auto& [type, entries] : byType) {
      std::string joined;
      std::set<std::string> seen;
      bool bySchema = false;
      for (const std::size_t i : entries) {
        const RecordEntry& entry = *schema_.entries()[i];
        bySchema = bySchema || !entry.anySchema;
        const std::string base = ksyWords(entry.name);
        if (base.empty() || !seen.insert(base).second) continue;
        joined += (joined.empty() ? "" : "_or_") + base;
      }
      const std::string member = memberNames.unique(ksyId(joined, "type" + std::to_string(type)));
      members.print("$type$: $member$\n", {{"type", std::to_string(type)}, {"member", member}});
      if (!bySchema) {
        cases.push_back({type, "'record_type::" + member + "'", entryTypes[entries.front()], false});
        continue;
      }
      const std::string dispatch = typeNames.unique("type_" + std::to_string(type));
      cases.push_back({type, "'record_type::" + member + "'", dispatch, true});
      std::vector<SwitchCase> schemas;
      std::string fallback;
      for (const std::size_t i : entries) {
        const RecordEntry& entry = *schema_.entries()[i];
        if (entry.anySchema) {
          fallback = entryTypes[i];
        } else {
          schemas.push_back({entry.schema, std::to_string(entry.schema), entryTypes[i], false});
        }
      }
      std::sort(schemas.begin(), schemas.end(),
                [](const SwitchCase& a, const SwitchCase& b) { return a.number < b.number; });
      types.print(
          "$name$:\n"
          "  doc: $doc$\n"
          "  params:\n"
          "    - id: schema\n"
          "      type: u2\n"
          "    - id: string_mode\n"
          "      type: bool\n"
          "  seq:\n"
          "    - id: contents\n"
          "      size-eos: true\n",
          {{"name", dispatch}, {"doc", quoted("Record type " + std::to_string(type) + " by schema number")}});
      types.indent(3);
      switchOn(types, {"schema", "schema", "string_mode"}, "", schemas, fallback, dispatch + "_schemas", typeNames);
      types.outdent(3);
    }

    KsyPrinter out;
    std::string shownSource = source;  // in a comment: printable ASCII only
    for (char& c : shownSource)
      c = static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E ? '?' : c;
    out.print(
        "# Generated by `tslv gen ksy` from $source$. Do not edit: change the schema and generate again.\n"
        "meta:\n"
        "  id: $id$\n"
        "  title: $title$\n"
        "  endian: be\n"
        "doc: |\n"
        "  A TSLV stream: outermost records back to back. Records of a type (and schema number) that the\n"
        "  schema names are read by its entry; others are their contents as bytes.\n"
        "seq:\n"
        "  - id: records\n"
        "    type: record\n"
        "    repeat: eos\n"
        "types:\n"
        "  record:\n"
        "    doc: |\n"
        "      A record, its header and its contents. Contents of a type the schema names are its entry's values\n"
        "      (through type_<type> by schema number where the type has entries of given schema numbers);\n"
        "      others are bytes.\n"
        "    seq:\n"
        "      - id: header\n"
        "        type: header\n"
        "      - id: contents\n"
        "        size: header.content_length\n",
        {{"source", shownSource},
         {"id", typeNames.unique(ksyId(stem, "tslv_stream"))},
         {"title", quoted("TSLV records described by " + source)}});
    if (!cases.empty()) {
      out.indent(4);
      switchOn(out, {"header.record_type", "header.schema", "header.string_mode"}, "record_type", cases, "", "types",
               typeNames);
      out.outdent(4);
    }
    out.print(kFixedTypes, {{"enum", cases.empty() ? "" : "        enum: record_type\n"}});
    out.print("$types$$parts$", {{"types", types.text()}, {"parts", parts_.text()}});
    if (!cases.empty()) out.print("enums:\n  record_type:\n$members$", {{"members", members.text()}});
    return out.text();
  }

 private:
  // A case of a switch: the number it is chosen by, its key in the switch, the type it reads and
  // whether that type takes the schema number before the string mode.
  struct SwitchCase {
    std::uint32_t number = 0;
    std::string key;
    std::string target;
    bool withSchema = false;
  };
  // What a switch reads from where it stands: the value switched on, the schema number, the mode.
  struct SwitchContext {
    std::string on;
    std::string schema;
    std::string stringMode;
  };
  // Kaitai's Python target writes a switch as an if/elif chain, which CPython's compiler refuses
  // past a few thousand branches: a longer switch is split in parts of at most this many cases.
  static constexpr std::size_t kMostCases = 1000;

  static std::string call(const SwitchCase& c, const SwitchContext& at) {
    return c.target + "(" + (c.withSchema ? at.schema + ", " : "") + at.stringMode + ")";
  }

  // The `type:` of a field (at the field's indent) that switches on at.on over cases, sorted by
  // number, with fallback (a type taking the string mode) for the numbers of no case, bytes when
  // empty. enumName names the enum of at.on, empty for a number. A longer switch than kMostCases
  // switches on the part, then on the value again in a type of each part (partPrefix_LO_to_HI).
  void switchOn(KsyPrinter& p, const SwitchContext& at, const std::string& enumName,
                const std::vector<SwitchCase>& cases, const std::string& fallback, const std::string& partPrefix,
                KsyNames& typeNames) {
    if (cases.size() <= kMostCases) {
      p.print("type:\n  switch-on: $on$\n  cases:\n", {{"on", at.on}});
      for (const SwitchCase& c : cases) p.print("    $key$: $call$\n", {{"key", c.key}, {"call", call(c, at)}});
      if (!fallback.empty()) p.print("    _: $type$($mode$)\n", {{"type", fallback}, {"mode", at.stringMode}});
      return;
    }
    const std::string number = at.on + (enumName.empty() ? "" : ".to_i");
    std::string part;
    KsyPrinter partCases;
    partCases.indent(2);
    const std::size_t parts = (cases.size() + kMostCases - 1) / kMostCases;
    for (std::size_t k = 0; k < parts; ++k) {
      const std::vector<SwitchCase> some(
          cases.begin() + static_cast<std::ptrdiff_t>(k * kMostCases),
          cases.begin() + static_cast<std::ptrdiff_t>(std::min(cases.size(), (k + 1) * kMostCases)));
      if (k + 1 < parts)
        part += number + " < " + std::to_string(cases[(k + 1) * kMostCases].number) + " ? " + std::to_string(k) + " : ";
      const std::string low = std::to_string(some.front().number);
      const std::string high = std::to_string(some.back().number);
      std::string wanted = partPrefix;
      wanted.append("_").append(low).append("_to_").append(high);
      const std::string name = typeNames.unique(wanted);
      partCases.print(
          "$k$: $name$($on$, $schema$, $mode$)\n",
          {{"k", std::to_string(k)}, {"name", name}, {"on", at.on}, {"schema", at.schema}, {"mode", at.stringMode}});
      parts_.print(
          "$name$:\n"
          "  doc: $doc$\n"
          "  params:\n"
          "    - id: selector\n"
          "      type: u2\n"
          "$enum$"
          "    - id: schema\n"
          "      type: u2\n"
          "    - id: string_mode\n"
          "      type: bool\n"
          "  seq:\n"
          "    - id: contents\n"
          "      size-eos: true\n",
          {{"name", name},
           {"doc", quoted(std::string("Numbers ")
                              .append(low)
                              .append(" to ")
                              .append(high)
                              .append(" of a switch too long for one"))},
           {"enum", enumName.empty() ? "" : "      enum: " + enumName + "\n"}});
      parts_.indent(3);
      switchOn(parts_, {"selector", "schema", "string_mode"}, enumName, some, fallback, partPrefix, typeNames);
      parts_.outdent(3);
    }
    part += std::to_string(parts - 1);
    p.print("type:\n  switch-on: '$part$'\n  cases:\n$cases$", {{"part", part}, {"cases", partCases.text()}});
  }

  // A type of the values of one list, with the string mode of its record as a parameter; the types
  // of its groups after it.
  void typeOf(const std::string& name, const std::string& doc, const std::vector<Item>& items, KsyPrinter& p,
              KsyNames& typeNames) {
    std::vector<std::pair<std::string, const Item*>> groups;
    levels_.push_back({});
    KsyNames fields({"string_mode"});
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < items.size(); ++i)
      ids.push_back(fields.unique(ksyId(items[i].name, "value" + std::to_string(i))));
    p.print("$name$:\n  doc: $doc$\n  params:\n    - id: string_mode\n      type: bool\n",
            {{"name", name}, {"doc", quoted(doc)}});
    if (!items.empty()) p.print("  seq:\n");
    p.indent(2);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const std::string& id = ids[i];
      const char* const condition = item.optional ? "  if: not _io.eof\n" : "";
      // A negative count or size stops the parse where the schema says it is a mismatch: where it is
      // used, so that an optional value that is absent is never counted.
      const bool counted = (item.kind == Kind::Group || item.kind == Kind::Block) && item.count.by == Count::By::Value;
      if (counted && countRef(item).maySign) {
        p.print(
            "- id: $id$\n"
            "  doc: $doc$\n"
            "  size: 0\n"
            "  valid:\n"
            "    expr: '$count$ >= 0'\n"
            "$if$",
            {{"id", fields.unique(id + "_count")},
             {"doc", quoted("The count of " + id + ", which must not be negative.")},
             {"count", countRef(item).expression},
             {"if", condition}});
      }
      levels_.back()[&item] = id;
      p.print("- id: $id$\n", {{"id", id}});
      p.indent();
      if (item.kind == Kind::Group) {
        groups.emplace_back(typeNames.unique(std::string(name).append("__").append(id)), &item);
        p.print("type: $type$(string_mode)\n", {{"type", groups.back().first}});
      }
      field(item, p);
      p.outdent();
      p.print(condition);
    }
    p.outdent(2);
    for (const auto& [group, owner] : groups)
      typeOf(group, "One repetition of " + owner->name, owner->items, p, typeNames);
    levels_.pop_back();
  }

  // The expression of an earlier integer value that a count names: the innermost level holding it,
  // reached through _parent from a repetition's type; maySign when its kind holds negative numbers.
  struct CountRef {
    std::string expression = "0";
    bool maySign = false;
  };
  CountRef countRef(const Item& item) const {
    for (std::size_t up = 0; up < levels_.size(); ++up) {
      const auto& level = levels_[levels_.size() - 1 - up];
      for (const auto& [source, id] : level) {
        if (source->slot != static_cast<int>(item.count.valueSlot)) continue;
        std::string ref;
        for (std::size_t i = 0; i < up; ++i) ref += "_parent.";
        const bool form = source->kind == Kind::Form8_16 || source->kind == Kind::Enum ||
                          source->kind == Kind::Form16_32 || source->kind == Kind::Twip;
        const bool maySign =
            source->kind == Kind::SignedChar || source->kind == Kind::Short || source->kind == Kind::Long;
        return {ref + id + (form ? ".value" : ""), maySign};
      }
    }
    return {};
  }

  // The keys of a field after its id, at the field's indent: its type, or its size or repetitions.
  void field(const Item& item, KsyPrinter& p) const {
    for (const KindType& known : kKindTypes) {
      if (known.kind != item.kind) continue;
      p.print("type: $type$\n", {{"type", known.type}});
      if (known.doc != nullptr) p.print("doc: $doc$\n", {{"doc", known.doc}});
      return;
    }
    const bool block = item.kind == Kind::Block;
    switch (item.count.by) {
      case Count::By::Fixed:
        p.print(block ? "size: $n$\n" : "repeat: expr\nrepeat-expr: $n$\n", {{"n", std::to_string(item.count.fixed)}});
        break;
      case Count::By::Rest:
        p.print(block ? "size-eos: true\n" : "repeat: eos\n");
        break;
      case Count::By::Value:
        p.print(block ? "size: $n$\n" : "repeat: expr\nrepeat-expr: $n$\n", {{"n", countRef(item).expression}});
        break;
    }
  }

  const Schema& schema_;
  std::vector<std::map<const Item*, std::string>> levels_;
  KsyPrinter parts_ = [] {
    KsyPrinter p;
    p.indent();
    return p;
  }();  // the types of the parts of switches too long for one
};

}  // namespace

std::string generateKsy(const Schema& schema, const std::string& source, const std::string& stem) {
  return KsyWriter(schema).run(source, stem);
}

}  // namespace tslv::tool
