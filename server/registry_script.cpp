// SPDX-License-Identifier: MIT
#include "registry_script.h"

#include <cctype>

namespace tslv::server {

namespace {

// Turns the bytes of a registry script into a tree of root keys, keys and values, without touching
// the registry. The Parser pulls one token at a time from the Lexer and descends recursively, one
// level for each open brace, always holding exactly one unconsumed token. Replacements are
// expanded while a token's text is collected, so inserted text is not scanned again for braces,
// quotes or percent signs. Both classes report into the caller's one error string and stop at the
// first fault.
struct Token {
  enum class Type { end, open, close, equals, word, quoted };
  Type type = Type::end;
  std::u16string text;
};

// Works on a pointer range, since the text need not end in a 0; every read is preceded by a check
// against end_. It keeps only a reference to the replacements, which must outlive it.
class Lexer {
 public:
  Lexer(const char* text, std::size_t size, const Replacements& replacements)
      : at_(text), end_(text + size), replacements_(replacements) {}

  bool next(Token& token, std::string& error) {
    while (at_ < end_ && std::isspace(static_cast<unsigned char>(*at_))) ++at_;
    token.text.clear();
    if (at_ == end_) {
      token.type = Token::Type::end;
      return true;
    }
    const char c = *at_;
    if (c == '{' || c == '}' || c == '=') {
      token.type = c == '{' ? Token::Type::open : c == '}' ? Token::Type::close : Token::Type::equals;
      ++at_;
      return true;
    }
    if (c == '\'') {
      token.type = Token::Type::quoted;
      ++at_;
      for (;;) {
        if (at_ == end_) return fail("a quoted text has no closing quote", error);
        if (*at_ == '\'') {
          // Looks one character ahead, within bounds, to tell a doubled quote from the closing
          // one: 'it''s' gives it's.
          if (at_ + 1 < end_ && at_[1] == '\'') {
            token.text += u'\'';
            at_ += 2;
            continue;
          }
          ++at_;
          return true;
        }
        if (!takeCharacter(token.text, error)) return false;
      }
    }
    token.type = Token::Type::word;
    // The character that ends a word stays unread and begins the next token, so A=s gives a word,
    // an equals and a word. At least one character is taken here, because the cases above have
    // handled every character that could stop the loop at once.
    while (at_ < end_ && !std::isspace(static_cast<unsigned char>(*at_)) && *at_ != '{' && *at_ != '}' && *at_ != '=' &&
           *at_ != '\'') {
      if (!takeCharacter(token.text, error)) return false;
    }
    return true;
  }

 private:
  bool fail(const std::string& what, std::string& error) {
    error = what;
    return false;
  }

  // One character of a name or a value, or the whole replacement that a %name% stands for.
  bool takeCharacter(std::u16string& text, std::string& error) {
    const char c = *at_++;
    if (static_cast<unsigned char>(c) >= 0x80) return fail("the script holds a character outside ASCII", error);
    if (c != '%') {
      text += static_cast<char16_t>(c);
      return true;
    }
    std::u16string name;
    // Everything up to the next percent sign belongs to the name, even a quote or a brace. White
    // space ends the search with an error, also inside a quoted text.
    while (at_ < end_ && *at_ != '%') {
      if (std::isspace(static_cast<unsigned char>(*at_))) return fail("a %name% is not closed", error);
      name += static_cast<char16_t>(*at_++);
    }
    if (at_ == end_) return fail("a %name% is not closed", error);
    ++at_;
    // Two percent signs in a row leave the name empty.
    if (name.empty()) {
      text += u'%';
      return true;
    }
    // Unlike keywords, replacement names are compared exactly, with case.
    const auto found = replacements_.find(name);
    if (found == replacements_.end()) return fail("a %name% has no replacement", error);
    text += found->second;
    return true;
  }

  const char* at_;
  const char* end_;
  const Replacements& replacements_;
};

// Compares without regard to ASCII case. A unit of 0x80 or above is mapped to 0, which matches no
// character of b, and keeps toupper's argument in range. The final test refuses a mere prefix:
// HKCRX against HKCR stops at i = 4 with one unit of a left over.
bool same(const std::u16string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i] < 0x80 ? a[i] : 0)) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return i == a.size() && b[i] == '\0';
}

class Parser {
 public:
  Parser(Lexer& lexer, std::string& error) : lexer_(lexer), error_(error) {}

  // An empty script succeeds with no roots. After each root, keys() has already moved on to the
  // token behind the closing brace, so the loop tests that one.
  bool script(std::vector<ScriptRoot>& roots) {
    if (!advance()) return false;
    while (token_.type != Token::Type::end) {
      if (token_.type != Token::Type::word) return fail("a root key is expected");
      ScriptRoot root{};
      if (same(token_.text, "HKCR") || same(token_.text, "HKEY_CLASSES_ROOT")) {
        root.root = RegistryRoot::classesRoot;
      } else if (same(token_.text, "HKCU") || same(token_.text, "HKEY_CURRENT_USER")) {
        root.root = RegistryRoot::currentUser;
      } else if (same(token_.text, "HKLM") || same(token_.text, "HKEY_LOCAL_MACHINE")) {
        root.root = RegistryRoot::localMachine;
      } else if (same(token_.text, "HKU") || same(token_.text, "HKEY_USERS")) {
        root.root = RegistryRoot::users;
      } else {
        return fail("an unknown root key");
      }
      if (!advance()) return false;
      if (token_.type != Token::Type::open) return fail("a root key must be followed by {");
      if (!advance() || !keys(root.keys)) return false;
      roots.push_back(std::move(root));
    }
    return true;
  }

 private:
  bool fail(const char* what) {
    // A message that is already there, such as one from the lexer, is kept.
    if (error_.empty()) error_ = what;
    return false;
  }
  bool advance() { return lexer_.next(token_, error_); }

  bool isName() const { return token_.type == Token::Type::word || token_.type == Token::Type::quoted; }

  // A value after =: a type letter and a quoted text.
  bool valueData(std::u16string& data) {
    if (token_.type != Token::Type::equals) return fail("= is expected");
    if (!advance()) return false;
    if (token_.type != Token::Type::word || !same(token_.text, "s")) return fail("only values of type s are known");
    if (!advance()) return false;
    if (token_.type != Token::Type::quoted) return fail("a value must be a quoted text");
    data = token_.text;
    return advance();
  }

  // Keys and values up to the closing brace, which is consumed.
  bool keys(std::vector<ScriptKey>& into, std::vector<ScriptValue>* values = nullptr) {
    for (;;) {
      if (token_.type == Token::Type::close) return advance();
      if (token_.type == Token::Type::end) return fail("a { is not closed");
      if (!isName()) return fail("a key name is expected");
      // Only an unquoted val introduces a named value; 'val' in quotes is an ordinary key name.
      // The flags below follow the same rule.
      if (token_.type == Token::Type::word && same(token_.text, "val")) {
        if (values == nullptr) return fail("a named value stands outside a key");
        if (!advance()) return false;
        if (!isName()) return fail("a value name is expected");
        ScriptValue value{token_.text, {}};
        if (!advance() || !valueData(value.data)) return false;
        values->push_back(std::move(value));
        continue;
      }
      ScriptKey key;
      if (token_.type == Token::Type::word) {
        if (same(token_.text, "NoRemove")) key.kind = ScriptKey::Kind::noRemove;
        if (same(token_.text, "ForceRemove")) key.kind = ScriptKey::Kind::forceRemove;
        if (same(token_.text, "Delete")) key.kind = ScriptKey::Kind::deleteKey;
        if (key.kind != ScriptKey::Kind::plain) {
          if (!advance()) return false;
          if (!isName()) return fail("a key name is expected after its flag");
        }
      }
      // The name is taken as it stands, so ForceRemove Delete describes a key named Delete.
      key.name = token_.text;
      // A quoted '' or a replacement with empty text can lead here.
      if (key.name.empty()) return fail("a key name is empty");
      if (!advance()) return false;
      if (token_.type == Token::Type::equals) {
        ScriptValue value;
        if (!valueData(value.data)) return false;
        // Its name stays empty, which marks the default value, and it precedes the named values
        // read from the braces.
        key.values.push_back(std::move(value));
      }
      if (token_.type == Token::Type::open) {
        if (!advance() || !keys(key.subkeys, &key.values)) return false;
      }
      into.push_back(std::move(key));
    }
  }

  Lexer& lexer_;
  std::string& error_;
  Token token_;
};

}  // namespace

bool parseRegistryScript(const char* text, std::size_t size, const Replacements& replacements,
                         std::vector<ScriptRoot>& script, std::string& error) {
  error.clear();
  script.clear();
  Lexer lexer(text, size, replacements);
  Parser parser(lexer, error);
  if (!parser.script(script)) {
    // Roots completed before the fault are dropped, so a caller never sees part of a script.
    script.clear();
    return false;
  }
  return true;
}

}  // namespace tslv::server
