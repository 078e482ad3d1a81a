// SPDX-License-Identifier: MIT
#include "gen_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "gen_cpp.h"
#include "schema.h"

namespace tslv::tool {

namespace {

// Registers the gen subcommands with the command-line parser and, after parsing, turns one schema
// file into generated text on disk or standard output. addGenCommand binds the options to a
// GenCommand, which runGenCommand then reads, so parsing must come between the two. The schema is
// read whole, parsed, then handed to the ksy or the C++ generator. Failures are reported on stderr
// where they are found, and the helpers give back only a bool.
bool readFile(const std::string& path, std::vector<char>& text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "tslv: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) != 0;) text.insert(text.end(), chunk, chunk + n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // No errno text here: the fclose before it may have changed errno.
  if (failed) std::fprintf(stderr, "tslv: cannot read %s\n", path.c_str());
  return !failed;
}

// The path "-" stands for standard output, which is flushed but left open for the rest of the
// process.
bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "tslv: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered bytes may fail only when flushed or closed, so that result counts too. It stands left
  // of && so that the file is closed even after a short write.
  ok = (file == stdout ? std::fflush(file) == 0 : std::fclose(file) == 0) && ok;
  if (!ok) std::fprintf(stderr, "tslv: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

// The file's name without its folder and without everything from its first dot: sample.schema.json
// gives sample.
std::string stemOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find('.');
  // A leading dot does not cut the name: .schema.json stays whole rather than becoming empty.
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name.empty() ? "schema" : name;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a::b" with each part a C++ identifier; false when a part is not one.
bool validNamespace(const std::string& ns) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = ns.find("::", start);
    const std::string part = ns.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // cppIdentifier gives back only a usable name unchanged, so keywords, doubled underscores and
    // names without a lowercase letter are refused. For "a::" the second part is empty, which is
    // refused as well.
    if (part.empty() || cppIdentifier(part, "") != part) return false;
    if (end == std::string::npos) return true;
    start = end + 2;
  }
}

}  // namespace

// The parser keeps references to command's fields, so command must outlive parsing.
CLI::App* addGenCommand(CLI::App& app, GenCommand& command) {
  CLI::App* gen = app.add_subcommand("gen", "Write code or a description from a schema file");
  gen->require_subcommand(1);
  command.cpp = gen->add_subcommand("cpp", "Write a C++ header of structs with their decoders and encoders");
  command.cpp->add_option("--schema", command.schemaPath, "Schema file (JSON)")->required();
  command.cpp->add_option("--out", command.outDir, "Folder for <stem>.tslv.h, made with its parents if missing")
      ->required();
  command.cpp->add_option("--namespace", command.ns, "C++ namespace of the code (default: the schema file's stem)");
  command.cpp->add_flag("--example", command.example,
                        "Also write <stem>_roundtrip.cpp, a program that reads and writes a stream");
  command.ksy = gen->add_subcommand("ksy", "Write a Kaitai Struct description (.ksy) of the schema's records");
  command.ksy->add_option("--schema", command.schemaPath, "Schema file (JSON)")->required();
  command.ksy->add_option("--out", command.ksyOut, "Output file, - for standard output")->capture_default_str();
  return gen;
}

// Gives 0 when all is written, 2 for a bad namespace, and 1 for a file, folder or schema failure.
int runGenCommand(const GenCommand& command) {
  std::vector<char> text;
  if (!readFile(command.schemaPath, text)) return 1;
  Schema schema;
  try {
    schema = Schema::parse(text.data(), text.size());
  } catch (const SchemaError& error) {
    std::fprintf(stderr, "tslv: %s: %s\n", command.schemaPath.c_str(), error.message.c_str());
    return 1;
  }
  const std::string stem = stemOf(command.schemaPath);
  // A CLI::App tests true once it was given on the command line.
  if (*command.ksy) return writeFile(command.ksyOut, generateKsy(schema, baseName(command.schemaPath), stem)) ? 0 : 1;
  // A stem of 2d-map gives the namespace v2d_map.
  const std::string ns = command.ns.empty() ? cppIdentifier(stem, "schema") : command.ns;
  if (!validNamespace(ns)) {
    std::fprintf(stderr, "tslv: --namespace: \"%s\" is not a C++ namespace name\n", ns.c_str());
    return 2;
  }
  CppCode code;
  try {
    // Throws for an entry that must contain itself. Running before the folder is made, it leaves
    // nothing on disk then.
    code = generateCpp(schema, baseName(command.schemaPath), stem, ns);
  } catch (const SchemaError& failure) {
    std::fprintf(stderr, "tslv: %s: %s\n", command.schemaPath.c_str(), failure.message.c_str());
    return 1;
  }
  // The folder is made when it is not there, with its parents: a build names one that does not
  // exist yet. Made before the files, whose names the same narrow strings give.
  std::error_code error;
  if (!command.outDir.empty()) std::filesystem::create_directories(std::filesystem::path(command.outDir), error);
  // The error code is tested, not the call's result, which is also false for a folder that exists
  // already.
  if (error) {
    std::fprintf(stderr, "tslv: cannot make the folder %s: %s\n", command.outDir.c_str(), error.message().c_str());
    return 1;
  }
  const std::string folder =
      command.outDir.empty() || command.outDir.back() == '/' ? command.outDir : command.outDir + "/";
  if (!writeFile(folder + stem + ".tslv.h", code.header)) return 1;
  // When this write fails, the header written before it stays.
  if (command.example && !writeFile(folder + stem + "_roundtrip.cpp", code.example)) return 1;
  return 0;
}

}  // namespace tslv::tool
