// What the download benchmarks share: a large file of known bytes written fast, a comparison of
// two files without holding them whole, the median of the runs, one Downloader transfer over
// libcurl as the updater makes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vela::bench {

constexpr std::int64_t kMiB = 1024 * 1024;

// Writes `length` bytes of a pattern to `path`, a mebibyte at a time.
void writePattern(const std::string& path, std::int64_t length);
// True when both files hold the same bytes.
bool sameFiles(const std::string& a, const std::string& b);
double median(std::vector<double> values);
// Fetches `url` into a new file at `path` with the Downloader over libcurl in 20480-byte blocks,
// `inFlight` at once; true when it ended with "下载完毕".
bool downloaderFetch(const std::string& url, const std::string& path, int inFlight);

}  // namespace vela::bench
