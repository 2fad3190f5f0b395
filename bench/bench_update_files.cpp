// What the update run's verification and its incremental fetch cost and save, measured on the
// update run itself: app/'s Updater driven in this process as the front-ends drive it (the start,
// then "升级"), on a recording window, with the libcurl transfer component and manifest fetch,
// against nginx on loopback.
//
// - Hashing: a 100 MiB one-file update whose entry lists the file's SHA-256, against the same
//   update whose entry lists none (runs interleaved, medians); the time of the run from "升级" to
//   its closing box, and the ratio of the speeds with and without the checksum (goal: at least
//   0.9). The SHA-256 of the file alone is timed beside it.
// - Incremental: a release of 100 files installed over an older one, then the next release, in
//   which one file changed: the requests and bytes each run fetched (nginx's request log; the
//   bytes of each answer from its range and the served file) and their ratio (expected: about
//   1/100 of the bytes).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/texts.h"
#include "app/updater.h"
#include "bench/bench_support.h"
#include "downloader/downloader.h"
#include "platform/curl/curl_http_component.h"
#include "platform/curl/curl_manifest_fetch.h"
#include "system/sha256.h"
#include "tests/support/fake_window.h"
#include "tests/support/gbk.h"
#include "tests/support/nginx_server.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vela::test::gbk;

constexpr int kHashRuns = 5;
constexpr int kFiles = 100;
constexpr std::int64_t kFileSize = 256 * 1024;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string manifest(const std::string& version, const std::string& list) {
  return gbk("[vela]\r\nVELA版本=" + version + "\r\n更新内容=基准\r\n更新文件=") + list + "\r\n";
}

void openGate(const vela::test::TempDir& program, const std::string& version) {
  program.write("vela.ini", gbk("[vela]\r\n更新=1\r\nVELA版本=" + version + "\r\n"));
}

// One start of the updater in `program` against the manifest at `url`, then "升级": the seconds
// from the click to the closing box, negative when the run did not end with "升级完毕".
double runUpdate(const std::string& url, const vela::test::TempDir& program) {
  vela::test::FakeWindow window;
  vela::Downloader downloader(vela::curlComponentFactory());
  vela::Updater updater(window, downloader, vela::curlManifestFetch(), url, gbk(program.path()));
  if (!updater.CheckForUpdate()) return -1;
  const auto clicked = Clock::now();
  updater.RunUpdate();
  const double seconds = secondsSince(clicked);
  const auto boxes = window.callsOf(vela::test::FakeWindow::Op::MessageBox);
  return !boxes.empty() && boxes.back().text == vela::texts::kUpgradedText ? seconds : -1;
}

struct Fetched {
  int requests = 0;
  std::int64_t bytes = 0;
};

// The requests of nginx's log from `from` on, and the bytes of their answers: a 206 carries its
// range (cut at the file's end), a 200 the whole file.
Fetched fetchedSince(const vela::test::NginxServer& nginx, std::size_t from) {
  const std::vector<std::string> log = nginx.requestLog();
  Fetched fetched;
  for (std::size_t i = from; i < log.size(); ++i) {
    const std::string& entry = log[i];
    const std::size_t pathStart = entry.find(' ') + 1;
    const std::string path = entry.substr(pathStart, entry.find(' ', pathStart) - pathStart);
    const std::size_t rangeStart = entry.find('|') + 1;
    const std::string range = entry.substr(rangeStart, entry.rfind('|') - rangeStart);
    const std::string status = entry.substr(entry.rfind('|') + 1);
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(nginx.rootDir() + path));
    ++fetched.requests;
    if (status == "200") fetched.bytes += size;
    if (status == "206" && range.rfind("bytes=", 0) == 0) {
      const std::int64_t first = std::stoll(range.substr(6));
      const std::int64_t last = std::stoll(range.substr(range.find('-') + 1));
      fetched.bytes += std::min(last, size - 1) - first + 1;
    }
  }
  return fetched;
}

bool hashing() {
  vela::test::TempDir served;
  fs::create_directories(fs::path(served.path()) / "soft");
  vela::bench::writePattern(served.file("big.bin"), 100 * vela::bench::kMiB);
  const auto hashStart = Clock::now();
  const std::string digest = vela::sys::fileSha256(served.file("big.bin"));
  const double hashSeconds = secondsSince(hashStart);
  vela::test::NginxServer nginx(served.path());
  if (digest.size() != 64 || !nginx.start()) {
    std::fprintf(stderr, "the release could not be served: %s\n", nginx.error().c_str());
    return false;
  }
  const std::string entry = "big.bin|-|" + nginx.url("/big.bin");
  served.write("soft/plain.txt", manifest("2.0", entry));
  served.write("soft/hashed.txt", manifest("2.0", entry + "|-|" + digest));

  std::map<bool, std::vector<double>> times;
  for (int run = 0; run < kHashRuns; ++run) {
    for (const bool withChecksum : {false, true}) {
      vela::test::TempDir program;
      program.write("big.bin", "the old file");
      openGate(program, "1.0");
      const double seconds =
          runUpdate(nginx.url(withChecksum ? "/soft/hashed.txt" : "/soft/plain.txt"), program);
      if (seconds < 0 || !vela::bench::sameFiles(program.file("big.bin"), served.file("big.bin"))) {
        std::fprintf(stderr, "the update run did not install the file\n");
        return false;
      }
      times[withChecksum].push_back(seconds);
    }
  }
  const double plain = vela::bench::median(times[false]);
  const double hashed = vela::bench::median(times[true]);
  std::printf(
      "hashing: 100 MiB one-file update, median of %d runs each: without checksum %.0f ms (%.0f MB/s), "
      "with checksum %.0f ms (%.0f MB/s); SHA-256 of the file alone %.0f ms\n",
      kHashRuns, plain * 1000, 100 * 1.048576 / plain, hashed * 1000, 100 * 1.048576 / hashed,
      hashSeconds * 1000);
  std::printf("ratio with/without checksum (speed): %.2f (goal >= 0.9)\n", plain / hashed);
  return true;
}

// The bytes of release file `index`, `revision` telling one release's from the next one's.
std::string fileBytes(int index, int revision) {
  std::string bytes = vela::test::patternBytes(kFileSize);
  const std::string mark = "file " + std::to_string(index) + " revision " + std::to_string(revision);
  bytes.replace(0, mark.size(), mark);
  return bytes;
}

// Serves release `version` of the 100 files (file `changed` in its second revision) and returns
// the manifest's URL.
std::string publish(const vela::test::TempDir& served, const vela::test::NginxServer& nginx,
                    const std::string& version, int changed) {
  std::string list;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    const std::string bytes = fileBytes(i, i == changed ? 2 : 1);
    served.write(name, bytes);
    list += (list.empty() ? "" : "*+*") + name + "|-|" + nginx.url("/" + name) + "|-|" +
            vela::sys::sha256Hex(bytes);
  }
  served.write("soft/update.txt", manifest(version, list));
  return nginx.url("/soft/update.txt");
}

bool incremental() {
  vela::test::TempDir served;
  vela::test::TempDir program;
  fs::create_directories(fs::path(served.path()) / "soft");
  vela::test::NginxServer nginx(served.path());
  nginx.logRequests();
  if (!nginx.start()) {
    std::fprintf(stderr, "nginx did not start: %s\n", nginx.error().c_str());
    return false;
  }
  for (int i = 0; i < kFiles; ++i) program.write("f" + std::to_string(i) + ".dat", "old file");
  openGate(program, "1.0");
  const double firstSeconds = runUpdate(publish(served, nginx, "2.0", -1), program);
  const Fetched first = fetchedSince(nginx, 0);
  // The next release changes one file; the client application opens the gate again.
  const std::string url = publish(served, nginx, "2.1", 42);
  openGate(program, "2.0");
  const double secondSeconds = runUpdate(url, program);
  const Fetched second = fetchedSince(nginx, static_cast<std::size_t>(first.requests));
  if (firstSeconds < 0 || secondSeconds < 0 || program.read("f42.dat") != fileBytes(42, 2)) {
    std::fprintf(stderr, "an update run did not install its release\n");
    return false;
  }
  std::printf(
      "incremental: %d files of %lld KiB; first run (every file new) %d requests, %lld bytes, %.0f ms; "
      "second run (1 file changed) %d requests, %lld bytes, %.0f ms\n",
      kFiles, static_cast<long long>(kFileSize / 1024), first.requests, static_cast<long long>(first.bytes),
      firstSeconds * 1000, second.requests, static_cast<long long>(second.bytes), secondSeconds * 1000);
  std::printf("ratio second/first: requests %.4f, bytes %.4f (expected about 1/%d = %.4f of the bytes)\n",
              static_cast<double>(second.requests) / first.requests,
              static_cast<double>(second.bytes) / static_cast<double>(first.bytes), kFiles, 1.0 / kFiles);
  return true;
}

}  // namespace

int main() {
  return hashing() && incremental() ? 0 : 1;
}
