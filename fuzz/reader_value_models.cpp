// SPDX-License-Identifier: MIT
#include "reader_value_models.h"

#include <cinttypes>
#include <optional>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_model.h"

namespace tslv::fuzz {

namespace {

constexpr std::uint16_t kDefaultSchema = 1360;

}  // namespace

std::uint64_t bigEndian(const BYTE* bytes, ULONG delivered, ULONG width) {
  std::uint64_t v = 0;
  for (ULONG i = 0; i < width; ++i) v = (v << 8) | (i < delivered ? bytes[i] : 0);
  return v;
}

bool ValueModels::unit(ULONG width, Unit* read) {
  *read = stream_.read(width);
  if (FAILED(read->hr)) return false;
  state_.unread -= read->delivered;
  return true;
}

LoadModel ValueModels::fixedLoad(ULONG width, std::uint64_t* value) {
  *value = 0;
  Unit read{};
  if (!unit(width, &read)) return {true, false};
  // The bytes that came are the value's most significant ones.
  *value = bigEndian(read.bytes, read.delivered, width);
  return {false, read.delivered < width};
}

// The 8/16 form: one byte, and a second when the first has its top bit set. A unit that comes short
// ends the load with the value 0.
LoadModel ValueModels::form8_16(std::uint32_t* value) {
  *value = 0;
  Unit first{};
  if (!unit(1, &first)) return {true, false};
  if (first.delivered < 1) return {false, true};
  const BYTE high = first.bytes[0];
  if ((high & 0x80) == 0) {
    *value = high;
    return {};
  }
  Unit second{};
  if (!unit(1, &second)) return {true, false};
  if (second.delivered < 1) return {false, true};
  *value = (std::uint32_t{high & 0x7Fu} << 8) | second.bytes[0];
  return {};
}

// The 16/32 form: the same with 2-byte units.
LoadModel ValueModels::form16_32(std::uint32_t* value) {
  *value = 0;
  Unit first{};
  if (!unit(2, &first)) return {true, false};
  if (first.delivered < 2) return {false, true};
  const auto high = static_cast<std::uint32_t>(bigEndian(first.bytes, 2, 2));
  if ((high & 0x8000u) == 0) {
    *value = high;
    return {};
  }
  Unit second{};
  if (!unit(2, &second)) return {true, false};
  if (second.delivered < 2) return {false, true};
  *value = ((high & 0x7FFFu) << 16) | static_cast<std::uint32_t>(bigEndian(second.bytes, 2, 2));
  return {};
}

// Members of a twip group in stored order; one that comes short is 0 and the group goes on, the flag
// telling afterwards whether the last one came short.
LoadModel ValueModels::twipGroup(std::uint32_t* members, int count) {
  LoadModel group;
  for (int i = 0; i < count; ++i) members[i] = 0;
  for (int i = 0; i < count; ++i) {
    const LoadModel member = form16_32(&members[i]);
    if (member.failed) return {true, false};
    group.isEnd = member.isEnd;
  }
  return group;
}

// A header field by field: type word, the full type after an extension word, schema, length.
HeaderModel ValueModels::header() {
  HeaderModel model;
  Unit word{};
  if (!unit(2, &word)) return {true};
  if (word.delivered < 2) return {false, true, HeaderModel::cutTypeWord};
  const auto typeWord = static_cast<std::uint16_t>(bigEndian(word.bytes, 2, 2));
  const BYTE flags = static_cast<BYTE>(typeWord >> 8);
  std::uint16_t recordType = typeWord & 0x0FFFu;
  ULONG length = 2;
  if ((typeWord & 0x0FFFu) == 0x0400u) {
    Unit full{};
    if (!unit(2, &full)) return {true};
    if (full.delivered < 2) return {false, true, HeaderModel::cutTypeWord};
    recordType = static_cast<std::uint16_t>(bigEndian(full.bytes, 2, 2));
    length = 4;
  }
  // The type word is whole: its string mode holds from here, whatever follows.
  state_.stringMode = (flags & 0x10) != 0 ? 1 : 0;
  std::uint16_t schema = kDefaultSchema;
  if ((flags & 0x20) != 0) {
    Unit field{};
    if (!unit(2, &field)) return {true};
    if (field.delivered < 2) return {false, true, HeaderModel::cutField};
    schema = static_cast<std::uint16_t>(bigEndian(field.bytes, 2, 2));
    length += 2;
  }
  static constexpr ULONG kLengthFieldSizes[4] = {0, 1, 2, 4};
  const ULONG lengthField = kLengthFieldSizes[flags >> 6];
  ULONG contentLength = 0;
  if (lengthField != 0) {
    Unit field{};
    if (!unit(lengthField, &field)) return {true};
    if (field.delivered < lengthField) return {false, true, HeaderModel::cutField};
    contentLength = static_cast<ULONG>(bigEndian(field.bytes, lengthField, lengthField));
    length += lengthField;
  }
  model.hdr = TSLVHeaderDataTag{recordType, schema, contentLength, length};
  return model;
}

StringModel ValueModels::string() { return state_.stringMode != 0 ? lengthPrefixedString() : legacyString(); }

// The bytes up to and including the first 0 byte, or to the end of the data.
StringModel ValueModels::legacyString() {
  Unit first{};
  if (!unit(1, &first) || first.delivered == 0) return {true};
  if (first.bytes[0] == 0) return {};  // only the terminator: no text
  // The scan for the terminator, a byte at a time, each byte counted off as it comes.
  std::uint64_t length = 1;
  for (;;) {
    Unit next{};
    if (!unit(1, &next)) return {true};
    length += next.delivered;
    if (next.delivered == 0 || next.bytes[0] == 0) break;
  }
  // Back to the value's first byte, and the value again, whole.
  if (!stream_.seek(-static_cast<std::int64_t>(length), STREAM_SEEK_CUR)) return {true};
  state_.unread += static_cast<std::int64_t>(length);
  std::vector<BYTE> value;
  while (value.size() < length) {
    Unit part{};
    if (!unit(static_cast<ULONG>(length - value.size()), &part)) return {true};
    value.insert(value.end(), part.bytes, part.bytes + part.delivered);
    if (part.delivered == 0) break;
  }
  return {false, true, textOfValue(value.data(), value.size())};
}

// The 4-byte count, then as many of the counted bytes as are there; a count of 1 is the empty text,
// its byte skipped, also beyond the end.
StringModel ValueModels::lengthPrefixedString() {
  Unit prefix{};
  if (!unit(4, &prefix) || prefix.delivered < 4) return {true};
  const std::uint64_t count = bigEndian(prefix.bytes, 4, 4);
  if (count == 0) return {};
  if (count == 1) {
    if (!stream_.seek(1, STREAM_SEEK_CUR)) return {true};
    state_.unread -= 1;
    return {false, true, u""};
  }
  std::vector<BYTE> value;
  while (value.size() < count) {
    const std::optional<Unit> part = stream_.chosenRead(count - value.size());
    CHECK(part.has_value(), "the serializer stopped reading a value after %zu of its %" PRIu64 " bytes", value.size(),
          count);
    if (FAILED(part->hr)) return {true};
    state_.unread -= part->delivered;
    value.insert(value.end(), part->bytes, part->bytes + part->delivered);
    if (part->delivered < part->asked) break;
  }
  return {false, true, textOfValue(value.data(), value.size())};
}

// A date load: the day number, the time, or both, each a 4-byte unit read as the fixed loads read
// them; the flag tells whether the last came short.
DateModel ValueModels::date(unsigned parts) {
  DateModel model;
  std::uint64_t day = 0;
  std::uint64_t seconds = 0;
  if ((parts & kDayPart) != 0) {
    model.load = fixedLoad(4, &day);
    if (model.load.failed) return model;
  }
  if ((parts & kTimePart) != 0) {
    model.load = fixedLoad(4, &seconds);
    if (model.load.failed) return model;
  }
  model.dayNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(day));
  model.seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds));
  // The fields: the date of the day number (a negative year as its 16-bit pattern, which the
  // platform refuses as it refuses years above 9999) and the time not reduced to one day; what is
  // not stored stays 0. The platform joins them, leaving 0 where it refuses.
  SYSTEMTIME st{};
  if ((parts & kDayPart) != 0) {
    if (model.dayNumber < kFirstExactDayNumber || model.dayNumber > kLastExactDayNumber) {
      return model;  // the format's fields wrap there: not modelled
    }
    const CivilDate civil = dateOfDayNumber(model.dayNumber);
    st.wYear = static_cast<WORD>(civil.year);
    st.wMonth = static_cast<WORD>(civil.month);
    st.wDay = static_cast<WORD>(civil.day);
  }
  if ((parts & kTimePart) != 0) {
    const std::int32_t hours = model.seconds / 3600;
    st.wHour = static_cast<WORD>(hours);
    st.wMinute = static_cast<WORD>((model.seconds - hours * 3600) / 60);
    st.wSecond = static_cast<WORD>(model.seconds % 60);
  }
  model.known = true;
  SystemTimeToVariantTime(&st, &model.value);
  return model;
}

}  // namespace tslv::fuzz
