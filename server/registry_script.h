// SPDX-License-Identifier: MIT
// Registry scripts: the text format in which the module states the registry entries it makes and
// removes.
//
//   HKCR
//   {
//       NoRemove CLSID                      a key that unregistering leaves in place
//       {
//           ForceRemove %UUID% = s 'Name'   a key deleted with all below it before it is made anew,
//           {                               with a default value of type s (a string)
//               val ThreadingModel = s 'Both'   a named value
//               'TypeLib' = s '%TypeLibUUID%'   names may be quoted; '' stands for a quote
//           }
//       }
//   }
//
// A %name% in a name or a value stands for the replacement of that name, inserted as it is: a
// replacement never changes the structure of the script. %% is a percent sign. The whole script is
// parsed before anything is written, so a malformed one writes nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tslv::server {

enum class RegistryRoot { classesRoot, currentUser, localMachine, users };

struct ScriptValue {
  std::u16string name;  // empty for the key's default value
  std::u16string data;
};

struct ScriptKey {
  enum class Kind { plain, noRemove, forceRemove, deleteKey };
  Kind kind = Kind::plain;
  std::u16string name;
  std::vector<ScriptValue> values;
  std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
  RegistryRoot root;
  std::vector<ScriptKey> keys;
};

using Replacements = std::map<std::u16string, std::u16string>;

// Parses a script of 8-bit text. Returns false with a description of the first fault in error.
bool parseRegistryScript(const char* text, std::size_t size, const Replacements& replacements,
                         std::vector<ScriptRoot>& script, std::string& error);

}  // namespace tslv::server
