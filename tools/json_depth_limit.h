// SPDX-License-Identifier: MIT
// A RapidJSON handler that passes a parse on to the next one, ending it once arrays and objects nest
// deeper than a limit: the parse is iterative, but what reads the document afterwards need not be.
// A handler that also does something of its own derives from it and hides the calls it takes over
// (the parser calls the handler's members by its own type).
#pragma once

#include <rapidjson/rapidjson.h>

#include <cstdint>

namespace tslv::tool {

template <typename Handler>
class DepthLimit {
 public:
  DepthLimit(Handler& next, int deepest) : next_(next), deepest_(deepest) {}
  bool tooDeep() const noexcept { return tooDeep_; }

  bool Null() { return next_.Null(); }
  bool Bool(bool b) { return next_.Bool(b); }
  bool Int(int i) { return next_.Int(i); }
  bool Uint(unsigned u) { return next_.Uint(u); }
  bool Int64(std::int64_t i) { return next_.Int64(i); }
  bool Uint64(std::uint64_t u) { return next_.Uint64(u); }
  bool Double(double d) { return next_.Double(d); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return next_.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) { return next_.String(text, length, copy); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return next_.Key(text, length, copy); }
  bool StartObject() { return enter() && next_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return next_.EndObject(members);
  }
  bool StartArray() { return enter() && next_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return next_.EndArray(elements);
  }

 protected:
  Handler& next_;

 private:
  bool enter() {
    tooDeep_ = ++depth_ > deepest_;
    return !tooDeep_;
  }

  int deepest_;
  int depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace tslv::tool
