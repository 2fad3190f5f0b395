/*
 * Builds one shell command that runs vela-wine-download.exe under wine64 with the given prefix, a
 * Chinese UTF-8 locale and wine's debug output off. It then reads the first line the program
 * prints and parses its fields into a WineDownload. ran stays false when the pipe cannot open, no
 * line comes, or fewer than six fields parse.
 */
#include "tests/support/wine_download_run.h"

#include <cstdio>
#include <cstdlib>

namespace vela::test {

WineDownload runWineDownload(const std::string& prefix, const std::string& win64Dir,
                             const std::string& component, const std::string& url,
                             const std::string& localPath, const std::vector<std::string>& options) {
  // "Z:" before the Linux path is wine's drive for the root directory.
  std::string command = "WINEPREFIX='" + prefix +
                        "' WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='"
                        " LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 /usr/lib/wine/wine64 '" +
                        win64Dir + "/vela-wine-download.exe' " + component + " '" + url +
                        "' 'Z:" + localPath + "'";
  for (const std::string& option : options) command += " " + option;
  command += " 2>/dev/null";
  WineDownload run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  int ok = 0;
  char name[16] = {}, hex[512] = {};
  // Six fields are enough: without a message, hex stays empty and so does run.message.
  if (!read || std::sscanf(line, "%15s ok=%d bytes=%lld ms=%lld blocks=%lld cpu-ms=%lld message=%511s", name,
                           &ok, &run.bytes, &run.ms, &run.blocks, &run.cpuMs, hex) < 6)
    return run;
  run.ran = true;
  run.ok = ok == 1;
  // The message arrives as pairs of hex digits, so "4142" becomes the bytes 'A' and 'B'; a lone
  // last digit is dropped.
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
    run.message += static_cast<char>(std::strtol(std::string(p, 2).c_str(), nullptr, 16));
  return run;
}

}  // namespace vela::test
