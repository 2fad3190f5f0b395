// Download throughput, CPU time and memory on nginx over loopback: the Downloader in 20480-byte
// blocks, one at a time and four in flight, against `curl -o` in one request (the physical limit)
// and a bare libcurl loop of the same ranged requests on one kept-alive handle (the protocol's
// floor); the CPU time (user + system) of a 100 MiB transfer against curl's, and the Downloader's
// peak RSS for 100 MiB and 1 GiB (each measured in a fresh process of this program). Then 8 MiB
// through a loopback proxy that holds each request 10 or 50 ms (a round trip per request), and
// from nginx directly for the 0 ms row.
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/latency_proxy.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

using vela::bench::downloaderFetch;
using vela::bench::kMiB;
using vela::bench::median;
using vela::bench::sameFiles;
using vela::bench::writePattern;
constexpr std::int64_t kBlock = 20480;
constexpr int kRuns = 5;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

size_t appendTo(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// The same ranged GETs as the Downloader, one after the other on one easy handle.
bool bareLoopFetch(const std::string& url, const std::string& path, std::int64_t total) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendTo);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
  bool ok = true;
  for (std::int64_t start = 0; start < total && ok; start += kBlock) {
    const std::string range = std::to_string(start) + "-" + std::to_string(start + kBlock - 1);
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    long status = 0;
    ok = curl_easy_perform(easy) == CURLE_OK &&
         curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 206;
  }
  curl_easy_cleanup(easy);
  std::fclose(file);
  return ok;
}

struct Usage {
  long maxRssKiB = 0;
  double cpuMs = 0;  // user + system
};

// Runs a program to its end; true when it exits with 0. `usage` gets its peak RSS and CPU time.
bool runProgram(std::vector<std::string> argv, Usage* usage = nullptr) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage used{};
  if (pid < 0 || wait4(pid, &status, 0, &used) != pid) return false;
  if (usage) {
    usage->maxRssKiB = used.ru_maxrss;
    usage->cpuMs = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000.0 +
                   (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000.0;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double timedSeconds(const std::function<bool()>& fetch) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!fetch()) return -1;
  return seconds(std::chrono::steady_clock::now() - t0);
}

// 8 MiB through the delay proxy at 10 and 50 ms and from nginx directly (0 ms): one at a time,
// four in flight, curl -o, and at 0 ms the bare loop. Prints the table and the ratios; false when a copy
// failed.
bool latencyRuns(vela::test::NginxServer& server, const vela::test::TempDir& root,
                 const vela::test::TempDir& out) {
  const std::int64_t size = 8 * kMiB;
  writePattern(root.file("8m.bin"), size);
  const std::string target = out.file("latency.bin");
  std::printf("8 MiB through a loopback proxy holding each request, at 0 ms directly (MB/s):\n");
  std::printf("  %-6s %10s %10s %10s %10s\n", "delay", "inflight1", "inflight4", "curl -o", "bare loop");
  double rate1At50 = 0, rate4At50 = 0, curlAt50 = 0, rate4At0 = 0, bareAt0 = 0;
  for (int delay : {0, 10, 50}) {
    vela::bench::LatencyProxy proxy(server.port(), delay);
    if (delay > 0 && !proxy.start()) return false;
    // Without a delay the proxy's own copying would be the bottleneck of the fast clients: the
    // 0 ms row goes to nginx directly, each figure the median of a few runs (a run takes only
    // tens of milliseconds).
    const std::string url = delay == 0 ? server.url("/8m.bin") : proxy.url("/8m.bin");
    const int repeats = delay == 0 ? kRuns : 1;
    auto rate = [&](const std::function<bool()>& fetch) {
      std::vector<double> rates;
      for (int run = 0; run < repeats; ++run) {
        std::filesystem::remove(target);
        const double s = timedSeconds(fetch);
        if (s <= 0 || !sameFiles(target, root.file("8m.bin"))) return -1.0;
        rates.push_back(static_cast<double>(size) / 1e6 / s);
      }
      return median(rates);
    };
    const double r1 = rate([&] { return downloaderFetch(url, target, 1); });
    const double r4 = rate([&] { return downloaderFetch(url, target, 4); });
    const double rc = rate([&] { return runProgram({"/usr/bin/curl", "-s", "-o", target, url}); });
    const double rb = delay == 0 ? rate([&] { return bareLoopFetch(url, target, size); }) : 0;
    if (r1 < 0 || r4 < 0 || rc < 0 || rb < 0) return false;
    std::printf("  %3d ms %10.2f %10.2f %10.2f %10s\n", delay, r1, r4, rc,
                delay == 0 ? std::to_string(rb).substr(0, 6).c_str() : "-");
    if (delay == 50) {
      rate1At50 = r1;
      rate4At50 = r4;
      curlAt50 = rc;
    }
    if (delay == 0) {
      rate4At0 = r4;
      bareAt0 = rb;
    }
  }
  std::printf(
      "inflight4/inflight1@50ms=%.2f (goal >= 3.2) inflight4/curl@50ms=%.3f inflight4/bare-loop@0ms=%.2f "
      "(goal >= 0.9)\n",
      rate4At50 / rate1At50, rate4At50 / curlAt50, rate4At0 / bareAt0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The child mode measured for its peak RSS and CPU time: one Downloader transfer, nothing else.
  if (argc == 5 && std::strcmp(argv[1], "--fetch") == 0)
    return downloaderFetch(argv[2], argv[3], std::atoi(argv[4])) ? 0 : 1;

  curl_global_init(CURL_GLOBAL_DEFAULT);
  vela::test::TempDir root;
  vela::test::TempDir out;
  const std::int64_t size = 100 * kMiB;
  writePattern(root.file("100m.bin"), size);
  { std::ofstream create(root.file("1g.bin"), std::ios::binary); }
  std::filesystem::resize_file(root.file("1g.bin"), 1024 * kMiB);

  vela::test::NginxServer server(root.path());
  if (!server.start()) {
    std::fprintf(stderr, "nginx did not start: %s\n", server.error().c_str());
    return 1;
  }
  const std::string url = server.url("/100m.bin");
  const std::string target = out.file("copy.bin");

  std::vector<double> downloader, inFlight4, bare, curlTool;
  for (int run = 0; run < kRuns; ++run) {
    // Each copy is compared after its end time is taken: the check is not download time.
    for (auto [list, blocks] : {std::pair{&downloader, 1}, std::pair{&inFlight4, 4}}) {
      auto t0 = std::chrono::steady_clock::now();
      const bool fetched = downloaderFetch(url, target, blocks);
      auto t1 = std::chrono::steady_clock::now();
      if (!fetched || !sameFiles(target, root.file("100m.bin"))) {
        std::fprintf(stderr, "the Downloader's copy is wrong\n");
        return 1;
      }
      list->push_back(static_cast<double>(size) / 1e6 / seconds(t1 - t0));
    }

    std::filesystem::remove(target);
    auto t0 = std::chrono::steady_clock::now();
    const bool looped = bareLoopFetch(url, target, size);
    auto t1 = std::chrono::steady_clock::now();
    if (!looped || !sameFiles(target, root.file("100m.bin"))) {
      std::fprintf(stderr, "the bare loop's copy is wrong\n");
      return 1;
    }
    bare.push_back(static_cast<double>(size) / 1e6 / seconds(t1 - t0));

    std::filesystem::remove(target);
    t0 = std::chrono::steady_clock::now();
    if (!runProgram({"/usr/bin/curl", "-s", "-o", target, url})) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    t1 = std::chrono::steady_clock::now();
    curlTool.push_back(static_cast<double>(size) / 1e6 / seconds(t1 - t0));
    std::filesystem::remove(target);
  }
  const double d = median(downloader), d4 = median(inFlight4), b = median(bare), c = median(curlTool);

  Usage fetch1, fetch4, curlUsage, fetch1g;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const bool ok1 = runProgram({self, "--fetch", url, out.file("rss100.bin"), "1"}, &fetch1);
  const bool ok4 = runProgram({self, "--fetch", url, out.file("rss100.bin"), "4"}, &fetch4);
  const bool okCurl = runProgram({"/usr/bin/curl", "-s", "-o", out.file("rss100.bin"), url}, &curlUsage);
  std::filesystem::remove(out.file("rss100.bin"));
  const bool ok1g =
      runProgram({self, "--fetch", server.url("/1g.bin"), out.file("rss1g.bin"), "4"}, &fetch1g);
  std::filesystem::remove(out.file("rss1g.bin"));
  if (!ok1 || !ok4 || !okCurl || !ok1g) {
    std::fprintf(stderr, "a measured transfer failed\n");
    return 1;
  }

  std::printf("100 MiB over loopback, medians of %d runs:\n", kRuns);
  std::printf("  Downloader, %lld-byte blocks, one at a time  %8.1f MB/s\n", static_cast<long long>(kBlock),
              d);
  std::printf("  Downloader, four in flight                   %8.1f MB/s\n", d4);
  std::printf("  bare libcurl ranged loop                     %8.1f MB/s\n", b);
  std::printf("  curl -o, one request                         %8.1f MB/s\n", c);
  std::printf("  CPU time (user + system): inflight1 %.0f ms, inflight4 %.0f ms, curl -o %.0f ms\n",
              fetch1.cpuMs, fetch4.cpuMs, curlUsage.cpuMs);
  std::printf("  Downloader peak RSS: 100 MiB %.1f MiB (one at a time), 1 GiB %.1f MiB (four in flight)\n",
              fetch1.maxRssKiB / 1024.0, fetch1g.maxRssKiB / 1024.0);
  std::printf(
      "downloader/bare-loop=%.2f inflight4/bare-loop=%.2f downloader/curl=%.2f cpu-inflight1/curl=%.2f "
      "cpu-inflight4/curl=%.2f rss-100MiB=%.1f rss-1GiB=%.1f\n",
      d / b, d4 / b, d / c, fetch1.cpuMs / curlUsage.cpuMs, fetch4.cpuMs / curlUsage.cpuMs,
      fetch1.maxRssKiB / 1024.0, fetch1g.maxRssKiB / 1024.0);
  return latencyRuns(server, root, out) ? 0 : 1;
}
