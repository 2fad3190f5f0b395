/*
 * Fills a file with bytes derived from each byte's absolute offset, so any misplaced block changes
 * its content. Compares two files chunk by chunk rather than whole. Each fetch deletes its target
 * before a new Downloader starts.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "downloader/downloader.h"
#include "platform/curl/curl_http_component.h"

namespace vela::bench {

void writePattern(const std::string& path, std::int64_t length) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(static_cast<size_t>(kMiB), '\0');
  for (std::int64_t done = 0; done < length; done += kMiB) {
    // The byte at offset n is n*31/7 truncated to a char: offset 1 gives 4, offset 7 gives 31.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((done + i) * 31 / 7);
    // The last chunk is cut to what remains, so 1.5 MiB writes one full chunk, then half of one.
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::int64_t>(kMiB, length - done)));
  }
}

bool sameFiles(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(static_cast<size_t>(kMiB)), q(static_cast<size_t>(kMiB));
  while (x && y) {
    x.read(p.data(), kMiB);
    y.read(q.data(), kMiB);
    // A short final read shows up in gcount, so files of different lengths differ here.
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0)
      return false;
  }
  return x.eof() && y.eof();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // An empty list yields 0; for an even count the upper middle value is taken.
  return values.empty() ? 0 : values[values.size() / 2];
}

bool downloaderFetch(const std::string& url, const std::string& path, int inFlight) {
  std::filesystem::remove(path);
  Downloader downloader(curlComponentFactory());
  if (!downloader.initialize({}, {})) return false;
  downloader.setLocalFile(path);
  downloader.setSource(url, "");
  downloader.setBlockSize(20);
  downloader.setBlocksInFlight(inFlight);
  return downloader.download();
}

}  // namespace vela::bench
