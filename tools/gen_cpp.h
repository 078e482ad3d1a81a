// SPDX-License-Identifier: MIT
// `tslv gen cpp` and `tslv gen ksy`: code and descriptions written from a schema file. The C++ is one
// header of structs with their decoders and encoders on tslv/codec.h and through the object's
// interface (docs/codegen.md); the .ksy a Kaitai Struct description of the same records.
#pragma once

#include <string>

#include "schema.h"

namespace tslv::tool {

struct CppCode {
  std::string header;   // <stem>.tslv.h
  std::string example;  // <stem>_roundtrip.cpp
};

// source names the schema file in the banner; ns is the namespace of the generated code ("a::b").
CppCode generateCpp(const Schema& schema, const std::string& source, const std::string& stem, const std::string& ns);

// A Kaitai Struct description whose id is made from stem.
std::string generateKsy(const Schema& schema, const std::string& source, const std::string& stem);

// The C++ identifier made from a name: letters, digits and underscores, no keyword, never empty
// (fallback when nothing is left).
std::string cppIdentifier(const std::string& name, const std::string& fallback);

}  // namespace tslv::tool
