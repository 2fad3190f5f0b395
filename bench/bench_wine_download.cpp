// The Windows transfer path under wine64: bench-msxml-download.exe fetches a file from nginx on
// loopback with the Downloader over "MSXML2.ServerXMLHTTP" in 20480-byte blocks; the same file
// is then fetched natively with the Downloader over libcurl for comparison. Prints the figures
// and, last, `msxml-wine=<MB/s> libcurl=<MB/s> msxml/libcurl=<ratio> ms-per-request=<ms>`.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "downloader/downloader.h"
#include "platform/curl/curl_http_component.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr long long kSize = 8LL * 1024 * 1024;

std::string runAndCapture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(x), {}) ==
         std::string(std::istreambuf_iterator<char>(y), {});
}

}  // namespace

int main() {
  vela::test::TempDir dir;
  const std::filesystem::path served = std::filesystem::path(dir.path()) / "www";
  std::filesystem::create_directories(served);
  {
    std::ofstream out(served / "release.bin", std::ios::binary);
    std::mt19937 random(5);
    for (long long i = 0; i < kSize; ++i) out.put(static_cast<char>(random()));
  }
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
  std::filesystem::permissions(served, std::filesystem::perms::all, std::filesystem::perm_options::add);
  std::filesystem::permissions(served / "release.bin", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  vela::test::NginxServer nginx(served.string());
  if (!nginx.start()) {
    std::fprintf(stderr, "nginx: %s\n", nginx.error().c_str());
    return 1;
  }
  const std::string url = nginx.url("/release.bin");

  if (std::system((std::string(VELA_MAKE_PREFIX) + " " + VELA_WINEPREFIX).c_str()) != 0) {
    std::fprintf(stderr, "the wine prefix could not be made\n");
    return 1;
  }
  const std::filesystem::path wineCopy = std::filesystem::path(dir.path()) / "wine.bin";
  const std::string output = runAndCapture(
      "WINEPREFIX=" + std::string(VELA_WINEPREFIX) +
      " WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 "
      "/usr/lib/wine/wine64 " VELA_WIN64_DIR "/bench-msxml-download.exe " +
      url + " 'Z:" + wineCopy.string() + "' 2>/dev/null; /usr/lib/wine/wineserver64 -w");
  long long bytes = 0, ms = 0;
  int requests = 0, ok = 0;
  if (std::sscanf(output.c_str(), "msxml bytes=%lld ms=%lld requests=%d ok=%d", &bytes, &ms, &requests,
                  &ok) != 4 ||
      !ok || bytes != kSize || !sameBytes(wineCopy, served / "release.bin")) {
    std::fprintf(stderr, "the wine download failed: %s\n", output.c_str());
    return 1;
  }

  const std::filesystem::path nativeCopy = std::filesystem::path(dir.path()) / "native.bin";
  const auto start = std::chrono::steady_clock::now();
  vela::Downloader downloader(vela::curlComponentFactory());
  downloader.initialize({}, {});
  downloader.setLocalFile(nativeCopy.string());
  downloader.setSource(url, "");
  downloader.setBlockSize(20);
  const bool nativeOk = downloader.download();
  const double nativeSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!nativeOk || !sameBytes(nativeCopy, served / "release.bin")) {
    std::fprintf(stderr, "the libcurl download failed\n");
    return 1;
  }

  const double mb = static_cast<double>(kSize) / 1e6;
  const double wineRate = mb / (static_cast<double>(ms) / 1000.0);
  const double nativeRate = mb / nativeSeconds;
  std::printf("8 MiB in 20480-byte blocks from nginx on loopback\n");
  std::printf("  MSXML2.ServerXMLHTTP under wine64: %lld ms, %d requests, %.2f MB/s\n", ms, requests,
              wineRate);
  std::printf("  libcurl (Linux build):             %.0f ms, %.2f MB/s\n", nativeSeconds * 1000.0,
              nativeRate);
  std::printf("msxml-wine=%.2f libcurl=%.2f msxml/libcurl=%.3f ms-per-request=%.1f\n", wineRate, nativeRate,
              wineRate / nativeRate, requests > 0 ? static_cast<double>(ms) / requests : 0.0);
  return 0;
}
