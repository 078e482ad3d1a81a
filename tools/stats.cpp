// SPDX-License-Identifier: MIT
#include "stats.h"

#include <rapidjson/writer.h>

#include <cstdio>

#include "format/header_shape.h"

namespace tslv::tool {

// The running totals of one record type, made when its first record begins, so an existing Type
// has a count of at least 1.
struct Stats::Type {
  std::string name;  // from the schema's entry, when there is one
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;  // headers and contents, as the headers announce them
  std::uint64_t contents = 0;
  // Starts at the maximum so that the first length replaces it.
  std::uint32_t smallest = UINT32_MAX;
  std::uint32_t largest = 0;
  std::uint64_t depths[1024 / 64] = {};  // a bit per depth seen; depths stop at 1000
  std::uint64_t legacy = 0;
  std::uint64_t lengthPrefixed = 0;
  // Header shapes: as the serializer writes them, or which field departs from that.
  std::uint64_t written = 0;
  // A record that departs in several fields counts in each of them, so these can add up to more
  // than count.
  std::uint64_t lengthField = 0;
  std::uint64_t schemaField = 0;
  std::uint64_t form = 0;
  std::uint64_t cut = 0;
  std::uint64_t mismatches = 0;
};

// Defined here, where Type is complete, because destroying the unique_ptrs in types_ needs its
// full definition.
Stats::Stats() = default;
Stats::~Stats() = default;

void Stats::beginRecord(const HeaderView& record, int depth) {
  std::unique_ptr<Type>& slot = types_[record.header.recordType];
  if (!slot) slot = std::make_unique<Type>();
  Type& type = *slot;
  // The first non-empty name stays, even if later records of the type match another entry with a
  // different name.
  if (type.name.empty() && record.entry != nullptr) type.name = record.entry->name;
  const std::uint32_t length = record.header.contentLength;
  ++type.count;
  // Widened before adding, so that a length near the 32-bit limit plus its header does not wrap.
  type.bytes += std::uint64_t{record.header.headerLength} + length;
  type.contents += length;
  // Nested records lie within the contents of the outer one, so only depth 0 adds to the grand
  // total. The bytes of the types include nested records and may sum to more.
  if (depth == 0) outerBytes_ += std::uint64_t{record.header.headerLength} + length;
  if (length < type.smallest) type.smallest = length;
  if (length > type.largest) type.largest = length;
  // Capped to stay inside the 16 words of the bit set. Depth 70 sets bit 6 of word 1.
  const auto level = static_cast<unsigned>(depth < 1023 ? depth : 1023);
  type.depths[level / 64] |= std::uint64_t{1} << (level % 64);
  ++(record.header.stringMode ? type.lengthPrefixed : type.legacy);
  // The shape the serializer would choose for the same type, schema and length; the record's own
  // shape is compared with it field by field.
  const format::HeaderShape written =
      format::writtenShape(record.header.recordType, record.header.schema, record.header.contentLength);
  const bool lengthField = record.shape.lengthFieldSize != written.lengthFieldSize;
  const bool schemaField = record.shape.schemaField != written.schemaField;
  const bool form = record.shape.extended != written.extended;
  type.lengthField += lengthField;
  type.schemaField += schemaField;
  type.form += form;
  // Counts only records that agree in all three fields; each bool adds 0 or 1.
  type.written += !lengthField && !schemaField && !form;
}

void Stats::endRecord(const HeaderView& record, int, bool cut) {
  // Relies on beginRecord having run for this record, since that creates the entry dereferenced
  // here; mismatch() does too.
  if (cut) ++types_[record.header.recordType]->cut;
}

void Stats::mismatch(const HeaderView& record, std::uint64_t, const std::string&, int) {
  ++types_[record.header.recordType]->mismatches;
}

void Stats::trailing(std::uint64_t, const std::uint8_t*, std::size_t count) { trailing_ += count; }

namespace {

// Lists the set bits in rising order: a first word of 5 (bits 0 and 2) gives "0,2".
std::string depthList(const std::uint64_t (&depths)[16]) {
  std::string list;
  for (unsigned depth = 0; depth < 1024; ++depth) {
    if ((depths[depth / 64] >> (depth % 64) & 1) == 0) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(depth);
  }
  return list;
}

// Leaves out counts of 0, so a type with only regular headers shows just "written" and its number.
std::string shapes(std::uint64_t written, std::uint64_t lengthField, std::uint64_t schemaField, std::uint64_t form) {
  std::string text;
  const std::pair<const char*, std::uint64_t> parts[] = {
      {"written", written}, {"lengthField", lengthField}, {"schemaField", schemaField}, {"form", form}};
  for (const auto& [name, count] : parts) {
    if (count == 0) continue;
    if (!text.empty()) text += ' ';
    text += std::string(name) + ' ' + std::to_string(count);
  }
  return text;
}

}  // namespace

void Stats::print(Output& out, bool json) const {
  // Totals come first, as both forms of output need them. The byte total is not summed from the
  // types, which would count nested records more than once.
  std::uint64_t records = 0;
  const std::uint64_t bytes = outerBytes_;
  std::uint64_t mismatches = 0;
  std::uint64_t cut = 0;
  for (const auto& type : types_) {
    if (!type) continue;
    records += type->count;
    mismatches += type->mismatches;
    cut += type->cut;
  }
  if (json) {
    rapidjson::Writer<Output> writer(out);
    writer.StartObject();
    writer.Key("types");
    writer.StartArray();
    for (std::size_t i = 0; i < types_.size(); ++i) {
      const Type* type = types_[i].get();
      if (type == nullptr) continue;
      writer.StartObject();
      writer.Key("type");
      writer.Uint(static_cast<unsigned>(i));
      if (!type->name.empty()) {
        writer.Key("name");
        writer.String(type->name.data(), static_cast<rapidjson::SizeType>(type->name.size()));
      }
      const std::pair<const char*, std::uint64_t> numbers[] = {
          {"count", type->count}, {"bytes", type->bytes}, {"smallest", type->smallest}, {"largest", type->largest}};
      for (const auto& [key, number] : numbers) {
        writer.Key(key);
        writer.Uint64(number);
      }
      writer.Key("mean");
      // The mean covers contents without headers, like smallest and largest, whereas "bytes"
      // includes headers. The count is not 0 for a type that exists.
      writer.Double(static_cast<double>(type->contents) / static_cast<double>(type->count));
      writer.Key("depths");
      writer.StartArray();
      for (unsigned depth = 0; depth < 1024; ++depth) {
        if ((type->depths[depth / 64] >> (depth % 64) & 1) != 0) writer.Uint(depth);
      }
      writer.EndArray();
      writer.Key("strings");
      writer.StartObject();
      writer.Key("legacy");
      writer.Uint64(type->legacy);
      writer.Key("length-prefixed");
      writer.Uint64(type->lengthPrefixed);
      writer.EndObject();
      writer.Key("shapes");
      writer.StartObject();
      const std::pair<const char*, std::uint64_t> shapes[] = {{"written", type->written},
                                                              {"lengthField", type->lengthField},
                                                              {"schemaField", type->schemaField},
                                                              {"form", type->form}};
      for (const auto& [key, number] : shapes) {
        writer.Key(key);
        writer.Uint64(number);
      }
      writer.EndObject();
      writer.Key("cut");
      writer.Uint64(type->cut);
      writer.Key("mismatches");
      writer.Uint64(type->mismatches);
      writer.EndObject();
    }
    writer.EndArray();
    const std::pair<const char*, std::uint64_t> totals[] = {
        {"records", records}, {"bytes", bytes}, {"cut", cut}, {"mismatches", mismatches}, {"trailing", trailing_}};
    for (const auto& [key, number] : totals) {
      writer.Key(key);
      writer.Uint64(number);
    }
    writer.EndObject();
    out.Put('\n');
    return;
  }
  char line[512];
  // snprintf returns the length the whole text needs, which may exceed the buffer, or a negative
  // number on failure. A result of 600 writes the 511 characters that line holds; a negative one
  // writes nothing.
  const auto put = [&out, &line](int size) {
    out.write(line, static_cast<std::size_t>(size < 0                               ? 0
                                             : size < static_cast<int>(sizeof line) ? size
                                                                                    : sizeof line - 1));
  };
  // The column widths here must match those of the row format below, or headings and numbers drift
  // apart.
  put(std::snprintf(line, sizeof line, "%6s %-16s %10s %12s %9s %9s %11s %5s %10s %s\n", "type", "name", "count",
                    "bytes", "smallest", "largest", "mean", "cut", "mismatches", "depths; strings; shapes"));
  for (std::size_t i = 0; i < types_.size(); ++i) {
    const Type* type = types_[i].get();
    if (type == nullptr) continue;
    std::string strings;
    if (type->legacy != 0) strings += "legacy " + std::to_string(type->legacy);
    if (type->lengthPrefixed != 0) {
      strings += (strings.empty() ? "" : " ") + std::string("length-prefixed ") + std::to_string(type->lengthPrefixed);
    }
    // The strings returned by depthList and shapes are temporaries that live until the end of this
    // statement, so their c_str() stays valid for snprintf. The casts make the 64-bit counts match
    // %llu on platforms where uint64_t is another type.
    put(std::snprintf(line, sizeof line, "%6zu %-16s %10llu %12llu %9u %9u %11.2f %5llu %10llu %s; %s; %s\n", i,
                      type->name.empty() ? "-" : type->name.c_str(), static_cast<unsigned long long>(type->count),
                      static_cast<unsigned long long>(type->bytes), type->smallest, type->largest,
                      static_cast<double>(type->contents) / static_cast<double>(type->count),
                      static_cast<unsigned long long>(type->cut), static_cast<unsigned long long>(type->mismatches),
                      depthList(type->depths).c_str(), strings.c_str(),
                      shapes(type->written, type->lengthField, type->schemaField, type->form).c_str()));
  }
  put(std::snprintf(line, sizeof line,
                    "total: %llu record(s), %llu byte(s), %llu cut, %llu mismatch(es); trailing: %llu byte(s)\n",
                    static_cast<unsigned long long>(records), static_cast<unsigned long long>(bytes),
                    static_cast<unsigned long long>(cut), static_cast<unsigned long long>(mismatches),
                    static_cast<unsigned long long>(trailing_)));
}

}  // namespace tslv::tool
