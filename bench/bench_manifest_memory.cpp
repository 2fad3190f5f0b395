// bench_manifest_memory: peak resident memory of the updater's flow up to the window being shown
// - the manifest fetched through libcurl, the marker test, vela.dat written, the version line
// and the release notes put in the box - for a manifest at the size bound, against the target of
// three times its size plus 50 MiB. Each run is a process of its own (this program again, with
// "--flow"), so that its peak is its alone; the notes are many short lines, where a copy per
// line costs most. Shapes: an answer with a Content-Length, and one ended by the close.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/manifest_fetch.h"
#include "app/updater.h"
#include "platform/curl/curl_http_component.h"
#include "platform/curl/curl_manifest_fetch.h"
#include "tests/support/fake_window.h"
#include "tests/support/gbk.h"
#include "tests/support/peak_memory.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

// The flow in this process: prints the peak before the fetch and after the notes are shown.
int runFlow(const std::string& url, const std::string& programDirectory) {
  const long before = vela::test::peakResidentKiB();
  vela::test::FakeWindow window;
  vela::Downloader downloader(vela::curlComponentFactory());
  vela::Updater updater(window, downloader, vela::curlManifestFetch(), url, programDirectory);
  if (!updater.CheckForUpdate()) return 1;
  updater.ShowReleaseInfo();
  const long peak = vela::test::peakResidentKiB();
  std::printf("%ld %ld %zu\n", before, peak, window.notes().size());
  return 0;
}

// A manifest of exactly `size` bytes: the version and file list, then notes of short lines.
std::string manifestOf(std::size_t size) {
  std::string text =
      vela::test::gbk("[vela]\r\nVELA版本=3.0.0.1\r\n更新文件=a.dll|-|http://h/a.dll\r\n更新内容=");
  const std::string line = vela::test::gbk("修复问题\\n");
  text.reserve(size);
  while (text.size() + line.size() + 2 <= size) text += line;
  text.append(size - 2 - text.size(), 'x');
  return text + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--flow") return runFlow(argv[2], argv[3]);

  const std::size_t size = vela::kManifestMaxBytes;
  const std::string manifest = manifestOf(size);
  const double mib = 1024.0 * 1024.0;
  const double target = 3.0 * static_cast<double>(size) / mib + 50.0;
  std::printf("manifest %.1f MiB, notes of %zu-byte lines; target: peak under %.1f MiB\n",
              static_cast<double>(size) / mib, vela::test::gbk("修复问题\\n").size(), target);
  std::printf("%-26s %12s %12s %12s %8s\n", "answer", "start MiB", "peak MiB", "box MiB", "ok");
  const struct {
    const char* name;
    std::string head;
  } shapes[] = {
      {"with Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"},
      {"ended by the close", "HTTP/1.0 200 OK\r\n\r\n"},
  };
  int failures = 0;
  for (const auto& shape : shapes) {
    vela::test::TempDir program;
    program.write("vela.ini", vela::test::gbk("[vela]\r\n更新=1\r\nVELA版本=2.0\r\n"));
    vela::test::ScriptedServer server(shape.head + manifest);
    const std::string command = "'/proc/" + std::to_string(getpid()) + "/exe' --flow '" +
                                server.url("/soft/update.txt") + "' '" + program.path() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    long before = -1, peak = -1;
    std::size_t box = 0;
    const bool read = pipe != nullptr && std::fscanf(pipe, "%ld %ld %zu", &before, &peak, &box) == 3;
    if (pipe != nullptr) pclose(pipe);
    if (!read) {
      std::printf("%-26s the flow failed\n", shape.name);
      ++failures;
      continue;
    }
    const double peakMiB = static_cast<double>(peak) / 1024.0;
    const bool ok = peakMiB < target;
    failures += ok ? 0 : 1;
    std::printf("%-26s %12.1f %12.1f %12.1f %8s\n", shape.name, static_cast<double>(before) / 1024.0, peakMiB,
                static_cast<double>(box) / mib, ok ? "yes" : "NO");
  }
  return failures == 0 ? 0 : 1;
}
