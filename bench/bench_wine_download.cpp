// The Windows transfer path under wine64: vela-wine-download.exe fetches a file from nginx on
// loopback with the Downloader in 20480-byte blocks over WinHTTP and over
// "MSXML2.ServerXMLHTTP"; the same file is then fetched natively with the Downloader over
// libcurl for comparison. Then each Windows component waits on a request that never answers
// (until the 10240 ms time-out of 1024-byte blocks): the CPU time that wait costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/fault_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine_download_run.h"

namespace {

constexpr long long kSize = 8LL * 1024 * 1024;

}  // namespace

int main() {
  vela::test::TempDir dir;
  // The served tree lives inside the temporary directory, so everything the benchmark creates goes
  // away with `dir`.
  const std::filesystem::path served = std::filesystem::path(dir.path()) / "www";
  std::filesystem::create_directories(served);
  {
    std::ofstream out(served / "release.bin", std::ios::binary);
    // A fixed seed gives the same 8 MiB of pseudo-random bytes on every run, so timings between
    // runs compare like for like.
    std::mt19937 random(5);
    for (long long i = 0; i < kSize; ++i) out.put(static_cast<char>(random()));
  }
  // Opens the temporary directory and the served one to every user, and the file to others for
  // reading, so that a server process running under another account can reach and read it.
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

  // The command joins the prefix-making tool and the prefix path; any non-zero exit stops the
  // benchmark before wine is used.
  if (std::system((std::string(VELA_MAKE_PREFIX) + " " + VELA_WINEPREFIX).c_str()) != 0) {
    std::fprintf(stderr, "the wine prefix could not be made\n");
    return 1;
  }
  using WineRun = vela::test::WineDownload;
  // One vela-wine-download.exe transfer; `options` after the local path.
  auto wineFetch = [&](const std::string& component, const std::string& from,
                       const std::vector<std::string>& options) {
    const std::filesystem::path copy = std::filesystem::path(dir.path()) / (component + ".bin");
    // The Downloader continues from the local file's length, and the same component name is reused
    // between runs (two WinHTTP fetches), so a leftover copy would be resumed instead of fetched
    // whole.
    std::filesystem::remove(copy);
    WineRun run =
        vela::test::runWineDownload(VELA_WINEPREFIX, VELA_WIN64_DIR, component, from, copy.string(), options);
    // A run counts as successful only when the copy is byte-identical to the served file, not
    // merely when the tool reported success.
    if (run.ok && !vela::bench::sameFiles(copy.string(), (served / "release.bin").string())) run.ok = false;
    return run;
  };
  const WineRun winhttp = wineFetch("winhttp", url, {"1"});
  // Same component as the line above with the option changed from "1" to "4"; the report below
  // labels these runs one at a time and four in flight.
  const WineRun winhttp4 = wineFetch("winhttp", url, {"4"});
  const WineRun msxml = wineFetch("msxml", url, {"1"});
  if (!winhttp.ok || !winhttp4.ok || !msxml.ok) {
    std::fprintf(stderr, "a wine download failed\n");
    return 1;
  }
  vela::test::FaultServer silent("x");
  if (!silent.start()) return 1;
  // These two runs are expected to end in a time-out, so their `ok` is never checked; only their
  // wall time and CPU time are reported.
  const WineRun winhttpWait = wineFetch("winhttp", silent.url("/silent"), {"1", "1"});
  const WineRun msxmlWait = wineFetch("msxml", silent.url("/silent"), {"1", "1"});

  // A fresh path in this temporary directory, so the native fetch starts from zero bytes rather
  // than resuming.
  const std::filesystem::path nativeCopy = std::filesystem::path(dir.path()) / "native.bin";
  const auto start = std::chrono::steady_clock::now();
  const bool nativeOk = vela::bench::downloaderFetch(url, nativeCopy.string(), 1);
  const double nativeSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!nativeOk || !vela::bench::sameFiles(nativeCopy.string(), (served / "release.bin").string())) {
    std::fprintf(stderr, "the libcurl download failed\n");
    return 1;
  }

  // Decimal megabytes: 8 × 1024 × 1024 / 1e6 = 8.388608 MB, the unit of every rate printed.
  const double mb = static_cast<double>(kSize) / 1e6;
  // For example, a run of 4000 ms gives 8.388608 / 4.0 ≈ 2.10 MB/s.
  auto rate = [mb](const WineRun& r) { return mb / (static_cast<double>(r.ms) / 1000.0); };
  auto perRequest = [](const WineRun& r) {
    // A run that reported no blocks prints 0 instead of dividing by zero.
    return r.blocks > 0 ? static_cast<double>(r.ms) / r.blocks : 0.0;
  };
  const double nativeRate = mb / nativeSeconds;
  std::printf("8 MiB in 20480-byte blocks from nginx on loopback\n");
  std::printf("  WinHTTP under wine64, one at a time: %lld ms, %.2f ms/request, %.2f MB/s\n", winhttp.ms,
              perRequest(winhttp), rate(winhttp));
  std::printf("  WinHTTP under wine64, four in flight: %lld ms, %.2f ms/request, %.2f MB/s\n", winhttp4.ms,
              perRequest(winhttp4), rate(winhttp4));
  std::printf("  MSXML2.ServerXMLHTTP under wine64:  %lld ms, %.2f ms/request, %.2f MB/s\n", msxml.ms,
              perRequest(msxml), rate(msxml));
  // The native path reports no block count, so it is derived: 8388608 / 20480 = 409 whole blocks
  // plus one partial block of 12288 bytes, 410 requests.
  std::printf("  libcurl (Linux build):              %.0f ms, %.2f ms/request, %.2f MB/s\n",
              nativeSeconds * 1000.0, nativeSeconds * 1000.0 / static_cast<double>(kSize / 20480 + 1),
              nativeRate);
  std::printf(
      "A wait on a request that never answers: WinHTTP %lld ms CPU in %lld ms, MSXML %lld ms CPU in %lld "
      "ms\n",
      winhttpWait.cpuMs, winhttpWait.ms, msxmlWait.cpuMs, msxmlWait.ms);
  // The same figures again as one line of key=value pairs, with the WinHTTP rate divided by the
  // MSXML and libcurl rates, for scripts that compare runs.
  std::printf(
      "winhttp=%.2f msxml=%.2f libcurl=%.2f winhttp/msxml=%.2f winhttp/libcurl=%.3f "
      "winhttp-ms-per-request=%.2f msxml-ms-per-request=%.2f wait-cpu-winhttp=%lld wait-cpu-msxml=%lld\n",
      rate(winhttp), rate(msxml), nativeRate, rate(winhttp) / rate(msxml), rate(winhttp) / nativeRate,
      perRequest(winhttp), perRequest(msxml), winhttpWait.cpuMs, msxmlWait.cpuMs);
  return 0;
}
