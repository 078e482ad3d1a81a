// SPDX-License-Identifier: MIT
// tslv: inspects and writes TSLV record streams, a client of the serializer.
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
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "com/com_ptr.h"
#include "server/class_factory.h"
#include "serializer/csstslv.h"
#include "tools/byte_source.h"
#include "tools/encoder.h"
#include "tools/gen_command.h"
#include "tools/output.h"
#include "tools/printers.h"
#include "tools/schema.h"
#include "tools/walker.h"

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
  if (!closedPipe(out.error())) {
    std::fprintf(stderr, "tslv: cannot write %s: %s\n", shown(path, true), std::strerror(out.error()));
  }
  return 1;
}

bool loadSchema(const std::string& path, Schema& schema) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "tslv: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<char> text;
  char chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) != 0) text.insert(text.end(), chunk, chunk + n);
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (readFailed) {
    std::fprintf(stderr, "tslv: cannot read %s\n", path.c_str());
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
  if (file == nullptr) {
    std::fprintf(stderr, "tslv: cannot read %s: %s\n", command.input.c_str(), std::strerror(errno));
    return 1;
  }
  Output out(stdout);
  ByteSource source(file);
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
  if (result.readFailed) {
    std::fprintf(stderr, "tslv: cannot read %s: %s\n", shown(command.input, false), std::strerror(error));
    return 1;
  }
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
  if (in == nullptr) {
    std::fprintf(stderr, "tslv: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
    return 1;
  }
  std::FILE* file = open(output, true);
  if (file == nullptr) {
    std::fprintf(stderr, "tslv: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    if (in != stdin) std::fclose(in);
    return 1;
  }
  Output out(file);
  // With a schema, what each line wrote is read back against it, as check reads it.
  Output report(stderr);
  const std::unique_ptr<Sink> mismatches = makeMismatchPrinter(report);
  WalkOptions options;
  options.schema = &schema;
  std::uint64_t found = 0;
  const LineCheck check = [&](const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
    ByteSource written(bytes, size, offset);
    found += walk(written, *mismatches, options).mismatches;
  };
  const EncodeResult result = encodeStream(in, out, makeSerializer, schemaPath.empty() ? LineCheck{} : check);
  report.finish();
  if (in != stdin) std::fclose(in);
  int status = finishOutput(out, output, 0);
  if (file != stdout && std::fclose(file) != 0 && status == 0) {
    std::fprintf(stderr, "tslv: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    status = 1;
  }
  if (!result.ok) {
    std::fprintf(stderr, "tslv: %s: %s\n", shown(input, false), result.error.c_str());
    status = 1;
  }
  return found != 0 ? 1 : status;
}

// ---- tslv sample --------------------------------------------------------------------------------

HRESULT saveText(ISTSLV3* writer, const char16_t* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  BSTR value = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text), static_cast<UINT>(length));
  if (value == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = writer->saveBSTR(value);
  SysFreeString(value);
  return hr;
}

HRESULT writeSample(ISTSLV3* w) {
  HRESULT hr = S_OK;
  auto step = [&hr](HRESULT result) {
    if (SUCCEEDED(hr)) hr = result;
  };
  step(w->initWrite());
  step(w->startRecord(1, 1360));
  step(w->saveLong(1));
  step(saveText(w, u"TSLV sample"));
  step(w->saveDouble(1.0));
  step(w->save32_16(40000));
  step(w->saveEnum(70000));
  step(w->startRecord(291, 7));
  step(w->saveTwipRect(10, 200, 5, 40000));
  step(w->startRecord(5000, 9));  // an extended header
  step(w->saveByte(0xAA));
  step(w->endRecord());
  step(w->endRecord());
  step(w->endRecord());
  step(w->startRecord(1024, 1360));
  step(saveText(w, u"\u20AC \u00FCn\u00EFc\u00F6d\u00E9 \U0001F600"));
  step(w->endRecord());
  step(w->startRecord(40, 0));
  BYTE block[256];
  for (int i = 0; i < 256; ++i) block[i] = static_cast<BYTE>(i);
  step(w->saveBlock(block, sizeof block));
  step(w->endRecord());
  return hr;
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
  const bool ok = file != nullptr && std::fwrite(bytes, 1, count, file) == count;
  const int error = errno;
  if (file != nullptr && std::fclose(file) != 0 && ok) {
    CoTaskMemFree(bytes);
    std::fprintf(stderr, "tslv: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  CoTaskMemFree(bytes);
  if (!ok) {
    std::fprintf(stderr, "tslv: cannot write %s: %s\n", path.c_str(), std::strerror(error));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
