// SPDX-License-Identifier: MIT
// What a schema file says about record contents: for each record type (and optionally schema number)
// a name and the sequence of values its contents hold. TSLV carries no tags, so this is the only way
// to see values rather than bytes. The file format is described in docs/schema.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tslv/generated.h"

namespace tslv::tool {

// The value kinds are those of the generated code's public header, in one order for both.
using Kind = ::tslv::gen::Kind;

// The kind's name in schema files and in the JSON form of a dump.
using ::tslv::gen::kindName;
// The same with its length, for a printer; empty past the last kind.
std::string_view kindNameView(Kind kind) noexcept;
// False when name is no kind.
bool kindFromName(const char* name, std::size_t length, Kind& kind) noexcept;
// The bytes a value of the kind takes when that is the same for every value; 0 for the others.
std::uint32_t fixedWidth(Kind kind) noexcept;

// How many times a group repeats, or how many bytes a block holds.
struct Count {
  enum class By : std::uint8_t { Fixed, Value, Rest } by = By::Fixed;
  std::uint64_t fixed = 0;
  std::size_t valueSlot = 0;  // By::Value: the slot of the earlier value that gives the count
};

struct Item {
  std::string name;
  Kind kind = Kind::Byte;
  bool optional = false;             // read only while bytes remain in the record
  Count count;                       // Block: its size; Group: its repetitions
  std::vector<std::uint16_t> types;  // Record: the record types allowed here, empty for any
  std::vector<Item> items;           // Group: the values of one repetition
  int slot = -1;                     // an integer value that a later count refers to keeps its value here,
                                     // one of its record entry's slots
};

// A list of items compiled for a check that reads a record's contents over a pointer (the walker's
// fits()): values of a fixed width in a row are one step of their summed width; an integer that a
// count refers to, the variable forms, strings, blocks, groups and nested records are a step each.
struct Step {
  enum class Op : std::uint8_t {
    Skip,      // size bytes
    Optional,  // the values after it may be absent: the list ends here when the bytes do
    // An integer of size bytes that a count refers to, kept in slot.
    Unsigned8,
    Signed8,
    Unsigned16,
    Signed16,
    Unsigned32,
    Signed32,
    Form8_16,   // a value of the 8/16 form (or enum), kept in slot when slot >= 0
    Form16_32,  // members values of the 16/32 form (twips), the first kept in slot when slot >= 0
    String,
    Block,   // count bytes
    Group,   // count repetitions of steps
    Record,  // a nested record: never read over a pointer
  };
  Op op = Op::Skip;
  std::uint8_t members = 1;
  std::uint32_t size = 0;
  int slot = -1;
  Count count;
  std::vector<Step> steps;
};

// The steps of a list of items, once every slot of its record entry is known.
std::vector<Step> compileSteps(const std::vector<Item>& items);

struct RecordEntry {
  std::uint16_t type = 0;
  bool anySchema = true;
  std::uint16_t schema = 0;
  std::string name;
  std::vector<Item> items;
  std::size_t slots = 0;    // values that counts refer to, numbered from 0 in each entry
  std::vector<Step> steps;  // items, compiled
};

// How deep a schema file may nest: JSON arrays and objects, and groups within groups.
constexpr int kDeepestSchemaJson = 256;
constexpr int kDeepestGroups = 100;

class Schema {
 public:
  // Throws SchemaError with a message that names the place in the file: the path of the value, and
  // the line for a member that is unknown or given twice.
  static Schema parse(const char* text, std::size_t size);

  // The entry for a record, the one of its schema number first; nullptr for an unknown type.
  const RecordEntry* find(std::uint16_t type, std::uint16_t schema) const noexcept {
    if (!bySchema_.empty()) return findBySchema(type, schema);
    return byType_.empty() ? nullptr : byType_[type];
  }
  // Records of an unknown type are a mismatch when the schema is closed.
  bool closed() const noexcept { return closed_; }
  // Every entry, in the order of the file.
  const std::vector<std::unique_ptr<RecordEntry>>& entries() const noexcept { return entries_; }

 private:
  bool addByType(std::uint16_t type, const RecordEntry* entry);
  const RecordEntry* findBySchema(std::uint16_t type, std::uint16_t schema) const noexcept;

  std::vector<std::unique_ptr<RecordEntry>> entries_;
  std::unordered_map<std::uint32_t, const RecordEntry*> bySchema_;  // type << 16 | schema
  std::vector<const RecordEntry*> byType_;                          // by record type, filled on the first entry
  bool closed_ = false;
};

struct SchemaError {
  std::string message;
};

}  // namespace tslv::tool
