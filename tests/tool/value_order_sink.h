// SPDX-License-Identifier: MIT
// A sink that passes every event on to another and says it wants them all: a walk through it reads
// every record value by value, the way a check reads a record that does not fit its entry. Comparing
// a check through it with a check straight to the mismatch printer compares the two ways of reading.
#pragma once

#include "tools/walker.h"

namespace tslv::tool::test {

class EveryEvent final : public Sink {
 public:
  explicit EveryEvent(Sink& next) : next_(next) {}
  void beginRecord(const HeaderView& r, int d) override { next_.beginRecord(r, d); }
  void endRecord(const HeaderView& r, int d, bool cut) override { next_.endRecord(r, d, cut); }
  void value(const ValueView& v, int d) override { next_.value(v, d); }
  void beginBytes(BytesRole role, const Item* i, std::uint64_t o, int d) override { next_.beginBytes(role, i, o, d); }
  void bytes(const std::uint8_t* b, std::size_t n, std::uint64_t o, int d) override { next_.bytes(b, n, o, d); }
  void endBytes(BytesRole role, int d) override { next_.endBytes(role, d); }
  void beginNested(const Item* i, int d) override { next_.beginNested(i, d); }
  void endNested(int d) override { next_.endNested(d); }
  void beginGroup(const Item* i, std::uint64_t n, int d) override { next_.beginGroup(i, n, d); }
  void beginRepetition(int d) override { next_.beginRepetition(d); }
  void endRepetition(int d) override { next_.endRepetition(d); }
  void endGroup(int d) override { next_.endGroup(d); }
  void beginGuess(int d) override { next_.beginGuess(d); }
  void endGuess(int d) override { next_.endGuess(d); }
  void mismatch(const HeaderView& r, std::uint64_t o, const std::string& w, int d) override {
    next_.mismatch(r, o, w, d);
  }
  void trailing(std::uint64_t o, const std::uint8_t* b, std::size_t n) override { next_.trailing(o, b, n); }

 private:
  Sink& next_;
};

}  // namespace tslv::tool::test
