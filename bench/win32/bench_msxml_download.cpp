// Under wine (or Windows): one file fetched with the Downloader through "MSXML2.ServerXMLHTTP" in
// 20480-byte blocks, as vela-updater.exe fetches it. Prints one line:
//   msxml bytes=<n> ms=<t> requests=<r> ok=<0|1>
// Usage: bench-msxml-download.exe <url> <local path>
#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "downloader/downloader.h"
#include "platform/win32/msxml_component.h"
#include "system/system.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-msxml-download <url> <local path>\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::int64_t total = 0;
  int requests = 0;
  bool ok = false;
  const std::int64_t start = vela::sys::tickMs();
  {
    vela::Downloader downloader(&vela::win32::createServerXmlHttp);
    downloader.initialize(
        [&](const std::string&, std::int64_t length, int, int) {
          total = length;
          ++requests;
        },
        {});
    vela::sys::removeFile(argv[2]);
    downloader.setLocalFile(argv[2]);
    downloader.setSource(argv[1], "");
    downloader.setBlockSize(20);
    ok = downloader.download();
  }
  const std::int64_t elapsed = vela::sys::tickMs() - start;
  std::printf("msxml bytes=%lld ms=%lld requests=%d ok=%d\n", static_cast<long long>(total),
              static_cast<long long>(elapsed), requests, ok ? 1 : 0);
  CoUninitialize();
  return ok ? 0 : 1;
}
