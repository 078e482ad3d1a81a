// SPDX-License-Identifier: MIT
// One run of fuzz_reader: the object, the data attached to it, the model beside it, and the script's
// operations, each dispatched to a call through the ISTSLV3 pointer, the model's account of it and
// the checks of the one against the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "tests/support/faulty_stream.h"
#include "reader_input.h"
#include "reader_stream_model.h"
#include "reader_value_models.h"
#include "tslv/istslv.h"

namespace tslv::fuzz {

class ReaderRun final : public RunDescription {
 public:
  ReaderRun(const std::uint8_t* input, std::size_t size);
  ~ReaderRun();
  ReaderRun(const ReaderRun&) = delete;
  ReaderRun& operator=(const ReaderRun&) = delete;

  void execute();
  void describe(std::FILE* out) const override;

 private:
  // ---- attaching ----
  void attach();
  void checkWriteBufAtAttach();
  void walkBeforeTheScript();
  void modelAttachedWalk();

  // ---- the operations ----
  void step(BYTE op);
  void loadHeaderOp();
  void readHeaderOp();
  template <class T>
  void fixedLoadOp(const char* name, HRESULT (STDMETHODCALLTYPE ISTSLV3::*load)(T*, VARIANT_BOOL*), ULONG width);
  void loadDoubleOp();
  template <class T>
  void variableFormOp(const char* name, HRESULT (STDMETHODCALLTYPE ISTSLV3::*load)(T*, VARIANT_BOOL*),
                      LoadModel (ValueModels::*form)(std::uint32_t*));
  void twipGroupOp(int count);
  void loadBlockOp();
  void loadStringOp();
  void loadBSTROp();
  void dateLoadOp(unsigned parts);
  void loadVariantOp();
  void loadFloatOp();
  void seekOp();
  void resetOp();
  void checkMove(const char* name, HRESULT hr, bool moved);
  void getSizeOp();
  void getWriteBufOp();
  void closeOp();
  void reattachOp();
  void checkAfterStep();
  // A call on the closed object fails; the unread count stays as it was.
  static void checkDetached(HRESULT hr);
  void forgetWalk() {
    lastHeaderStart_.reset();
    recordEnd_.reset();
  }

  const std::uint8_t* whole_;
  std::size_t wholeSize_;
  ReaderInput input_;
  DescribedRun described_;
  std::vector<BYTE> callersCopy_;  // what initRead was given; overwritten once it returns
  HGLOBAL block_ = nullptr;
  FaultyStream* stream_ = nullptr;  // our reference
  ISTSLV3* object_ = nullptr;

  // The model.
  MainStreamModel mainStream_;
  ReadingState state_;
  ValueModels values_;
  bool attached_ = false;
  std::optional<std::uint64_t> lastHeaderStart_;
  std::optional<std::uint64_t> recordEnd_;

  // What ran, for the report of a failure.
  std::size_t opIndex_ = 0;
  std::string trail_;
};

}  // namespace tslv::fuzz
