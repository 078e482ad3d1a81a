// SPDX-License-Identifier: MIT
// tslv: inspects and writes TSLV record streams.
//
// dump and check decode the stream themselves, with the pure functions of format/ (walker.h), and
// never create a serializer: they show the bytes as they are, also where the serializer would refuse
// them. encode and sample write through the serializer's interface, made through its class object
// as a client makes it.
//
//   tslv dump [--schema S] [--json] [--max-depth N] [--guess] FILE|-
//   tslv encode [--schema S] IN.json|- OUT|-
//   tslv check --schema S FILE|-
//   tslv sample FILE
//   tslv gen cpp --schema S --out DIR [--namespace N] [--example]
//   tslv gen ksy --schema S [--out FILE]
//
// docs/tool.md describes the commands and their output; docs/schema.md the schema files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "com/com_ptr.h"
#include "server/class_factory.h"
#include "tools/encoder.h"
#include "tools/gen_command.h"
#include "tools/output.h"
#include "tools/printers.h"
#include "tools/read_ahead_buffer.h"
#include "tools/sample_stream.h"
#include "tools/schema.h"
#include "tools/walker.h"
#include "tslv/istslv.h"

namespace {

using tslv::ComPtr;
using namespace tslv::tool;

int fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "tslv: %s failed (HRESULT 0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// A serializer made through the class object, as every client makes one.
HRESULT makeSerializer(ISTSLV3** serializer) {
  *serializer = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = tslv::server::getClassObject(CLSID_TSLV, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(serializer));
  factory->Release();
  return hr;
}

ComPtr<ISTSLV3> newSerializer(HRESULT& hr) {
  ISTSLV3* raw = nullptr;
  hr = makeSerializer(&raw);
  return ComPtr<ISTSLV3>::adopt(raw);
}

// "-" is standard input or output, in binary mode.
std::FILE* open(const std::string& path, bool write) {
  if (path == "-") {
#ifdef _WIN32
    _setmode(_fileno(write ? stdout : stdin), _O_BINARY);
#endif
    return write ? stdout : stdin;
  }
  return std::fopen(path.c_str(), write ? "wb" : "rb");
}

const char* shown(const std::string& path, bool write) {
  return path == "-" ? (write ? "standard output" : "standard input") : path.c_str();
}

// Reports a file that cannot be read or written, by the name it is shown as, with what errno said
// (error), or with no reason where none is known (error 0). Returns the exit status, 1.
int cannot(const char* what, const char* name, int error) {
  std::fprintf(stderr, "tslv: cannot %s %s%s%s\n", what, name, error != 0 ? ": " : "",
               error != 0 ? std::strerror(error) : "");
  return 1;
}
int cannotRead(const std::string& path, int error) { return cannot("read", shown(path, false), error); }
int cannotWrite(const std::string& path, int error) { return cannot("write", shown(path, true), error); }

bool closedPipe(int error) {
#ifdef _WIN32
  return error == EPIPE || error == EINVAL;
#else
  return error == EPIPE;
#endif
}

// Writes out what is left; reports a write error (quietly for a closed pipe). Returns the exit status.
int finishOutput(Output& out, const std::string& path, int status) {
  if (out.finish()) return status;
  return closedPipe(out.error()) ? 1 : cannotWrite(path, out.error());
}

bool loadSchema(const std::string& path, Schema& schema) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // The schema is always a file: "-" is a file of that name here.
  if (file == nullptr) {
    cannot("read", path.c_str(), errno);
    return false;
  }
  std::vector<char> text;
  char chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) != 0) text.insert(text.end(), chunk, chunk + n);
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (readFailed) {
    cannot("read", path.c_str(), 0);
    return false;
  }
  try {
    schema = Schema::parse(text.data(), text.size());
  } catch (const SchemaError& error) {
    std::fprintf(stderr, "tslv: %s: %s\n", path.c_str(), error.message.c_str());
    return false;
  }
  return true;
}

enum class Form { Text, Json, Mismatches };

struct WalkCommand {
  std::string input;
  std::string schemaPath;
  int maxDepth = 256;
  bool guess = false;
  Form form = Form::Text;
};

int walkCommand(const WalkCommand& command) {
  Schema schema;
  if (!command.schemaPath.empty() && !loadSchema(command.schemaPath, schema)) return 1;
  std::FILE* file = open(command.input, false);
  if (file == nullptr) return cannotRead(command.input, errno);
  Output out(stdout);
  ReadAheadBuffer source(file);
  const std::unique_ptr<Sink> sink = command.form == Form::Json   ? makeJsonPrinter(out)
                                     : command.form == Form::Text ? makeTextPrinter(out)
                                                                  : makeMismatchPrinter(out);
  WalkOptions options;
  options.schema = command.schemaPath.empty() ? nullptr : &schema;
  options.maxDepth = command.maxDepth;
  options.guess = command.guess;
  options.stop = [&out] { return out.failed(); };
  const WalkResult result = walk(source, *sink, options);
  const int error = errno;
  if (file != stdin) std::fclose(file);
  int status = finishOutput(out, "-", 0);
  if (status != 0) return status;
  if (result.readFailed) return cannotRead(command.input, error);
  if (result.damaged) {
    std::fprintf(stderr, "tslv: %s: offset %llu: %s\n", shown(command.input, false),
                 static_cast<unsigned long long>(result.damageOffset), result.damage.c_str());
    status = 1;
  }
  if (command.form == Form::Mismatches && result.mismatches != 0) status = 1;
  return status;
}

int encodeCommand(const std::string& input, const std::string& output, const std::string& schemaPath) {
  Schema schema;
  if (!schemaPath.empty() && !loadSchema(schemaPath, schema)) return 1;
  std::FILE* in = open(input, false);
  if (in == nullptr) return cannotRead(input, errno);
  std::FILE* file = open(output, true);
  if (file == nullptr) {
    const int error = errno;
    if (in != stdin) std::fclose(in);
    return cannotWrite(output, error);
  }
  Output out(file);
  // With a schema, what each line wrote is read back against it, as check reads it.
  Output report(stderr);
  const std::unique_ptr<Sink> mismatches = makeMismatchPrinter(report);
  WalkOptions options;
  options.schema = &schema;
  std::uint64_t found = 0;
  const LineCheck check = [&](const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
    ReadAheadBuffer written(bytes, size, offset);
    found += walk(written, *mismatches, options).mismatches;
  };
  const EncodeResult result = encodeStream(in, out, makeSerializer, schemaPath.empty() ? LineCheck{} : check);
  report.finish();
  if (in != stdin) std::fclose(in);
  int status = finishOutput(out, output, 0);
  if (file != stdout && std::fclose(file) != 0 && status == 0) status = cannotWrite(output, errno);
  if (!result.ok) {
    std::fprintf(stderr, "tslv: %s: %s\n", shown(input, false), result.error.c_str());
    status = 1;
  }
  return found != 0 ? 1 : status;
}

int sample(const std::string& path) {
  HRESULT hr = S_OK;
  ComPtr<ISTSLV3> writer = newSerializer(hr);
  if (FAILED(hr)) return fail("creating the serializer", hr);
  hr = writeSample(writer.get());
  if (FAILED(hr)) return fail("writing the sample", hr);
  BYTE* bytes = nullptr;
  ULONG count = 0;
  hr = writer->getWriteBuf(&bytes, &count);
  if (FAILED(hr)) {
    CoTaskMemFree(bytes);
    return fail("taking the output", hr);
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(bytes, 1, count, file) == count;
  int error = errno;
  CoTaskMemFree(bytes);
  if (file != nullptr && std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // Written to a file of that name, also "-".
  return ok ? 0 : cannot("write", path.c_str(), error);
}

int run(int argc, char** argv) {
  CLI::App app{"Inspects and writes TSLV record streams.", "tslv"};
  app.set_version_flag("--version", "tslv " TSLV_TOOL_VERSION);
  // Paths like /tmp/x are arguments, not Windows-style options, on every platform.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.fallthrough(false);

  WalkCommand dump;
  bool json = false;
  CLI::App* dumpApp = app.add_subcommand("dump", "Show the records of a stream, with values by schema");
  dumpApp->add_option("--schema", dump.schemaPath, "Schema file (JSON) naming the values of record types");
  dumpApp->add_flag("--json", json, "One JSON object per outermost record per line (NDJSON)");
  dumpApp->add_option("--max-depth", dump.maxDepth, "Show the contents of records at this depth as bytes")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  dumpApp->add_flag("--guess", dump.guess, "Guess nested records inside contents that no schema describes");
  dumpApp->add_option("FILE", dump.input, "Input, - for standard input")->required();

  std::string encodeInput;
  std::string encodeOutput;
  std::string encodeSchema;
  CLI::App* encodeApp = app.add_subcommand("encode", "Write the stream that a JSON dump describes");
  encodeApp->add_option("--schema", encodeSchema, "Check what is written against this schema file");
  encodeApp->add_option("IN", encodeInput, "JSON input, - for standard input")->required();
  encodeApp->add_option("OUT", encodeOutput, "TSLV output, - for standard output")->required();

  WalkCommand check;
  check.form = Form::Mismatches;
  CLI::App* checkApp = app.add_subcommand("check", "Report where a stream does not match a schema");
  checkApp->add_option("--schema", check.schemaPath, "Schema file (JSON)")->required();
  checkApp->add_option("--max-depth", check.maxDepth, "Check records down to this depth")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  checkApp->add_option("FILE", check.input, "Input, - for standard input")->required();

  std::string samplePath;
  CLI::App* sampleApp = app.add_subcommand("sample", "Write a small sample stream through the serializer");
  sampleApp->add_option("FILE", samplePath, "Output file")->required();

  GenCommand gen;
  CLI::App* genApp = addGenCommand(app, gen);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  if (*dumpApp) {
    dump.form = json ? Form::Json : Form::Text;
    return walkCommand(dump);
  }
  if (*encodeApp) return encodeCommand(encodeInput, encodeOutput, encodeSchema);
  if (*checkApp) return walkCommand(check);
  if (*genApp) return runGenCommand(gen);
  return sample(samplePath);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing is expected to throw beyond the command line's parsing; should memory run out, say so
  // rather than end without a word.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("tslv: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tslv: %s\n", e.what());
  } catch (...) {
    std::fputs("tslv: an unexpected failure\n", stderr);
  }
  return 1;
}
