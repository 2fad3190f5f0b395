// Runs vela-wine-download.exe (one Downloader transfer through a Windows HTTP component) under
// wine64 and reads the line it prints, for the wine transfer tests and benchmarks.
#pragma once

#include <string>
#include <vector>

namespace vela::test {

struct WineDownload {
  bool ran = false;  // the program printed its line
  bool ok = false;   // the transfer ended with "下载完毕"
  long long bytes = 0;
  long long ms = 0;
  long long blocks = 0;  // progress callbacks
  long long cpuMs = 0;   // user + kernel time of the program
  std::string message;   // the outcome message (GBK bytes)
};

// `prefix` is the wine prefix, `win64Dir` the directory of the x86_64 Windows build; `component`
// "winhttp" or "msxml"; `localPath` a Linux path; `options` the arguments after the local path.
WineDownload runWineDownload(const std::string& prefix, const std::string& win64Dir,
                             const std::string& component, const std::string& url,
                             const std::string& localPath, const std::vector<std::string>& options);

}  // namespace vela::test
