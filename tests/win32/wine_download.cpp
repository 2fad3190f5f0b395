// Under wine (or Windows): one file fetched with the Downloader through one of the Windows HTTP
// components, as vela-updater.exe fetches it. Prints one line:
//   <component> ok=<0|1> bytes=<total> ms=<t> blocks=<n> cpu-ms=<user+kernel> message=<hex>
// where message is the outcome message's GBK bytes in hex.
// Usage: vela-wine-download.exe winhttp|msxml <url> <local path> <blocks in flight>
//          [block KiB [clock speed [abort ms [start]]]]
// The Downloader's clock runs `clock speed` times fast (a time-out comes in a fraction of its
// time); with `abort ms`, a thread timer set when the first block is written (with `start`: when
// the transfer starts) aborts the transfer that long after: its message is dispatched by the
// component's wait, as a cancel click is.
#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "downloader/downloader.h"
#include "platform/win32/msxml_component.h"
#include "platform/win32/winhttp_component.h"
#include "system/system.h"
#include "system/text_bytes.h"

namespace {

std::int64_t processCpuMs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ms = [](const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
           10000;
  };
  return ms(kernel) + ms(user);
}

vela::Downloader* abortTarget = nullptr;

void CALLBACK abortTransfer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (abortTarget) abortTarget->abort();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 9) {
    std::fprintf(stderr,
                 "usage: vela-wine-download winhttp|msxml <url> <local path> <blocks in flight> "
                 "[block KiB [clock speed [abort ms [start]]]]\n");
    return 2;
  }
  const int blockKiB = argc > 5 ? std::atoi(argv[5]) : 20;
  const std::int64_t clockSpeed = argc > 6 ? std::atoi(argv[6]) : 1;
  const UINT abortMs = argc > 7 ? static_cast<UINT>(std::atoi(argv[7])) : 0;
  const bool abortFromStart = argc > 8 && std::strcmp(argv[8], "start") == 0;
  const bool msxml = std::strcmp(argv[1], "msxml") == 0;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::int64_t total = 0;
  int blocks = 0;
  bool ok = false;
  std::string message;
  const std::int64_t cpuBefore = processCpuMs();
  const std::int64_t start = vela::sys::tickMs();
  {
    vela::Downloader downloader(
        msxml ? vela::ComponentFactory(&vela::win32::createServerXmlHttp)
              : vela::win32::winHttpComponentFactory(),
        [start, clockSpeed] { return start + (vela::sys::tickMs() - start) * clockSpeed; });
    abortTarget = &downloader;
    downloader.initialize(
        [&](const std::string&, std::int64_t length, int, int) {
          total = length;
          if (++blocks == 1 && abortMs > 0 && !abortFromStart) SetTimer(nullptr, 0, abortMs, &abortTransfer);
        },
        {});
    downloader.setLocalFile(argv[3]);
    downloader.setSource(argv[2], "");
    downloader.setBlockSize(static_cast<std::uint8_t>(blockKiB));
    downloader.setBlocksInFlight(std::atoi(argv[4]));
    if (abortMs > 0 && abortFromStart) SetTimer(nullptr, 0, abortMs, &abortTransfer);
    ok = downloader.download();
    message = downloader.message();
    abortTarget = nullptr;
  }
  const std::int64_t elapsed = vela::sys::tickMs() - start;
  const std::int64_t cpu = processCpuMs() - cpuBefore;
  std::string hex;
  for (unsigned char c : message) vela::appendHex(hex, c);
  std::printf("%s ok=%d bytes=%lld ms=%lld blocks=%d cpu-ms=%lld message=%s\n", argv[1], ok ? 1 : 0,
              static_cast<long long>(total), static_cast<long long>(elapsed), blocks,
              static_cast<long long>(cpu), hex.c_str());
  CoUninitialize();
  return 0;
}
