// SPDX-License-Identifier: MIT
#include "schema.h"

#include <cstring>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace tslv::tool {

namespace {

constexpr const char* kKindNames[] = {
    "byte", "char", "signedChar", "short", "unsignedShort", "long", "unsignedLong", "double",
    "form8_16", "form16_32", "enum", "twip", "twipPoint", "twipSize", "twipRect",
    "date", "time", "dateTime", "string", "block", "record", "group",
};
constexpr std::size_t kKindCount = sizeof kKindNames / sizeof kKindNames[0];

bool isInteger(Kind kind) {
  switch (kind) {
    case Kind::Byte: case Kind::Char: case Kind::SignedChar: case Kind::Short: case Kind::UnsignedShort:
    case Kind::Long: case Kind::UnsignedLong: case Kind::Form8_16: case Kind::Form16_32: case Kind::Enum:
    case Kind::Twip:
      return true;
    default:
      return false;
  }
}

// Whether every reading of the item takes at least one byte, which a repeated group needs so that its
// repetitions are bounded by the bytes.
bool alwaysTakesBytes(const Item& item) {
  if (item.optional) return false;
  if (item.kind == Kind::Group) return false;
  if (item.kind == Kind::Block) return item.count.by == Count::By::Fixed && item.count.fixed != 0;
  return true;
}

// Reads the items of a schema file. Counts name an item read earlier in the same record, at the same
// level or in an enclosing group; levels holds the lists being built, innermost last.
class Parser {
 public:
  explicit Parser(std::size_t& slots) : slots_(slots) {}

  std::vector<Item> items(const rapidjson::Value& list, const std::string& where) {
    if (!list.IsArray()) fail(where, "is not an array");
    std::vector<Item> result;
    levels_.push_back(&result);
    bool optionalSeen = false;
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
      const std::string at = where + "[" + std::to_string(i) + "]";
      Item next = item(list[i], at);
      if (next.optional) {
        optionalSeen = true;
      } else if (optionalSeen) {
        fail(at, "follows an optional value: only trailing values may be absent");
      }
      result.push_back(std::move(next));
    }
    levels_.pop_back();
    return result;
  }

  [[noreturn]] static void fail(const std::string& where, const std::string& what) {
    throw SchemaError{where + " " + what};
  }

 private:
  Item item(const rapidjson::Value& value, const std::string& where) {
    if (!value.IsObject()) fail(where, "is not an object");
    Item item;
    const auto name = value.FindMember("name");
    if (name != value.MemberEnd()) {
      if (!name->value.IsString()) fail(where + ".name", "is not a string");
      item.name.assign(name->value.GetString(), name->value.GetStringLength());
    }
    const auto kind = value.FindMember("kind");
    if (kind == value.MemberEnd() || !kind->value.IsString()) fail(where, "has no \"kind\" string");
    if (!kindFromName(kind->value.GetString(), kind->value.GetStringLength(), item.kind)) {
      fail(where + ".kind", std::string("\"") + kind->value.GetString() + "\" is no kind");
    }
    const auto optional = value.FindMember("optional");
    if (optional != value.MemberEnd()) {
      if (!optional->value.IsBool()) fail(where + ".optional", "is not true or false");
      item.optional = optional->value.GetBool();
    }
    if (item.kind == Kind::Block) item.count = count(value, "size", where);
    if (item.kind == Kind::Group) group(value, where, item);
    if (item.kind == Kind::Record) {
      if (const auto types = value.FindMember("types"); types != value.MemberEnd()) {
        if (!types->value.IsArray()) fail(where + ".types", "is not an array");
        for (const auto& type : types->value.GetArray()) {
          if (!type.IsUint() || type.GetUint() > 0xFFFFu) fail(where + ".types", "holds a type that is not 0 to 65535");
          item.types.push_back(static_cast<std::uint16_t>(type.GetUint()));
        }
      }
    }
    return item;
  }

  void group(const rapidjson::Value& value, const std::string& where, Item& item) {
    item.count = count(value, "count", where);
    const auto values = value.FindMember("values");
    if (values == value.MemberEnd()) fail(where, "is a group without \"values\"");
    item.items = items(values->value, where + ".values");
    if (item.count.by == Count::By::Fixed && item.count.fixed <= 1) return;
    bool bounded = false;
    for (const Item& member : item.items) bounded = bounded || alwaysTakesBytes(member);
    if (!bounded) fail(where, "repeats a group that may take no bytes");
  }

  Count count(const rapidjson::Value& value, const char* key, const std::string& where) {
    const auto member = value.FindMember(key);
    if (member == value.MemberEnd()) fail(where, std::string("has no \"") + key + "\"");
    Count count;
    if (member->value.IsUint64()) {
      count.fixed = member->value.GetUint64();
      return count;
    }
    if (!member->value.IsString()) fail(where + "." + key, "is neither a number nor a string");
    const std::string_view text(member->value.GetString(), member->value.GetStringLength());
    if (text == "rest") {
      count.by = Count::By::Rest;
      return count;
    }
    count.by = Count::By::Value;
    count.valueSlot = slotOf(text, where + "." + key);
    return count;
  }

  std::size_t slotOf(std::string_view name, const std::string& where) {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
      for (auto it = (*level)->rbegin(); it != (*level)->rend(); ++it) {
        if (it->name != name) continue;
        if (!isInteger(it->kind)) fail(where, "names \"" + std::string(name) + "\", which is not an integer");
        if (it->slot < 0) it->slot = static_cast<int>(slots_++);
        return static_cast<std::size_t>(it->slot);
      }
    }
    fail(where, "names \"" + std::string(name) + "\", which no earlier value of the record has");
  }

  std::size_t& slots_;
  std::vector<std::vector<Item>*> levels_;
};

}  // namespace

const char* kindName(Kind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindCount ? kKindNames[index] : nullptr;
}

bool kindFromName(const char* name, std::size_t length, Kind& kind) noexcept {
  for (std::size_t i = 0; i < kKindCount; ++i) {
    if (std::strlen(kKindNames[i]) == length && std::memcmp(kKindNames[i], name, length) == 0) {
      kind = static_cast<Kind>(i);
      return true;
    }
  }
  return false;
}

Schema Schema::parse(const char* text, std::size_t size) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(text, size);
  if (document.HasParseError()) {
    throw SchemaError{"not JSON at byte " + std::to_string(document.GetErrorOffset()) + ": " +
                      rapidjson::GetParseError_En(document.GetParseError())};
  }
  if (!document.IsObject()) Parser::fail("the file", "is not a JSON object");
  Schema schema;
  if (const auto closed = document.FindMember("closed"); closed != document.MemberEnd()) {
    if (!closed->value.IsBool()) Parser::fail("closed", "is not true or false");
    schema.closed_ = closed->value.GetBool();
  }
  const auto records = document.FindMember("records");
  if (records == document.MemberEnd() || !records->value.IsArray()) Parser::fail("the file", "has no \"records\" array");
  Parser parser(schema.slots_);
  for (rapidjson::SizeType i = 0; i < records->value.Size(); ++i) {
    const std::string where = "records[" + std::to_string(i) + "]";
    const rapidjson::Value& record = records->value[i];
    if (!record.IsObject()) Parser::fail(where, "is not an object");
    auto entry = std::make_unique<RecordEntry>();
    const auto type = record.FindMember("type");
    if (type == record.MemberEnd() || !type->value.IsUint() || type->value.GetUint() > 0xFFFFu) {
      Parser::fail(where, "has no \"type\" of 0 to 65535");
    }
    entry->type = static_cast<std::uint16_t>(type->value.GetUint());
    if (const auto number = record.FindMember("schema"); number != record.MemberEnd()) {
      if (!number->value.IsUint() || number->value.GetUint() > 0xFFFFu) Parser::fail(where + ".schema", "is not 0 to 65535");
      entry->anySchema = false;
      entry->schema = static_cast<std::uint16_t>(number->value.GetUint());
    }
    if (const auto name = record.FindMember("name"); name != record.MemberEnd()) {
      if (!name->value.IsString()) Parser::fail(where + ".name", "is not a string");
      entry->name.assign(name->value.GetString(), name->value.GetStringLength());
    }
    const auto values = record.FindMember("values");
    if (values == record.MemberEnd()) Parser::fail(where, "has no \"values\"");
    entry->items = parser.items(values->value, where + ".values");
    const bool fresh = entry->anySchema
                           ? schema.byType_.emplace(entry->type, entry.get()).second
                           : schema.bySchema_.emplace(std::uint32_t{entry->type} << 16 | entry->schema, entry.get()).second;
    if (!fresh) Parser::fail(where, "describes a record type (and schema) described before");
    schema.entries_.push_back(std::move(entry));
  }
  return schema;
}

const RecordEntry* Schema::find(std::uint16_t type, std::uint16_t schema) const noexcept {
  if (!bySchema_.empty()) {
    const auto exact = bySchema_.find(std::uint32_t{type} << 16 | schema);
    if (exact != bySchema_.end()) return exact->second;
  }
  const auto any = byType_.find(type);
  return any == byType_.end() ? nullptr : any->second;
}

}  // namespace tslv::tool
