// SPDX-License-Identifier: MIT
// Registry scripts: the module's own script parsed into its keys, replacements kept as text, and
// malformed scripts refused whole.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "server/registry_script.h"

namespace {

using namespace tslv::server;

// Feeds script text to parseRegistryScript with one shared replacement table and checks the tree
// of roots, keys and values that comes back. The tests go from the module's real script, through
// inline text for quoting and flags, to malformed input. Each parse starts with an empty script
// and error string, so whatever they hold afterwards came from the parser. Expected strings repeat
// entries of the table, so changing an entry means changing the tests too.
const Replacements kReplacements = {
    {u"UUID", u"{EDBC438F-C052-4822-B0D5-CD70D444DC2D}"},
    {u"HelpString", u"TSLV Class 13.0"},
    {u"ProgID", u"Tellurion13.Tslv.1"},
    {u"TypeLibVersion", u"13.0"},
    {u"TypeLibUUID", u"{F700A445-564C-4F70-AEBD-3E2708CD02AB}"},
    {u"MODULE", u"C:\\Program Files\\O'Brien {x} = s 'y'\\tslv.dll"},  // quotes and braces stay text
};

bool parse(const std::string& text, std::vector<ScriptRoot>& script, std::string& error) {
  return parseRegistryScript(text.data(), text.size(), kReplacements, script, error);
}

// The registry's default value is the one without a name. The pointer goes into key.values, so it
// lasts only as long as the key is left unchanged; null means the key has no default.
const ScriptValue* defaultValue(const ScriptKey& key) {
  for (const ScriptValue& value : key.values) {
    if (value.name.empty()) return &value;
  }
  return nullptr;
}

TEST(RegistryScript, TheModulesScriptGivesItsEightEntries) {
  std::ifstream in(TSLV_SOURCE_DIR "/server/tslv.rgs", std::ios::binary);
  ASSERT_TRUE(in);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<ScriptRoot> script;
  std::string error;
  ASSERT_TRUE(parse(text, script, error)) << error;
  ASSERT_EQ(script.size(), 1u);
  EXPECT_EQ(script[0].root, RegistryRoot::classesRoot);
  ASSERT_EQ(script[0].keys.size(), 2u);

  const ScriptKey& progId = script[0].keys[0];
  EXPECT_EQ(progId.name, u"Tellurion13.Tslv.1");
  EXPECT_EQ(progId.kind, ScriptKey::Kind::plain);
  ASSERT_NE(defaultValue(progId), nullptr);
  EXPECT_EQ(defaultValue(progId)->data, u"TSLV Class 13.0");
  ASSERT_EQ(progId.subkeys.size(), 1u);
  EXPECT_EQ(progId.subkeys[0].name, u"CLSID");
  EXPECT_EQ(defaultValue(progId.subkeys[0])->data, u"{EDBC438F-C052-4822-B0D5-CD70D444DC2D}");

  const ScriptKey& clsid = script[0].keys[1];
  EXPECT_EQ(clsid.name, u"CLSID");
  // CLSID is shared by all COM classes on the machine, so unregistering must leave the key itself
  // in place.
  EXPECT_EQ(clsid.kind, ScriptKey::Kind::noRemove);
  ASSERT_EQ(clsid.subkeys.size(), 1u);
  const ScriptKey& cls = clsid.subkeys[0];
  EXPECT_EQ(cls.kind, ScriptKey::Kind::forceRemove);
  EXPECT_EQ(cls.name, u"{EDBC438F-C052-4822-B0D5-CD70D444DC2D}");
  EXPECT_EQ(defaultValue(cls)->data, u"TSLV Class 13.0");
  ASSERT_EQ(cls.subkeys.size(), 4u);
  EXPECT_EQ(cls.subkeys[0].name, u"ProgID");
  EXPECT_EQ(defaultValue(cls.subkeys[0])->data, u"Tellurion13.Tslv.1");
  const ScriptKey& server = cls.subkeys[1];
  EXPECT_EQ(server.name, u"InprocServer32");
  ASSERT_EQ(server.values.size(), 2u);
  // The replacement holds a quote, braces and text shaped like a value. Were it put in before the
  // script is split into tokens, the quote in O'Brien would end the string early.
  EXPECT_EQ(defaultValue(server)->data, kReplacements.at(u"MODULE"));
  EXPECT_EQ(server.values[1].name, u"ThreadingModel");
  EXPECT_EQ(server.values[1].data, u"Both");
  EXPECT_EQ(cls.subkeys[2].name, u"TypeLib");
  EXPECT_EQ(defaultValue(cls.subkeys[2])->data, u"{F700A445-564C-4F70-AEBD-3E2708CD02AB}");
  EXPECT_EQ(cls.subkeys[3].name, u"Version");
  EXPECT_EQ(defaultValue(cls.subkeys[3])->data, u"13.0");
}

TEST(RegistryScript, QuotesPercentSignsAndFlags) {
  std::vector<ScriptRoot> script;
  std::string error;
  // Inside quotes, '' gives one quote and %% one percent sign, so '100%% %ProgID%' becomes 100%
  // Tellurion13.Tslv.1. Roots may be spelled short or in full.
  ASSERT_TRUE(parse("HKLM { 'it''s' = s '100%% %ProgID%' { Delete old } } HKEY_CURRENT_USER { }", script, error))
      << error;
  ASSERT_EQ(script.size(), 2u);
  EXPECT_EQ(script[0].root, RegistryRoot::localMachine);
  EXPECT_EQ(script[0].keys[0].name, u"it's");
  EXPECT_EQ(defaultValue(script[0].keys[0])->data, u"100% Tellurion13.Tslv.1");
  EXPECT_EQ(script[0].keys[0].subkeys[0].kind, ScriptKey::Kind::deleteKey);
  EXPECT_EQ(script[1].root, RegistryRoot::currentUser);
  EXPECT_TRUE(script[1].keys.empty());
}

TEST(RegistryScript, MalformedScriptsAreRefusedWhole) {
  const char* const scripts[] = {
      "HKCR { a = s 'b' ",       // a { not closed
      "HKCR { a = s 'b }",       // a quote not closed
      "HKXX { }",                // an unknown root
      "HKCR a { }",              // no { after the root
      "HKCR { a = d '1' }",      // a value type that is not s
      "HKCR { a = s b }",        // a value that is not quoted
      "HKCR { %Unknown% }",      // a replacement that does not exist
      "HKCR { %ProgID }",        // a %name% not closed
      "HKCR { val x = s 'y' }",  // a named value outside a key
      "HKCR { NoRemove }",       // a flag without its key
      "HKCR { a { } } }",        // a } too many
      "HKCR { '' }",             // an empty key name
      "HKCR { caf\xC3\xA9 }",    // outside ASCII
  };
  for (const char* text : scripts) {
    // Made anew for each text, so a message left by an earlier one cannot satisfy the check below.
    std::vector<ScriptRoot> script;
    std::string error;
    EXPECT_FALSE(parse(text, script, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    // Some texts go wrong late: in the one with a } too many, key a is already complete. Even then
    // no partial tree may come back.
    EXPECT_TRUE(script.empty()) << text;
  }
}

}  // namespace
