// Download throughput and memory on nginx over loopback: the Downloader in 20480-byte blocks
// against `curl -o` in one request (the physical limit) and a bare libcurl loop of the same
// ranged requests on one kept-alive handle (the protocol's floor), plus the Downloader's peak
// RSS for 100 MiB and 1 GiB (each measured in a fresh process of this program).
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "platform/curl/curl_http_component.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kBlock = 20480;
constexpr int kRuns = 5;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool downloaderFetch(const std::string& url, const std::string& path) {
  std::filesystem::remove(path);
  vela::Downloader downloader(vela::curlComponentFactory());
  if (!downloader.initialize({}, {})) return false;
  downloader.setLocalFile(path);
  downloader.setSource(url, "");
  downloader.setBlockSize(static_cast<std::uint8_t>(kBlock / 1024));
  return downloader.download();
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

// Runs a program to its end; true when it exits with 0. `maxRssKiB` gets its peak RSS.
bool runProgram(std::vector<std::string> argv, long* maxRssKiB = nullptr) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return false;
  if (maxRssKiB) *maxRssKiB = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void writePattern(const std::string& path, std::int64_t length) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(static_cast<size_t>(kMiB), '\0');
  for (std::int64_t done = 0; done < length; done += kMiB) {
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((done + i) * 31 / 7);
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::int64_t>(kMiB, length - done)));
  }
}

bool sameFiles(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(static_cast<size_t>(kMiB)), q(static_cast<size_t>(kMiB));
  while (x && y) {
    x.read(p.data(), kMiB);
    y.read(q.data(), kMiB);
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0)
      return false;
  }
  return x.eof() && y.eof();
}

}  // namespace

int main(int argc, char** argv) {
  // The child mode measured for its peak RSS: one Downloader transfer, nothing else.
  if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0) return downloaderFetch(argv[2], argv[3]) ? 0 : 1;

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

  std::vector<double> downloader, bare, curlTool;
  for (int run = 0; run < kRuns; ++run) {
    // Each copy is compared after its end time is taken: the check is not download time.
    auto t0 = std::chrono::steady_clock::now();
    const bool fetched = downloaderFetch(url, target);
    auto t1 = std::chrono::steady_clock::now();
    if (!fetched || !sameFiles(target, root.file("100m.bin"))) {
      std::fprintf(stderr, "the Downloader's copy is wrong\n");
      return 1;
    }
    downloader.push_back(static_cast<double>(size) / 1e6 / seconds(t1 - t0));

    std::filesystem::remove(target);
    t0 = std::chrono::steady_clock::now();
    const bool looped = bareLoopFetch(url, target, size);
    t1 = std::chrono::steady_clock::now();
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
  const double d = median(downloader), b = median(bare), c = median(curlTool);

  long rss100 = 0, rss1g = 0;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  bool ok100 = runProgram({self, "--fetch", url, out.file("rss100.bin")}, &rss100);
  std::filesystem::remove(out.file("rss100.bin"));
  bool ok1g = runProgram({self, "--fetch", server.url("/1g.bin"), out.file("rss1g.bin")}, &rss1g);
  std::filesystem::remove(out.file("rss1g.bin"));
  if (!ok100 || !ok1g) {
    std::fprintf(stderr, "a measured transfer failed\n");
    return 1;
  }

  std::printf("100 MiB over loopback, medians of %d runs:\n", kRuns);
  std::printf("  Downloader, %lld-byte blocks  %8.1f MB/s\n", static_cast<long long>(kBlock), d);
  std::printf("  bare libcurl ranged loop      %8.1f MB/s\n", b);
  std::printf("  curl -o, one request          %8.1f MB/s\n", c);
  std::printf("  Downloader peak RSS: 100 MiB %.1f MiB, 1 GiB %.1f MiB\n", rss100 / 1024.0, rss1g / 1024.0);
  std::printf("downloader/bare-loop=%.2f downloader/curl=%.2f rss-100MiB=%.1f rss-1GiB=%.1f\n", d / b, d / c,
              rss100 / 1024.0, rss1g / 1024.0);
  return 0;
}
