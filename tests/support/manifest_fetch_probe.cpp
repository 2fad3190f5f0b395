// Runs the front-end's manifest fetch once, in a process of its own, so that a test sees its
// peak memory alone: libcurl's on Linux, WinINet's in the Windows build (run under wine).
//   manifest-fetch-probe <url> <stall ms> <deadline ms> <result file>
// The stall time also bounds the connection. The result (empty: nothing fetched) goes to the
// file, and "peak <KiB>", the process's peak resident memory, to standard output; the exit code
// is 0 when both were written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/peak_memory.h"
#ifdef _WIN32
#include "platform/win32/wininet_fetch.h"
#else
#include "platform/curl/curl_manifest_fetch.h"
#endif

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <url> <stall ms> <deadline ms> <result file>\n", argv[0]);
    return 2;
  }
  vela::ManifestFetchLimits limits;
  limits.connectTimeoutMs = limits.stallTimeoutMs = std::atol(argv[2]);
  limits.deadlineMs = std::atol(argv[3]);
#ifdef _WIN32
  const std::string result = vela::win32::fetchManifestWinInet(argv[1], limits);
#else
  const std::string result = vela::curlFetchManifest(argv[1], limits);
#endif
  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) return 1;
  const bool written = std::fwrite(result.data(), 1, result.size(), out) == result.size();
  if (std::fclose(out) != 0 || !written) return 1;
  return std::printf("peak %ld\n", vela::test::peakResidentKiB()) > 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
