// tslv: command-line inspector of TSLV record streams, a client of the serializer's interface.
//
//   tslv dump [--hex N] FILE   one line per outermost record: offset, record type, schema, content
//                              length, header length, string layout and the first N contents bytes
//                              (16 unless given); a truncated last record or stray bytes at the end
//                              are reported as such.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "serializer/com_ptr.h"
#include "serializer/csstslv.h"

namespace {

using tslv::ComPtr;

int usage() {
  std::fputs("usage: tslv dump [--hex N] FILE\n", stderr);
  return 2;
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

std::string hexBytes(const BYTE* bytes, ULONG count) {
  std::string text;
  char unit[4];
  for (ULONG i = 0; i < count; ++i) {
    std::snprintf(unit, sizeof unit, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += unit;
  }
  return text;
}

int fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "tslv: %s failed (HRESULT 0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

int dump(const char* path, ULONG hexCount) {
  std::vector<BYTE> input;
  if (!readFile(path, input)) {
    std::fprintf(stderr, "tslv: cannot read %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  if (input.size() > 0xFFFFFFFFu) {
    std::fprintf(stderr, "tslv: %s is larger than a stream can be (4 GiB)\n", path);
    return 1;
  }
  ISTSLV3* raw = nullptr;
  HRESULT hr = tslv::createSerializer(&raw);
  if (FAILED(hr)) return fail("creating the serializer", hr);
  ComPtr<ISTSLV3> reader = ComPtr<ISTSLV3>::adopt(raw);
  BYTE empty = 0;
  hr = reader->initRead(input.empty() ? &empty : input.data(), static_cast<ULONG>(input.size()));
  if (FAILED(hr)) return fail("attaching the input", hr);

  const std::uint64_t size = input.size();
  std::printf("%-10s %6s %6s %10s %4s %-15s %s\n", "offset", "type", "schema", "length", "hdr", "strings", "contents");
  std::uint64_t offset = 0;
  std::vector<BYTE> contents(hexCount);
  for (;;) {
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL isEnd = VARIANT_FALSE;
    hr = reader->loadHeader(&hdr, &isEnd);
    if (FAILED(hr)) return fail("reading a header", hr);
    if (isEnd != VARIANT_FALSE) {
      if (offset < size) {
        std::printf("%-10llu %llu stray byte(s) at the end, too few for a header: %s\n",
                    static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size - offset),
                    hexBytes(input.data() + offset, static_cast<ULONG>(size - offset)).c_str());
      }
      break;
    }
    const std::uint64_t contentsAt = offset + hdr.headerLength;
    const std::uint64_t present = size - contentsAt;
    const ULONG shown = static_cast<ULONG>(std::min<std::uint64_t>({hexCount, hdr.byteValueLength, present}));
    if (shown != 0) {
      hr = reader->loadBlock(contents.data(), shown, &isEnd);
      if (FAILED(hr)) return fail("reading contents", hr);
    }
    const bool lengthPrefixed = static_cast<tslv::CSSTSLV*>(reader.get())->stringMode() != 0;
    std::printf("%-10llu %6u %6u %10lu %4lu %-15s %s%s\n", static_cast<unsigned long long>(offset), hdr.recordType,
                hdr.schema, static_cast<unsigned long>(hdr.byteValueLength),
                static_cast<unsigned long>(hdr.headerLength), lengthPrefixed ? "length-prefixed" : "legacy",
                hexBytes(contents.data(), shown).c_str(), shown < hdr.byteValueLength && shown < present ? " ..." : "");
    if (hdr.byteValueLength > present) {
      std::printf("%-10llu truncated record: %lu content byte(s) announced, %llu present\n",
                  static_cast<unsigned long long>(offset), static_cast<unsigned long>(hdr.byteValueLength),
                  static_cast<unsigned long long>(present));
      break;
    }
    offset = contentsAt + hdr.byteValueLength;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "dump") != 0) return usage();
  ULONG hexCount = 16;
  int at = 2;
  if (at < argc && std::strcmp(argv[at], "--hex") == 0) {
    if (at + 1 >= argc) return usage();
    char* end = nullptr;
    const unsigned long n = std::strtoul(argv[at + 1], &end, 10);
    if (*argv[at + 1] == '\0' || *end != '\0' || n > 65536) return usage();
    hexCount = static_cast<ULONG>(n);
    at += 2;
  }
  if (at + 1 != argc) return usage();
  return dump(argv[at], hexCount);
}
