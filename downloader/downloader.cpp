// The Downloader object: fields, settings, states and the callbacks' contract. The transfer
// itself is in ranged_transfer.cpp.
#include "downloader/downloader.h"

#include <algorithm>

#include "system/system.h"

namespace vela {

Downloader::Downloader(ComponentFactory createComponent, TickClock clock)
    : createComponent_(std::move(createComponent)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return sys::tickMs(); };
}

Downloader::~Downloader() {
  uninitialize();
}

void Downloader::uninitialize() {
  if (transferRunning_) return;
  abort();
  answered_ = nullptr;
  moreRequests_.clear();
  request_.reset();
  initialized_ = false;
  resetTransfer();
  timeoutMs_ = 0;
  blockSize_ = 0;
  onProgress_ = nullptr;
  onStatus_ = nullptr;
  onAppend_ = nullptr;
  localPath_.clear();
  message_.clear();
  referer_.clear();
  url_.clear();
}

bool Downloader::initialize(ProgressCallback onProgress, StatusCallback onStatus) {
  if (initialized_ || busy_ || transferRunning_) return false;
  std::unique_ptr<HttpComponent> component = createComponent_ ? createComponent_() : nullptr;
  if (!component) return false;
  request_ = std::move(component);
  answered_ = request_.get();
  initialized_ = true;
  busy_ = false;
  onProgress_ = std::move(onProgress);
  onStatus_ = std::move(onStatus);
  totalLength_ = 0;
  abortRequested_ = false;
  blockSize_ = 10240;
  timeoutMs_ = 102400;
  blocksInFlight_ = 1;
  return true;
}

void Downloader::setBlockSize(std::uint8_t n) {
  if (!initialized_ || busy_) return;
  blockSize_ = (n == 0 ? 4 : n) * 1024;
  // Ten milliseconds per byte of block.
  timeoutMs_ = blockSize_ * 10;
}

void Downloader::setBlocksInFlight(int n) {
  if (!initialized_ || busy_) return;
  blocksInFlight_ = std::clamp(n, 1, kMaxBlocksInFlight);
}

void Downloader::setSource(const std::string& url, const std::string& referer) {
  if (!initialized_ || busy_) return;
  url_ = url;
  referer_ = referer;
}

bool Downloader::setLocalFile(const std::string& path) {
  if (!initialized_ || busy_) return false;
  localPath_ = path;
  return true;
}

void Downloader::setAppendObserver(AppendObserver observer) {
  if (transferRunning_) return;
  onAppend_ = std::move(observer);
}

void Downloader::resetTransfer() {
  busy_ = false;
  abortRequested_ = false;
  bytesDone_ = 0;
  totalLength_ = 0;
}

void Downloader::reportStatus() {
  if (!onStatus_) return;
  int statusCode = answered_ ? answered_->status() : 0;
  // A copy: the callback may replace onStatus_ through uninitialize while it runs.
  StatusCallback onStatus = onStatus_;
  onStatus(url_, statusCode, message_, percent());
}

void Downloader::abort() {
  if (!busy_) return;
  abortRequested_ = true;
  if (request_) request_->abort();
  for (const auto& more : moreRequests_) more->abort();
}

// Whole percent of bytesDone in totalLength, truncated, exact for any sizes up to 2^63 - 1 (the
// transfer keeps bytesDone at most totalLength). The remainder is multiplied by ten as ten
// additions modulo totalLength, counting the wraps: every sum stays below 2^64.
int Downloader::percent() const {
  if (totalLength_ <= 0 || bytesDone_ <= 0) return 0;
  const std::uint64_t total = static_cast<std::uint64_t>(totalLength_);
  std::uint64_t rest = static_cast<std::uint64_t>(bytesDone_) % total;
  std::uint64_t result = static_cast<std::uint64_t>(bytesDone_) / total;
  for (int digit = 0; digit < 2; ++digit) {
    std::uint64_t times10 = 0;
    result *= 10;
    for (int i = 0; i < 10; ++i) {
      times10 += rest;
      if (times10 >= total) {
        times10 -= total;
        ++result;
      }
    }
    rest = times10;
  }
  return static_cast<int>(result);
}

}  // namespace vela
