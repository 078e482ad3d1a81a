// tslv: command-line inspector of TSLV record streams, a client of the serializer's interface.
//
//   tslv dump [--flat] [--hex N] FILE
//       One line per record: offset, record type, schema, content length, header length, string
//       layout and the first N contents bytes (16 unless given). A record whose contents parse exactly
//       as a sequence of complete records is shown as their parent, with them indented below it, as
//       ASN.1 dumpers show encapsulated contents; --flat shows outermost records only. A truncated
//       last record or stray bytes at the end are reported as such.
//   tslv sample FILE
//       Writes a small sample stream through the serializer: nested records, an extended header,
//       values of several kinds and strings.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "serializer/com_ptr.h"
#include "server/class_factory.h"
#include "serializer/csstslv.h"

namespace {

using tslv::ComPtr;

// Nested records are shown this deep at most; deeper contents are shown as bytes.
constexpr int kDeepestShown = 64;

int usage() {
  std::fputs("usage: tslv dump [--flat] [--hex N] FILE\n       tslv sample FILE\n", stderr);
  return 2;
}

int fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "tslv: %s failed (HRESULT 0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// Reads a whole file; on failure errno tells why.
bool readFile(const char* path, std::vector<BYTE>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  BYTE chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) != 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = std::ferror(file) == 0;
  const int error = errno;
  std::fclose(file);
  errno = error;
  return ok;
}

std::string hexBytes(const BYTE* bytes, std::size_t count) {
  std::string text;
  char unit[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(unit, sizeof unit, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += unit;
  }
  return text;
}

// A serializer made through the class object, as every client makes one.
ComPtr<ISTSLV3> newSerializer(HRESULT& hr) {
  IClassFactory* factory = nullptr;
  hr = tslv::server::getClassObject(CLSID_TSLV, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return {};
  ISTSLV3* raw = nullptr;
  hr = factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(&raw));
  factory->Release();
  return ComPtr<ISTSLV3>::adopt(raw);
}

struct Record {
  std::uint64_t offset;
  TSLVHeaderDataTag hdr;
  bool lengthPrefixed;
  const BYTE* contents;  // as much of them as the data holds, in the walked bytes
  std::size_t present;
  bool whole() const { return present == hdr.byteValueLength; }
};

// Walks the records of some bytes with a serializer of its own. Stops at the end of the data, after
// a truncated record, or at stray bytes, which it reports in tail.
struct Walk {
  std::vector<Record> records;
  std::size_t end = 0;          // where complete records end
  bool complete = true;         // the bytes are exactly a sequence of complete records
  HRESULT hr = S_OK;
};

Walk walk(const BYTE* bytes, std::size_t size) {
  Walk result;
  ComPtr<ISTSLV3> reader = newSerializer(result.hr);
  if (FAILED(result.hr)) return result;
  BYTE empty = 0;
  result.hr = reader->initRead(size == 0 ? &empty : const_cast<BYTE*>(bytes), static_cast<ULONG>(size));
  if (FAILED(result.hr)) return result;
  std::size_t offset = 0;
  for (;;) {
    Record record{offset, {}, false, nullptr, 0};
    VARIANT_BOOL isEnd = VARIANT_FALSE;
    result.hr = reader->loadHeader(&record.hdr, &isEnd);
    if (FAILED(result.hr)) return result;
    if (isEnd != VARIANT_FALSE) {
      result.complete = offset == size;
      return result;
    }
    record.lengthPrefixed = static_cast<tslv::CSSTSLV*>(reader.get())->stringMode() != 0;
    const std::size_t contentsAt = offset + record.hdr.headerLength;
    record.present = std::min<std::size_t>(record.hdr.byteValueLength, size - contentsAt);
    record.contents = bytes + contentsAt;
    result.records.push_back(record);
    if (!record.whole()) {
      result.complete = false;
      return result;
    }
    offset = contentsAt + record.present;
    result.end = offset;
  }
}

void printRecord(const Record& record, int depth, std::size_t hexCount, std::size_t nested) {
  const std::size_t shown = std::min(hexCount, record.present);
  std::string what = hexBytes(record.contents, shown);
  if (shown < record.present) what += " ...";
  if (nested != 0) what = "(" + std::to_string(nested) + (nested == 1 ? " nested record)" : " nested records)");
  std::printf("%-10llu %*s%6u %6u %10lu %4lu %-15s %s\n", static_cast<unsigned long long>(record.offset), 2 * depth,
              "", record.hdr.recordType, record.hdr.schema, static_cast<unsigned long>(record.hdr.byteValueLength),
              static_cast<unsigned long>(record.hdr.headerLength),
              record.lengthPrefixed ? "length-prefixed" : "legacy", what.c_str());
}

int dumpRecords(const BYTE* bytes, std::size_t size, std::uint64_t base, int depth, bool flat,
                std::size_t hexCount) {
  const Walk records = walk(bytes, size);
  if (FAILED(records.hr)) return fail("reading the records", records.hr);
  for (const Record& record : records.records) {
    Record shown = record;
    shown.offset += base;
    Walk inner;
    if (!flat && record.whole() && depth < kDeepestShown && record.present != 0) {
      inner = walk(record.contents, record.present);
    }
    if (!inner.records.empty() && inner.complete && SUCCEEDED(inner.hr)) {
      printRecord(shown, depth, hexCount, inner.records.size());
      const int failed =
          dumpRecords(record.contents, record.present, shown.offset + record.hdr.headerLength, depth + 1, flat, hexCount);
      if (failed != 0) return failed;
    } else {
      printRecord(shown, depth, hexCount, 0);
    }
    if (!record.whole()) {
      std::printf("%-10llu %*struncated record: %lu content byte(s) announced, %zu present\n",
                  static_cast<unsigned long long>(shown.offset), 2 * depth, "",
                  static_cast<unsigned long>(record.hdr.byteValueLength), record.present);
    }
  }
  if (records.end < size && (records.records.empty() || records.records.back().whole())) {
    std::printf("%-10llu %*s%zu stray byte(s) at the end, too few for a header: %s\n",
                static_cast<unsigned long long>(base + records.end), 2 * depth, "", size - records.end,
                hexBytes(bytes + records.end, size - records.end).c_str());
  }
  return 0;
}

int dump(const char* path, bool flat, std::size_t hexCount) {
  std::vector<BYTE> input;
  if (!readFile(path, input)) {
    std::fprintf(stderr, "tslv: cannot read %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  if (input.size() > 0xFFFFFFFFu) {
    std::fprintf(stderr, "tslv: %s is larger than a stream can be (4 GiB)\n", path);
    return 1;
  }
  std::printf("%-10s %6s %6s %10s %4s %-15s %s\n", "offset", "type", "schema", "length", "hdr", "strings", "contents");
  return dumpRecords(input.data(), input.size(), 0, 0, flat, hexCount);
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

int sample(const char* path) {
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
  std::FILE* file = std::fopen(path, "wb");
  const bool ok = file != nullptr && std::fwrite(bytes, 1, count, file) == count;
  const int error = errno;
  if (file != nullptr && std::fclose(file) != 0 && ok) {
    CoTaskMemFree(bytes);
    std::fprintf(stderr, "tslv: cannot write %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  CoTaskMemFree(bytes);
  if (!ok) {
    std::fprintf(stderr, "tslv: cannot write %s: %s\n", path, std::strerror(error));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::strcmp(argv[1], "sample") == 0) return argc == 3 ? sample(argv[2]) : usage();
  if (std::strcmp(argv[1], "dump") != 0) return usage();
  std::size_t hexCount = 16;
  bool flat = false;
  int at = 2;
  for (; at < argc - 1; ++at) {
    if (std::strcmp(argv[at], "--flat") == 0) {
      flat = true;
    } else if (std::strcmp(argv[at], "--hex") == 0 && at + 2 < argc) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[at + 1], &end, 10);
      if (*argv[at + 1] == '\0' || *end != '\0' || n > 65536) return usage();
      hexCount = n;
      ++at;
    } else {
      return usage();
    }
  }
  if (at != argc - 1) return usage();
  return dump(argv[at], flat, hexCount);
}
