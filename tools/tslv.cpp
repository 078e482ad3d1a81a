// SPDX-License-Identifier: MIT
// tslv: inspects and writes TSLV record streams.
//
// dump and check decode the stream themselves, with the pure functions of format/ (walker.h), and
// never create a serializer: they show the bytes as they are, also where the serializer would refuse
// them. encode writes with the native codec (tslv/codec.h), whose bytes are the serializer's; sample
// writes through the serializer's interface, made through its class object as a client makes it.
//
//   tslv dump [--schema S] [--json] [--max-depth N] [--guess] [--type T[,T...]] [--offset N]
//             [--length N] [--hex-offsets] [FILE...]
//   tslv encode [--schema S] [--threads N] [IN.json|- [OUT|-]]
//   tslv check --schema S [--max-depth N] [FILE...]
//   tslv stats [--schema S] [--json] [FILE...]
//   tslv sample FILE|-
//   tslv gen cpp --schema S --out DIR [--namespace N] [--example]
//   tslv gen ksy --schema S [--out FILE]
//
// docs/tool.md describes the commands and their output; docs/schema.md the schema files.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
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
#include "tools/input_start.h"
#include "tools/output.h"
#include "tools/printers.h"
#include "tools/progress.h"
#include "tools/read_ahead_buffer.h"
#include "tools/sample_stream.h"
#include "tools/schema.h"
#include "tools/stats.h"
#include "tools/type_filter.h"
#include "tools/walker.h"
#include "tslv/istslv.h"

namespace {

using tslv::ComPtr;
using namespace tslv::tool;

int fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "tslv: %s failed (HRESULT 0x%08lX)\n", what,
               static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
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

enum class Form { Text, Json, Mismatches, Stats };

struct WalkCommand {
  std::vector<std::string> inputs;  // none: standard input
  std::string schemaPath;
  int maxDepth = 256;
  bool guess = false;
  Form form = Form::Text;
  bool hexOffsets = false;
  std::vector<std::uint16_t> types;   // --type: only these; empty: all
  std::uint64_t start = 0;            // --offset
  std::uint64_t length = UINT64_MAX;  // --length
  bool statsJson = false;
  ProgressMode progress = ProgressMode::Auto;
};

// One input of a dump or a check. Returns its exit status; adds its mismatches to mismatches.
int walkInput(const WalkCommand& command, const Schema* schema, const std::string& input, bool several, Output& out,
              Stats* stats, std::uint64_t& mismatches) {
  std::FILE* file = open(input, false);
  if (file == nullptr) return cannotRead(input, errno);
  const char* name = shown(input, false);
  int status = 0;
  if (command.start != 0) {
    const InputStart where = skipTo(file, command.start);
    if (where.failed) {
      const int error = errno;
      if (file != stdin) std::fclose(file);
      return cannotRead(input, error);
    }
    if (where.ended) {
      std::fprintf(stderr, "tslv: %s: offset %llu is past the end of the input\n", name,
                   static_cast<unsigned long long>(command.start));
    } else if (where.inHeader) {
      std::fprintf(stderr, "tslv: %s: offset %llu is not a record boundary: it is inside the header at %llu\n", name,
                   static_cast<unsigned long long>(command.start), static_cast<unsigned long long>(where.record));
    } else if (!where.boundary) {
      // Read from there all the same, as asn1parse -offset reads: it may be where a nested record starts.
      std::fprintf(stderr,
                   "tslv: %s: offset %llu is not a record boundary: it is inside the record at %llu of %llu bytes\n",
                   name, static_cast<unsigned long long>(command.start), static_cast<unsigned long long>(where.record),
                   static_cast<unsigned long long>(where.size));
    }
  }
  ReadAheadBuffer source(file, command.start, command.length);
  Progress progress(command.progress, file, name);
  PrintOptions print;
  if (several) print.file = name;
  print.hexOffsets = command.hexOffsets;
  std::unique_ptr<Sink> printer = command.form == Form::Json         ? makeJsonPrinter(out, print)
                                  : command.form == Form::Text       ? makeTextPrinter(out, print)
                                  : command.form == Form::Mismatches ? makeMismatchPrinter(out, print)
                                                                     : nullptr;
  Sink& shown = printer ? *printer : *stats;
  std::unique_ptr<Sink> filter = command.types.empty() ? nullptr : makeTypeFilter(shown, command.types);
  WalkOptions options;
  options.schema = schema;
  options.maxDepth = command.maxDepth;
  options.guess = command.guess;
  options.stop = [&out, &progress, &source] {
    progress.update(source.offset());
    return out.failed();
  };
  const WalkResult result = walk(source, filter ? *filter : shown, options);
  progress.clear();
  const int error = errno;
  if (file != stdin) std::fclose(file);
  // What could be read is out before a word on what could not.
  out.finish();
  mismatches += result.mismatches;
  if (result.readFailed) return cannotRead(input, error);
  if (result.damaged) {
    // The end of a --length range is not the end of the stream: a record it cuts is shown cut, and
    // said so, but the stream is not damaged for it.
    const bool byRange =
        command.length != UINT64_MAX && source.offset() + source.available() == command.start + command.length;
    std::fprintf(stderr, "tslv: %s: offset %llu: %s%s\n", name, static_cast<unsigned long long>(result.damageOffset),
                 result.damage.c_str(), byRange ? " (where the --length range ends)" : "");
    if (!byRange) status = 1;
  }
  return status;
}

int walkCommand(const WalkCommand& command) {
  Schema schema;
  if (!command.schemaPath.empty() && !loadSchema(command.schemaPath, schema)) return 1;
  Output out(stdout);
  const std::vector<std::string> inputs = command.inputs.empty() ? std::vector<std::string>{"-"} : command.inputs;
  int status = 0;
  std::uint64_t mismatches = 0;
  const std::unique_ptr<Stats> stats = command.form == Form::Stats ? std::make_unique<Stats>() : nullptr;
  for (const std::string& input : inputs) {
    const int one = walkInput(command, command.schemaPath.empty() ? nullptr : &schema, input, inputs.size() > 1, out,
                              stats.get(), mismatches);
    if (out.failed()) break;
    status = status != 0 ? status : one;
  }
  if (stats) stats->print(out, command.statsJson);
  const int written = finishOutput(out, "-", 0);
  if (written != 0) return written;
  if (command.form == Form::Mismatches && mismatches != 0) status = 1;
  return status;
}

int encodeCommand(const std::string& input, const std::string& output, const std::string& schemaPath,
                  ProgressMode progressMode, unsigned threads) {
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
  // Unreported, a run is read back with a sink of its own that counts only, on any thread.
  struct Quiet final : PartialSink {
    bool onlyMismatches() const noexcept override { return true; }
  };
  const LineCheck check = [&](const std::uint8_t* bytes, std::size_t size, std::uint64_t offset, bool reported) {
    ReadAheadBuffer written(bytes, size, offset);
    if (!reported) {
      Quiet quiet;
      return walk(written, quiet, options).mismatches;
    }
    const std::uint64_t mismatched = walk(written, *mismatches, options).mismatches;
    found += mismatched;
    return mismatched;
  };
  Progress progress(progressMode, in, shown(input, false));
  const EncodeResult result = encodeStream(
      in, out, schemaPath.empty() ? LineCheck{} : check, [&progress](std::uint64_t done) { progress.update(done); },
      threads);
  progress.clear();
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
  std::FILE* file = open(path, true);
  bool ok = file != nullptr && std::fwrite(bytes, 1, count, file) == count;
  int error = errno;
  CoTaskMemFree(bytes);
  if (file != nullptr && (file == stdout ? std::fflush(file) : std::fclose(file)) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok && file == stdout && closedPipe(error)) return 1;
  return ok ? 0 : cannotWrite(path, error);
}

// Records' types for --type: "5,291" or "0x123".
bool parseTypes(const std::string& text, std::vector<std::uint16_t>& types) {
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    std::uint64_t type = 0;
    if (!parseOffset(text.substr(at, comma - at).c_str(), type) || type > 0xFFFF) return false;
    types.push_back(static_cast<std::uint16_t>(type));
    at = comma + 1;
  }
  return true;
}

void addProgress(CLI::App* command, ProgressMode& mode) {
  const std::map<std::string, ProgressMode> modes{
      {"auto", ProgressMode::Auto}, {"always", ProgressMode::Always}, {"never", ProgressMode::Never}};
  command
      ->add_option(
          "--progress", mode,
          "A progress line on standard error for inputs over 64 MB: auto (when it is a terminal), always, never")
      ->transform(CLI::CheckedTransformer(modes, CLI::ignore_case))
      ->option_text("auto|always|never");
}

constexpr const char* kCommands[] = {"dump", "encode", "check", "stats", "sample", "gen"};

int usage(const std::string& message) {
  std::fprintf(stderr, "tslv: %s\nRun with --help for more information.\n", message.c_str());
  return 2;
}

int run(int argc, char** argv) {
  // A first argument that is no option and no command: say which, and what the commands are.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const char* command : kCommands) known = known || std::strcmp(argv[1], command) == 0;
    if (!known) {
      std::string list;
      for (const char* command : kCommands) list += std::string(list.empty() ? "" : ", ") + command;
      return usage(std::string("unknown command '") + argv[1] + "'; the commands are " + list);
    }
  }
  CLI::App app{"Inspects and writes TSLV record streams.", "tslv"};
  app.set_version_flag("--version", "tslv " TSLV_TOOL_VERSION);
  // Paths like /tmp/x are arguments, not Windows-style options, on every platform.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.fallthrough(false);

  WalkCommand dump;
  bool json = false;
  std::string types;
  std::string start;
  std::string length;
  CLI::App* dumpApp = app.add_subcommand("dump", "Show the records of a stream, with values by schema");
  dumpApp->add_option("--schema", dump.schemaPath, "Schema file (JSON) naming the values of record types");
  dumpApp->add_flag("--json", json, "One JSON object per outermost record per line (NDJSON)");
  dumpApp->add_option("--max-depth", dump.maxDepth, "Show the contents of records at this depth as bytes")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  dumpApp->add_flag("--guess", dump.guess, "Guess nested records inside contents that no schema describes");
  dumpApp->add_option("--type", types, "Show only records of these types (T[,T...]), wherever they are decoded");
  dumpApp->add_option("--offset", start, "Start at this byte offset (0x for hex)");
  dumpApp->add_option("--length", length, "Stop after this many bytes (0x for hex)");
  dumpApp->add_flag("--hex-offsets", dump.hexOffsets, "Print the text form's offsets in hex, as xxd does");
  addProgress(dumpApp, dump.progress);
  dumpApp->add_option("FILE", dump.inputs, "Inputs, shown in order; - or none for standard input");

  std::string encodeInput = "-";
  std::string encodeOutput = "-";
  std::string encodeSchema;
  CLI::App* encodeApp = app.add_subcommand("encode", "Write the stream that a JSON dump describes");
  encodeApp->add_option("--schema", encodeSchema, "Check what is written against this schema file");
  ProgressMode encodeProgress = ProgressMode::Auto;
  addProgress(encodeApp, encodeProgress);
  unsigned encodeThreads = 0;
  encodeApp
      ->add_option("--threads", encodeThreads,
                   "Lines encoded side by side by this many threads; 0, the default, for one a core up to 8")
      ->check(CLI::Range(0u, 256u));
  encodeApp->add_option("IN", encodeInput, "JSON input; - or none for standard input");
  encodeApp->add_option("OUT", encodeOutput, "TSLV output; - or none for standard output");

  WalkCommand check;
  check.form = Form::Mismatches;
  CLI::App* checkApp = app.add_subcommand("check", "Report where a stream does not match a schema");
  checkApp->add_option("--schema", check.schemaPath, "Schema file (JSON)")->required();
  checkApp->add_option("--max-depth", check.maxDepth, "Check records down to this depth")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  addProgress(checkApp, check.progress);
  checkApp->add_option("FILE", check.inputs, "Inputs, checked in order; - or none for standard input");

  WalkCommand stats;
  stats.form = Form::Stats;
  CLI::App* statsApp =
      app.add_subcommand("stats", "Count the records of a stream per type, with their lengths and shapes");
  statsApp->add_option("--schema", stats.schemaPath,
                       "Schema file (JSON): names the types, finds nested records and mismatches");
  statsApp->add_flag("--json", stats.statsJson, "One JSON object instead of a table");
  addProgress(statsApp, stats.progress);
  statsApp->add_option("FILE", stats.inputs, "Inputs, counted together; - or none for standard input");

  std::string samplePath;
  CLI::App* sampleApp = app.add_subcommand("sample", "Write a small sample stream through the serializer");
  sampleApp->add_option("FILE", samplePath, "Output file, - for standard output")->required();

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
    if (!types.empty() && !parseTypes(types, dump.types)) return usage("--type: not a list of record types: " + types);
    if (!start.empty() && !parseOffset(start.c_str(), dump.start))
      return usage("--offset: not a byte offset: " + start);
    if (!length.empty()) {
      if (!parseOffset(length.c_str(), dump.length)) return usage("--length: not a byte count: " + length);
      if (dump.length > UINT64_MAX - 1 - dump.start) dump.length = UINT64_MAX;  // to the end, whatever the file
    }
    return walkCommand(dump);
  }
  if (*encodeApp) return encodeCommand(encodeInput, encodeOutput, encodeSchema, encodeProgress, encodeThreads);
  if (*checkApp) return walkCommand(check);
  if (*statsApp) return walkCommand(stats);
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
