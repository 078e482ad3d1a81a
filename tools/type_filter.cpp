// SPDX-License-Identifier: MIT
#include "type_filter.h"

#include <algorithm>

namespace tslv::tool {

namespace {

// Sits between the walker and another sink and lets through the calls that fall inside a record of
// a listed type. The begin of such a record opens a span by storing its depth in base_, and its
// end closes the span. In between, calls go on with their depth reduced by base_; outside, they
// are dropped. It relies on begin and end calls arriving in matching pairs.
class TypeFilter final : public Sink {
 public:
  TypeFilter(Sink& next, std::vector<std::uint16_t> types) : next_(next), types_(std::move(types)) {}

  void beginRecord(const HeaderView& record, int depth) override {
    // While a span is open, a listed type found deeper must not move base_, or its end would close
    // the outer record early.
    if (base_ < 0 && std::find(types_.begin(), types_.end(), record.header.recordType) != types_.end()) base_ = depth;
    // With base_ 2, the record goes out at depth 0 and its values, walked at 3, at 1.
    if (base_ >= 0) next_.beginRecord(record, depth - base_);
  }
  void endRecord(const HeaderView& record, int depth, bool cut) override {
    if (base_ < 0) return;
    next_.endRecord(record, depth - base_, cut);
    // Reset only after forwarding, which still needs base_. Records inside end at greater depths,
    // so they leave the span open.
    if (depth == base_) base_ = -1;
  }
  void value(const ValueView& value, int depth) override {
    if (base_ >= 0) next_.value(value, depth - base_);
  }
  void beginBytes(BytesRole role, const Item* item, std::uint64_t offset, int depth) override {
    if (base_ >= 0) next_.beginBytes(role, item, offset, depth - base_);
  }
  void bytes(const std::uint8_t* bytes, std::size_t count, std::uint64_t offset, int depth) override {
    if (base_ >= 0) next_.bytes(bytes, count, offset, depth - base_);
  }
  void endBytes(BytesRole role, int depth) override {
    if (base_ >= 0) next_.endBytes(role, depth - base_);
  }
  // For a chosen nested record this comes before its beginRecord, and endNested after its
  // endRecord, so both are dropped and the calls stay paired.
  void beginNested(const Item* item, int depth) override {
    if (base_ >= 0) next_.beginNested(item, depth - base_);
  }
  void endNested(int depth) override {
    if (base_ >= 0) next_.endNested(depth - base_);
  }
  void beginGroup(const Item* item, std::uint64_t count, int depth) override {
    if (base_ >= 0) next_.beginGroup(item, count, depth - base_);
  }
  void beginRepetition(int depth) override {
    if (base_ >= 0) next_.beginRepetition(depth - base_);
  }
  void endRepetition(int depth) override {
    if (base_ >= 0) next_.endRepetition(depth - base_);
  }
  void endGroup(int depth) override {
    if (base_ >= 0) next_.endGroup(depth - base_);
  }
  void beginGuess(int depth) override {
    if (base_ >= 0) next_.beginGuess(depth - base_);
  }
  void endGuess(int depth) override {
    if (base_ >= 0) next_.endGuess(depth - base_);
  }
  // The walker has already counted a mismatch dropped here in its result.
  void mismatch(const HeaderView& record, std::uint64_t offset, const std::string& what, int depth) override {
    if (base_ >= 0) next_.mismatch(record, offset, what, depth - base_);
  }
  // Trailing bytes are no record of any type.
  void trailing(std::uint64_t, const std::uint8_t*, std::size_t) override {}

 private:
  Sink& next_;
  std::vector<std::uint16_t> types_;
  int base_ = -1;  // the depth of the chosen record being passed on; -1: none
};

}  // namespace

// The filter keeps a reference to next, which must outlive it. With an empty types list, no record
// passes.
std::unique_ptr<Sink> makeTypeFilter(Sink& next, std::vector<std::uint16_t> types) {
  return std::make_unique<TypeFilter>(next, std::move(types));
}

}  // namespace tslv::tool
