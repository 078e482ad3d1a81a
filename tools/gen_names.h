// SPDX-License-Identifier: MIT
// Names in one scope of generated code (a C++ scope, a Kaitai type list), each new one made unique with
// a number: "id", then "id_2", "id_3".
#pragma once

#include <initializer_list>
#include <set>
#include <string>

namespace tslv::tool {

class GeneratedNames {
 public:
  explicit GeneratedNames(std::initializer_list<const char*> reserved = {}) {
    for (const char* name : reserved) used_.insert(name);
  }
  std::string unique(const std::string& wanted) {
    std::string name = wanted;
    for (int n = 2; used_.count(name) != 0; ++n) name = wanted + "_" + std::to_string(n);
    used_.insert(name);
    return name;
  }
  void reserve(const std::string& name) { used_.insert(name); }

 private:
  std::set<std::string> used_;
};

}  // namespace tslv::tool
