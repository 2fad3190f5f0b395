// The Downloader object: fields, settings, states and the callbacks' contract. The transfer
// itself is in ranged_transfer.cpp.
#include "downloader/downloader.h"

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
  abort();
  // A callback or the component's wait hook may get here from inside download(): the transfer
  // still holds the component, so it is kept alive until that transfer ends.
  if (transferRunning_) {
    retiredRequest_ = std::move(request_);
  } else {
    request_.reset();
  }
  initialized_ = false;
  busy_ = false;
  abortRequested_ = false;
  timeoutMs_ = 0;
  bytesDone_ = 0;
  totalLength_ = 0;
  blockSize_ = 0;
  onProgress_ = nullptr;
  onStatus_ = nullptr;
  localPath_.clear();
  message_.clear();
  referer_.clear();
  url_.clear();
}

bool Downloader::initialize(ProgressCallback onProgress, StatusCallback onStatus) {
  if (initialized_ || busy_) return false;
  std::unique_ptr<HttpComponent> component = createComponent_ ? createComponent_() : nullptr;
  if (!component) return false;
  request_ = std::move(component);
  initialized_ = true;
  busy_ = false;
  onProgress_ = std::move(onProgress);
  onStatus_ = std::move(onStatus);
  totalLength_ = 0;
  abortRequested_ = false;
  blockSize_ = 10240;
  timeoutMs_ = 102400;
  return true;
}

void Downloader::setBlockSize(std::uint8_t n) {
  if (!initialized_ || busy_) return;
  blockSize_ = (n == 0 ? 4 : n) * 1024;
  // Ten milliseconds per byte of block.
  timeoutMs_ = blockSize_ * 10;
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

void Downloader::resetTransfer() {
  busy_ = false;
  abortRequested_ = false;
  bytesDone_ = 0;
  totalLength_ = 0;
}

void Downloader::reportStatus() {
  if (!onStatus_) return;
  int statusCode = request_ ? request_->status() : 0;
  // A copy: the callback may replace onStatus_ through uninitialize while it runs.
  StatusCallback onStatus = onStatus_;
  onStatus(url_, statusCode, message_, percent());
}

void Downloader::abort() {
  if (!busy_) return;
  abortRequested_ = true;
  if (request_) request_->abort();
}

// Whole percent of bytesDone in totalLength, truncated, without overflow for any 64-bit size.
int Downloader::percent() const {
  if (totalLength_ <= 0 || bytesDone_ <= 0) return 0;
  std::int64_t whole = bytesDone_ / totalLength_;
  std::int64_t rest = bytesDone_ % totalLength_;
  return static_cast<int>(whole * 100 + rest * 100 / totalLength_);
}

}  // namespace vela
