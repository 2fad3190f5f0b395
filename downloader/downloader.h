// The resumable downloader: fetches one URL into one local file through an HTTP component, one
// fixed-size byte range per request, continuing from the local file's length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/http_component.h"

namespace vela {

namespace sys {
class AppendFile;
}

// (local path, total length in bytes, speed in KB/s, percent); after each answered block.
using ProgressCallback =
    std::function<void(const std::string& localPath, std::int64_t totalLength, int speedKBps, int percent)>;
// (URL, HTTP status, outcome message, percent); once at each end of download().
using StatusCallback =
    std::function<void(const std::string& url, int statusCode, const std::string& message, int percent)>;
// (offset in the local file, bytes); for each block right after it was appended, in the order of
// the offsets: the bytes of the calls one after another are exactly what the transfer added to
// the file, each once.
using AppendObserver = std::function<void(std::int64_t offset, std::string_view bytes)>;
// Makes a new HTTP component; an empty pointer means none could be created.
using ComponentFactory = std::function<std::unique_ptr<HttpComponent>()>;
// Millisecond tick used for the time-out and the speed.
using TickClock = std::function<std::int64_t()>;

class Downloader {
 public:
  static constexpr int kMaxBlocksInFlight = 16;

  // `clock` defaults to the system's millisecond tick.
  explicit Downloader(ComponentFactory createComponent, TickClock clock = {});
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Refused while a transfer runs (from its callbacks or the component's wait): the transfer
  // still uses the component.
  void uninitialize();
  // Effective the first time only: false once initialised or while a transfer runs, or when no
  // component could be created.
  bool initialize(ProgressCallback onProgress, StatusCallback onStatus);
  // Blocks of (n, or 4 when n is 0) × 1024 bytes; the time-out is ten milliseconds per byte.
  void setBlockSize(std::uint8_t n);
  // Up to n block requests in flight at once, each on its own component (so over up to n
  // connections); 1 after initialize, which is one request at a time. n is taken between 1 and
  // kMaxBlocksInFlight.
  void setBlocksInFlight(int n);
  void setSource(const std::string& url, const std::string& referer);
  bool setLocalFile(const std::string& path);
  // Told of every block that the transfers from now on append; empty: none is told. Refused
  // while a transfer runs.
  void setAppendObserver(AppendObserver observer);
  // The transfer; true exactly when it ends with "下载完毕".
  bool download();
  void resetTransfer();
  void reportStatus();
  // Only while a transfer runs: marks it aborted and cancels the request in flight.
  void abort();

  bool initialized() const { return initialized_; }
  bool busy() const { return busy_; }
  const std::string& message() const { return message_; }
  int blockSize() const { return blockSize_; }
  int timeoutMs() const { return timeoutMs_; }
  int blocksInFlight() const { return blocksInFlight_; }
  std::int64_t bytesDone() const { return bytesDone_; }
  std::int64_t totalLength() const { return totalLength_; }

 private:
  struct BlockRequest;
  int percent() const;
  // The components for `blocksInFlight_` requests: request_ first, then as many more as can be
  // made (kept for later transfers, so their connections stay alive).
  std::vector<HttpComponent*> transferComponents();
  void sendBlockRequest(BlockRequest& block);
  // Waits for the block's answer; false with the outcome message when it timed out or the
  // transfer was aborted meanwhile.
  bool awaitAnswer(const BlockRequest& block);
  // The common ending of a started transfer: closes the file, reports, resets; the result.
  bool endTransfer(sys::AppendFile& file);

  ComponentFactory createComponent_;
  TickClock clock_;

  std::unique_ptr<HttpComponent> request_;
  bool initialized_ = false;
  std::string url_;
  std::string referer_;
  int timeoutMs_ = 0;
  std::string message_;
  std::string localPath_;
  bool busy_ = false;
  std::int64_t bytesDone_ = 0;
  ProgressCallback onProgress_;
  StatusCallback onStatus_;
  AppendObserver onAppend_;
  std::int64_t totalLength_ = 0;
  bool abortRequested_ = false;
  int blockSize_ = 0;

  int blocksInFlight_ = 1;
  // Components of the requests beyond the first one in flight.
  std::vector<std::unique_ptr<HttpComponent>> moreRequests_;
  // The component whose answer the transfer took last: its status is the one reported.
  HttpComponent* answered_ = nullptr;
  // True while download() runs; only download() changes it (resetTransfer clears busy_).
  bool transferRunning_ = false;
};

}  // namespace vela
