// SPDX-License-Identifier: MIT
// `tslv stats`: what a stream holds, per record type, gathered from the events of a walk: how many
// records, their bytes, the smallest, largest and mean content length, the depths they were found
// at, their string modes, their header shapes and their mismatches; then the totals and the bytes
// at the end too few for a header. One Stats gathers over every input of a run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "output.h"
#include "walker.h"

namespace tslv::tool {

class Stats final : public PartialSink {
 public:
  Stats();
  ~Stats() override;

  // The table (text) or one JSON object.
  void print(Output& out, bool json) const;

  void beginRecord(const HeaderView& record, int depth) override;
  void endRecord(const HeaderView& record, int depth, bool cut) override;
  void mismatch(const HeaderView& record, std::uint64_t offset, const std::string& what, int depth) override;
  void trailing(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override;
  bool wantsValues() const noexcept override { return false; }

 private:
  struct Type;
  // Indexed by record type, made on the first record of a type.
  std::array<std::unique_ptr<Type>, 65536> types_;
  std::uint64_t outerBytes_ = 0;  // of the outermost records: the input's bytes but the trailing
  std::uint64_t trailing_ = 0;
};

}  // namespace tslv::tool
