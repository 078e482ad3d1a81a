// SPDX-License-Identifier: MIT
#include "schema.h"

#include "json_depth_limit.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace tslv::tool {

namespace {

using ::tslv::gen::detail::kKindCount;
using ::tslv::gen::detail::kKindNames;

// The kinds whose value a count may name; slotOf refuses the rest. A kind added here also needs a
// step in compileSteps that keeps its value in a slot.
bool isInteger(Kind kind) {
  switch (kind) {
    case Kind::Byte:
    case Kind::Char:
    case Kind::SignedChar:
    case Kind::Short:
    case Kind::UnsignedShort:
    case Kind::Long:
    case Kind::UnsignedLong:
    case Kind::Form8_16:
    case Kind::Form16_32:
    case Kind::Enum:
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
  // A nested group may repeat 0 times, so it never counts as taking bytes, whatever its values
  // are.
  if (item.kind == Kind::Group) return false;
  // Only a fixed size above 0 is certain: a size taken from an earlier value may turn out to be 0,
  // and "rest" may find nothing left.
  if (item.kind == Kind::Block) return item.count.by == Count::By::Fixed && item.count.fixed != 0;
  return true;
}

// Where a value is in the file, as a path from the top ("records[2].values[0].size"), kept as a
// stack of steps and spelled out only for a message.
class Path {
 public:
  struct Step {
    // The pointer is kept, not the text, so it must outlive the step; the names pushed in this
    // file are string literals.
    const char* member;         // nullptr for an element of an array
    rapidjson::SizeType index;  // an element's index
  };
  void push(const char* member) { steps_.push_back({member, 0}); }
  void push(rapidjson::SizeType index) { steps_.push_back({nullptr, index}); }
  void pop() { steps_.pop_back(); }

  std::string text() const {
    std::string text;
    for (const Step& step : steps_) {
      if (step.member != nullptr) {
        if (!text.empty()) text += '.';
        text += step.member;
      } else {
        text += '[' + std::to_string(step.index) + ']';
      }
    }
    // An empty path is the top of the file, so a message still has a subject, as in "the file has
    // no "records" array".
    return text.empty() ? "the file" : text;
  }

 private:
  std::vector<Step> steps_;
};

// The members each object of the file takes.
constexpr std::string_view kTopMembers[] = {"closed", "records"};
constexpr std::string_view kRecordMembers[] = {"type", "schema", "name", "values"};
constexpr std::string_view kAnyValueMembers[] = {"name", "kind", "optional"};

bool among(std::string_view name, const std::string_view* names, std::size_t count) {
  return std::find(names, names + count, name) != names + count;
}

// The member a kind takes besides name, kind and optional: size, count and values, or types.
bool takes(Kind kind, std::string_view name) {
  switch (kind) {
    case Kind::Block:
      return name == "size";
    case Kind::Group:
      return name == "count" || name == "values";
    case Kind::Record:
      return name == "types";
    default:
      return false;
  }
}

// Reads the items of a schema file. Counts name an item read earlier in the same record, at the same
// level or in an enclosing group; levels holds the lists being built, innermost last.
class Parser {
 public:
  explicit Parser(const char* text) : text_(text) {}

  [[noreturn]] void fail(const std::string& what) const { throw SchemaError{path_.text() + " " + what}; }
  // The pushed step is not popped, since fail() throws and the parse ends there.
  [[noreturn]] void failAt(const char* member, const std::string& what) {
    path_.push(member);
    fail(what);
  }

  // The line of the file where a string of the document (parsed in place) begins.
  std::size_t lineOf(const rapidjson::Value& string) const {
    const char* at = string.GetString();
    // The buffer starts as a copy of the text and a string parsed in place stays where it began,
    // so its offset in one is its offset in the other. Lines are counted in the untouched text,
    // because decoding an escaped \n puts a real newline into the buffer. With two newlines before
    // the string, the result is 3.
    return 1 + static_cast<std::size_t>(std::count(text_, text_ + (at - buffer_), '\n'));
  }
  void setBuffer(const char* buffer) { buffer_ = buffer; }

  // Refuses a member that the object does not take, and one given twice, naming it and its line.
  template <typename Allowed>
  void members(const rapidjson::Value& object, Allowed allowed, const char* what) {
    const auto begin = object.MemberBegin();
    for (auto member = begin; member != object.MemberEnd(); ++member) {
      const std::string_view name(member->name.GetString(), member->name.GetStringLength());
      // The line is counted only for a message: counting it for every member made loading a file of
      // many entries take time in the square of its size.
      const auto line = [&] { return " (line " + std::to_string(lineOf(member->name)) + ")"; };
      if (allowed(name) == 0) fail("has an unknown member \"" + std::string(name) + "\"" + line());
      if (allowed(name) < 0)
        fail("has a member \"" + std::string(name) + "\", which " + what + " does not take" + line());
      for (auto earlier = begin; earlier != member; ++earlier) {
        if (earlier->name.GetStringLength() == name.size() &&
            std::memcmp(earlier->name.GetString(), name.data(), name.size()) == 0) {
          fail("has \"" + std::string(name) + "\" twice (line " + std::to_string(lineOf(earlier->name)) + " and " +
               std::to_string(lineOf(member->name)) + ")");
        }
      }
    }
  }

  RecordEntry record(const rapidjson::Value& record) {
    if (!record.IsObject()) fail("is not an object");
    members(
        record, [](std::string_view name) { return among(name, kRecordMembers, 4) ? 1 : 0; }, "a record");
    RecordEntry entry;
    const auto type = record.FindMember("type");
    // IsUint is false for negative numbers, fractions and strings, so only the upper bound is left
    // to test before the narrowing below.
    if (type == record.MemberEnd() || !type->value.IsUint() || type->value.GetUint() > 0xFFFFu) {
      fail("has no \"type\" of 0 to 65535");
    }
    entry.type = static_cast<std::uint16_t>(type->value.GetUint());
    if (const auto number = record.FindMember("schema"); number != record.MemberEnd()) {
      if (!number->value.IsUint() || number->value.GetUint() > 0xFFFFu) failAt("schema", "is not 0 to 65535");
      entry.anySchema = false;
      entry.schema = static_cast<std::uint16_t>(number->value.GetUint());
    }
    if (const auto name = record.FindMember("name"); name != record.MemberEnd()) {
      if (!name->value.IsString()) failAt("name", "is not a string");
      entry.name.assign(name->value.GetString(), name->value.GetStringLength());
    }
    const auto values = record.FindMember("values");
    if (values == record.MemberEnd()) fail("has no \"values\"");
    // Slots are numbered afresh for each entry, so a count can refer only to values of its own
    // record.
    slots_ = 0;
    path_.push("values");
    entry.items = items(values->value);
    path_.pop();
    entry.slots = slots_;
    // Must wait until all items are read: a count gives its slot to an earlier item after that
    // item was stored, and the steps copy the slot as it stands now.
    entry.steps = compileSteps(entry.items);
    return entry;
  }

  Path& path() { return path_; }

 private:
  std::vector<Item> items(const rapidjson::Value& list) {
    if (!list.IsArray()) fail("is not an array");
    std::vector<Item> result;
    // levels_ points at the list, not at its elements, so the list may reallocate as it grows. The
    // pointer is dropped before the list is returned.
    levels_.push_back(&result);
    bool optionalSeen = false;
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
      path_.push(i);
      Item next = item(list[i]);
      if (next.optional) {
        optionalSeen = true;
      } else if (optionalSeen) {
        // The index is still on the path here, so the message names the offending value, such as
        // records[0].values[2].
        fail("follows an optional value: only trailing values may be absent");
      }
      path_.pop();
      // Stored only once it is complete, so a count inside the item cannot name the item itself,
      // only values before it.
      result.push_back(std::move(next));
    }
    levels_.pop_back();
    return result;
  }

  Item item(const rapidjson::Value& value) {
    if (!value.IsObject()) fail("is not an object");
    Item item;
    const auto kind = value.FindMember("kind");
    if (kind == value.MemberEnd() || !kind->value.IsString()) fail("has no \"kind\" string");
    // The kind is settled before the other members are checked, since it decides which of them the
    // value takes.
    if (!kindFromName(kind->value.GetString(), kind->value.GetStringLength(), item.kind)) {
      failAt("kind", std::string("\"") + kind->value.GetString() + "\" is no kind");
    }
    const std::string what = std::string("a value of kind ") + kindName(item.kind);
    members(
        value,
        [&](std::string_view name) {
          // For a value of kind long, "name" gives 1, "size" gives -1 (a block takes it, a long
          // does not) and "sise" gives 0, which leads to two different messages in members().
          if (among(name, kAnyValueMembers, 3) || takes(item.kind, name)) return 1;
          const bool known = name == "size" || name == "count" || name == "values" || name == "types";
          return known ? -1 : 0;
        },
        what.c_str());
    const auto name = value.FindMember("name");
    if (name != value.MemberEnd()) {
      if (!name->value.IsString()) failAt("name", "is not a string");
      item.name.assign(name->value.GetString(), name->value.GetStringLength());
    }
    const auto optional = value.FindMember("optional");
    if (optional != value.MemberEnd()) {
      if (!optional->value.IsBool()) failAt("optional", "is not true or false");
      item.optional = optional->value.GetBool();
    }
    if (item.kind == Kind::Block) item.count = count(value, "size");
    if (item.kind == Kind::Group) group(value, item);
    if (item.kind == Kind::Record) {
      // Without "types" the list stays empty, which allows any record type.
      if (const auto types = value.FindMember("types"); types != value.MemberEnd()) {
        if (!types->value.IsArray()) failAt("types", "is not an array");
        for (const auto& type : types->value.GetArray()) {
          if (!type.IsUint() || type.GetUint() > 0xFFFFu) failAt("types", "holds a type that is not 0 to 65535");
          item.types.push_back(static_cast<std::uint16_t>(type.GetUint()));
        }
      }
    }
    return item;
  }

  void group(const rapidjson::Value& value, Item& item) {
    // The count is resolved before the group's own list joins levels_, so it can name values ahead
    // of the group but none inside it.
    item.count = count(value, "count");
    const auto values = value.FindMember("values");
    if (values == value.MemberEnd()) fail("is a group without \"values\"");
    // Bounds the recursion through items(), item() and group(): groups_ is the number of groups
    // open now, so 100 levels pass and the next one is refused.
    if (++groups_ > kDeepestGroups) fail("nests groups deeper than " + std::to_string(kDeepestGroups) + " levels");
    path_.push("values");
    item.items = items(values->value);
    path_.pop();
    --groups_;
    // Zero or one repetition ends by itself, so such a group may be empty of bytes. Any other
    // count needs at least one member that surely takes bytes: a group repeated to the "rest" that
    // holds just an optional byte is refused below.
    if (item.count.by == Count::By::Fixed && item.count.fixed <= 1) return;
    bool bounded = false;
    for (const Item& member : item.items) bounded = bounded || alwaysTakesBytes(member);
    if (!bounded) fail("repeats a group that may take no bytes");
  }

  Count count(const rapidjson::Value& value, const char* key) {
    const auto member = value.FindMember(key);
    if (member == value.MemberEnd()) fail(std::string("has no \"") + key + "\"");
    Count count;
    // Leaves count.by at its default, Fixed.
    if (member->value.IsUint64()) {
      count.fixed = member->value.GetUint64();
      return count;
    }
    if (member->value.IsNumber()) {
      const double number = member->value.GetDouble();
      if (number >= 0 && number == std::floor(number)) {
        failAt(key, "is out of range: at most " + std::to_string(std::numeric_limits<std::uint64_t>::max()));
      }
      failAt(key, "is not a whole number of 0 or more");
    }
    if (!member->value.IsString()) failAt(key, "is neither a number nor a string");
    const std::string_view text(member->value.GetString(), member->value.GetStringLength());
    // "rest" is tested before any lookup, so a value that happens to be named "rest" cannot be
    // referred to by a count.
    if (text == "rest") {
      count.by = Count::By::Rest;
      return count;
    }
    count.by = Count::By::Value;
    // Puts the member on the path while the name is looked up, so a failure in slotOf reads like
    // records[0].values[1].size.
    path_.push(key);
    count.valueSlot = slotOf(text);
    path_.pop();
    return count;
  }

  // Searches from the innermost list outwards and from the latest value back, so the nearest value
  // of that name hides the others; if it is no integer the lookup fails instead of going on.
  // Values inside a group already finished are out of reach, as its list has left levels_.
  std::size_t slotOf(std::string_view name) {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
      for (auto it = (*level)->rbegin(); it != (*level)->rend(); ++it) {
        if (it->name != name) continue;
        if (!isInteger(it->kind)) fail("names \"" + std::string(name) + "\", which is not an integer");
        // A slot is given at the first reference and shared by later ones: two blocks sized by "n"
        // both use slot 0, and the next value referred to gets 1. Values that no count names keep
        // -1 and can be skipped unread.
        if (it->slot < 0) it->slot = static_cast<int>(slots_++);
        return static_cast<std::size_t>(it->slot);
      }
    }
    fail("names \"" + std::string(name) + "\", which no earlier value of the record has");
  }

  const char* text_;
  // Must be set before members() or lineOf() is called, since lines are found by the distance from
  // it.
  const char* buffer_ = nullptr;
  Path path_;
  std::size_t slots_ = 0;
  int groups_ = 0;
  std::vector<std::vector<Item>*> levels_;
};

// Refuses entries whose records cannot be written at all: every record of the entry must hold a
// nested record (not optional, not in a group that may repeat 0 times) whose every allowed type is
// decoded by an entry that must in turn hold one, without end. A nested record of a type, or of a
// schema number of it, that no entry decodes needs nothing (it is shown as bytes, or as a mismatch
// where the schema is closed). The entries that can be written are found from those that need no
// nested record on; each one left over leads to a cycle.
class EndlessNesting {
 public:
  explicit EndlessNesting(const std::vector<std::unique_ptr<RecordEntry>>& entries)
      : entries_(entries), writable_(entries.size(), false), typeWritable_(0x10000, true) {
    std::size_t typed = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      byType_[entries[i]->type].push_back(i);
      if (entries[i]->anySchema) {
        typeWritable_[entries[i]->type] = false;  // every schema number of the type has an entry
        ++typed;
      }
    }
    anyWritable_ = typed < typeWritable_.size();
  }

  // Throws SchemaError naming a cycle when some entry cannot be written.
  void check() {
    // Each entry waits for the nested records it must hold; each of those for one of its types (or
    // any type) to become writable. Linear in the schema's size, whatever the order of its entries.
    struct Need {
      std::size_t entry;
      bool met;
    };
    std::vector<Need> needs;
    std::vector<std::size_t> unmet(entries_.size(), 0), ready;
    std::unordered_map<std::uint16_t, std::vector<std::size_t>> waiting;  // needs, by a type they allow
    std::vector<std::size_t> waitingForAny;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      forEachHeld(entries_[i]->items, [&](const Item& record) {
        if (writable(record)) return;
        ++unmet[i];
        if (record.types.empty()) waitingForAny.push_back(needs.size());
        for (const std::uint16_t type : record.types) waiting[type].push_back(needs.size());
        needs.push_back({i, false});
      });
      if (unmet[i] == 0) ready.push_back(i);
    }
    const auto meet = [&](const std::vector<std::size_t>& which) {
      for (const std::size_t need : which) {
        if (needs[need].met) continue;
        needs[need].met = true;
        if (--unmet[needs[need].entry] == 0) ready.push_back(needs[need].entry);
      }
    };
    while (!ready.empty()) {
      const std::size_t entry = ready.back();
      ready.pop_back();
      writable_[entry] = true;
      const std::uint16_t type = entries_[entry]->type;
      if (!typeWritable_[type]) {
        typeWritable_[type] = true;
        if (const auto found = waiting.find(type); found != waiting.end()) meet(found->second);
      }
      if (!anyWritable_) {
        anyWritable_ = true;
        meet(waitingForAny);
      }
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!writable_[i]) refuse(i);
    }
  }

 private:
  bool writable(const Item& record) const {
    if (record.types.empty()) return anyWritable_;
    return std::any_of(record.types.begin(), record.types.end(),
                       [this](std::uint16_t type) { return typeWritable_[type]; });
  }

  // Calls held for each nested record that every reading of items holds: not optional, not in a
  // group that may repeat 0 times.
  template <class Held>
  static void forEachHeld(const std::vector<Item>& items, const Held& held) {
    for (const Item& item : items) {
      if (item.optional) return;  // this value and every one after it may be absent
      if (item.kind == Kind::Record) held(item);
      if (item.kind == Kind::Group && item.count.by == Count::By::Fixed && item.count.fixed != 0) {
        forEachHeld(item.items, held);
      }
    }
  }

  // The first value of items that cannot be written, a nested record, with its path below items.
  const Item* blocking(const std::vector<Item>& items, std::string* path) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (item.optional) return nullptr;  // this value and every one after it may be absent
      const Item* found = nullptr;
      std::string below;
      if (item.kind == Kind::Record && !writable(item)) {
        found = &item;
      } else if (item.kind == Kind::Group && item.count.by == Count::By::Fixed && item.count.fixed != 0) {
        found = blocking(item.items, path != nullptr ? &below : nullptr);
      }
      if (found != nullptr) {
        if (path != nullptr) *path = ".values[" + std::to_string(i) + "]" + below;
        return found;
      }
    }
    return nullptr;
  }

  std::string describe(std::size_t entry) const {
    const RecordEntry& e = *entries_[entry];
    std::string text = "type " + std::to_string(e.type);
    if (!e.anySchema) text += " schema " + std::to_string(e.schema);
    if (!e.name.empty()) text += " (\"" + e.name + "\")";
    return text;
  }

  // Follows the records that must be held from entry until an entry comes again, and names that cycle.
  [[noreturn]] void refuse(std::size_t entry) const {
    std::vector<std::size_t> chain;
    std::vector<const Item*> held;
    std::vector<std::string> paths;
    std::vector<bool> seen(entries_.size(), false);
    while (!seen[entry]) {
      seen[entry] = true;
      chain.push_back(entry);
      std::string path;
      const Item* record = blocking(entries_[entry]->items, &path);
      held.push_back(record);
      paths.push_back("records[" + std::to_string(entry) + "]" + path);
      // No entry that may stand there can be written: follow the first. With no types, every type
      // has an entry and none can be written, the first entry of the file among them.
      if (record->types.empty()) {
        entry = 0;
      } else {
        const std::vector<std::size_t>& candidates = byType_.at(record->types.front());
        entry = *std::find_if(candidates.begin(), candidates.end(), [this](std::size_t i) { return !writable_[i]; });
      }
    }
    const auto start = static_cast<std::size_t>(std::find(chain.begin(), chain.end(), entry) - chain.begin());
    std::string cycle = describe(chain[start]);
    constexpr std::size_t kNamed = 8;  // steps of a longer cycle named before the last
    for (std::size_t i = start; i < chain.size(); ++i) {
      if (i - start == kNamed && chain.size() - i > 1) {
        cycle += ", ... (" + std::to_string(chain.size() - i - 1) + " more)";
        i = chain.size() - 1;
      }
      const std::string value = held[i]->name.empty() ? "a record" : "\"" + held[i]->name + "\"";
      cycle += (i == start ? " must hold " : ", which must hold ") + value + " of " +
               describe(i + 1 < chain.size() ? chain[i + 1] : entry);
    }
    throw SchemaError{paths[start] + " nests without end: " + cycle +
                      ", with no way out (an optional value, a group that may repeat 0 times, or an allowed "
                      "type that need not hold such a record)"};
  }

  const std::vector<std::unique_ptr<RecordEntry>>& entries_;
  std::vector<bool> writable_;      // by entry
  std::vector<bool> typeWritable_;  // by record type: some record of it can be written
  bool anyWritable_ = false;        // some record of some type can
  std::unordered_map<std::uint16_t, std::vector<std::size_t>> byType_;  // each type's entries, in file order
};

}  // namespace

std::string_view kindNameView(Kind kind) noexcept {
  // Built once, on the first call, so that later calls need not measure the names again.
  static const auto kViews = [] {
    std::array<std::string_view, kKindCount> views;
    for (std::size_t i = 0; i < kKindCount; ++i) views[i] = kKindNames[i];
    return views;
  }();
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindCount ? kViews[index] : std::string_view();
}

bool kindFromName(const char* name, std::size_t length, Kind& kind) noexcept {
  for (std::size_t i = 0; i < kKindCount; ++i) {
    // name need not end in a 0 byte, so the lengths must agree before memcmp reads both. kind is
    // left alone when nothing matches.
    if (std::strlen(kKindNames[i]) == length && std::memcmp(kKindNames[i], name, length) == 0) {
      kind = static_cast<Kind>(i);
      return true;
    }
  }
  return false;
}

Schema Schema::parse(const char* text, std::size_t size) {
  // Parsed in place, so that each string of the document points at where it stands in the file.
  std::vector<char> buffer(text, text + size);
  buffer.push_back('\0');
  using Document = rapidjson::Document;
  Document document;
  rapidjson::ParseResult parsed;
  bool tooDeep = false;
  std::size_t end = 0;
  auto generate = [&](Document& handler) {
    rapidjson::InsituStringStream stream(buffer.data());
    DepthLimit<Document> limit(handler, kDeepestSchemaJson);
    rapidjson::Reader reader;
    parsed = reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                          rapidjson::kParseValidateEncodingFlag>(stream, limit);
    tooDeep = limit.tooDeep();
    end = stream.Tell();
    return !parsed.IsError();
  };
  document.Populate(generate);
  if (tooDeep) {
    throw SchemaError{"JSON nested deeper than " + std::to_string(kDeepestSchemaJson) + " levels at byte " +
                      std::to_string(parsed.Offset())};
  }
  if (parsed.IsError()) {
    throw SchemaError{"not JSON at byte " + std::to_string(parsed.Offset()) + ": " +
                      rapidjson::GetParseError_En(parsed.Code())};
  }
  // A 0 byte ends a parse in place: what follows it is no more part of the document than other values are.
  if (end < size) {
    throw SchemaError{"not JSON at byte " + std::to_string(end) + ": " +
                      rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular)};
  }
  Parser parser(text);
  parser.setBuffer(buffer.data());
  if (!document.IsObject()) parser.fail("is not a JSON object");
  parser.members(
      document, [](std::string_view name) { return among(name, kTopMembers, 2) ? 1 : 0; }, "the file");
  Schema schema;
  const rapidjson::Value& top = document;  // const iterators, as the members' own lookups use
  if (const auto closed = top.FindMember("closed"); closed != top.MemberEnd()) {
    if (!closed->value.IsBool()) parser.failAt("closed", "is not true or false");
    schema.closed_ = closed->value.GetBool();
  }
  const auto records = top.FindMember("records");
  if (records == top.MemberEnd() || !records->value.IsArray()) parser.fail("has no \"records\" array");
  parser.path().push("records");
  for (rapidjson::SizeType i = 0; i < records->value.Size(); ++i) {
    parser.path().push(i);
    auto entry = std::make_unique<RecordEntry>(parser.record(records->value[i]));
    const bool fresh =
        entry->anySchema
            ? schema.addByType(entry->type, entry.get())
            : schema.bySchema_.emplace(std::uint32_t{entry->type} << 16 | entry->schema, entry.get()).second;
    if (!fresh) parser.fail("describes a record type (and schema) described before");
    schema.entries_.push_back(std::move(entry));
    parser.path().pop();
  }
  EndlessNesting(schema.entries_).check();
  return schema;
}

bool Schema::addByType(std::uint16_t type, const RecordEntry* entry) {
  // A table of every type: a lookup per record is one load, and 512 KiB at most.
  if (byType_.empty()) byType_.resize(std::size_t{0xFFFF} + 1, nullptr);
  // The first entry stays; parse() turns the false into an error. The table is either empty or has
  // a place for each 16-bit type, so lookups test only for empty.
  if (byType_[type] != nullptr) return false;
  byType_[type] = entry;
  return true;
}

// compileSteps takes 0 to mean that a value's size must be read from the bytes, so a kind may have
// a width here only if each value of it takes exactly that many.
std::uint32_t fixedWidth(Kind kind) noexcept {
  switch (kind) {
    case Kind::Byte:
    case Kind::Char:
    case Kind::SignedChar:
      return 1;
    case Kind::Short:
    case Kind::UnsignedShort:
      return 2;
    case Kind::Long:
    case Kind::UnsignedLong:
    case Kind::Date:
    case Kind::Time:
      return 4;
    case Kind::Double:
    case Kind::DateTime:
      return 8;
    default:
      return 0;
  }
}

namespace {

// The step that reads an integer of a fixed width and keeps it.
Step::Op integerOp(Kind kind) {
  // Reached for values that have a slot, and slotOf gives one only to kinds that isInteger
  // accepts. The op fixes both width and sign, so a signed kind must not fall to the default.
  switch (kind) {
    case Kind::SignedChar:
      return Step::Op::Signed8;
    case Kind::Short:
      return Step::Op::Signed16;
    case Kind::UnsignedShort:
      return Step::Op::Unsigned16;
    case Kind::Long:
    case Kind::Date:
    case Kind::Time:
      return Step::Op::Signed32;
    case Kind::UnsignedLong:
      return Step::Op::Unsigned32;
    default:  // Byte, Char
      return Step::Op::Unsigned8;
  }
}

}  // namespace

// Merges neighbouring values of fixed width that no count needs: long, double, byte become one
// Skip of 4 + 8 + 1 = 13. If a count refers to the byte, the result is a Skip of 12 and an
// Unsigned8. Groups are compiled by recursion.
std::vector<Step> compileSteps(const std::vector<Item>& items) {
  std::vector<Step> steps;
  bool run = false;  // the last step is a Skip that a value of a fixed width may join
  for (const Item& item : items) {
    if (item.optional) {
      // Stands before each optional value and ends the run, since bytes merged across it would
      // become mandatory. A long and two optional longs give Skip 4, Optional, Skip 4, Optional,
      // Skip 4.
      steps.emplace_back().op = Step::Op::Optional;
      run = false;
    }
    Step step;
    step.slot = item.slot;
    step.count = item.count;
    if (const std::uint32_t width = fixedWidth(item.kind); width != 0) {
      if (item.slot < 0 && run) {
        steps.back().size += width;
        continue;
      }
      step.op = item.slot < 0 ? Step::Op::Skip : integerOp(item.kind);
      step.size = width;
      // Only a Skip may be extended: a value kept in a slot has to stay a step of its own, and the
      // next plain value starts a new Skip.
      run = item.slot < 0;
      steps.push_back(std::move(step));
      continue;
    }
    run = false;
    switch (item.kind) {
      case Kind::Form8_16:
      case Kind::Enum:
        step.op = Step::Op::Form8_16;
        break;
      case Kind::Form16_32:
      case Kind::Twip:
        step.op = Step::Op::Form16_32;
        break;
      case Kind::TwipPoint:
      case Kind::TwipSize:
        step.op = Step::Op::Form16_32;
        step.members = 2;
        break;
      case Kind::TwipRect:
        step.op = Step::Op::Form16_32;
        step.members = 4;
        break;
      case Kind::String:
        step.op = Step::Op::String;
        break;
      case Kind::Block:
        step.op = Step::Op::Block;
        break;
      case Kind::Group:
        step.op = Step::Op::Group;
        // Compiled on its own, so no Skip reaches across the group's edge, where the bytes inside
        // may repeat.
        step.steps = compileSteps(item.items);
        break;
      default:  // Kind::Record
        step.op = Step::Op::Record;
        break;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

const RecordEntry* Schema::findBySchema(std::uint16_t type, std::uint16_t schema) const noexcept {
  // An entry for the exact schema wins over the general one for the type. byType_ is empty when
  // each entry names a schema, hence the test before indexing.
  const auto exact = bySchema_.find(std::uint32_t{type} << 16 | schema);
  if (exact != bySchema_.end()) return exact->second;
  return byType_.empty() ? nullptr : byType_[type];
}

}  // namespace tslv::tool
