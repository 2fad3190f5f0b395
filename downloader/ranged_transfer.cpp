// The ranged transfer: one GET per block of blockSize bytes, each answer checked against the
// range asked for before it is appended, continuing from the local file's length.
#include <string>

#include "downloader/content_range.h"
#include "downloader/downloader.h"
#include "downloader/outcome_messages.h"
#include "system/system.h"

namespace vela {

namespace {

constexpr int kStatusPartialContent = 206;
constexpr int kStatusRangeNotSatisfiable = 416;

void sendBlockRequest(HttpComponent& http, const std::string& url, const std::string& referer,
                      std::int64_t start, int blockSize) {
  http.open("GET", url, true);
  http.setRequestHeader("Referer", referer);
  http.setRequestHeader("Accept", "*/*");
  http.setRequestHeader("User-Agent", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)");
  http.setRequestHeader("Range",
                        "bytes=" + std::to_string(start) + "-" + std::to_string(start + blockSize - 1));
  http.setRequestHeader("Content-Type", "application/octet-stream");
  http.setRequestHeader("Pragma", "no-cache");
  http.setRequestHeader("Cache-Control", "no-cache");
  http.send();
}

// Kilobytes of 1024 bytes per second for one block, from the block size; 0 when no millisecond
// elapsed.
int speedKBps(int blockSize, std::int64_t elapsedMs) {
  if (elapsedMs <= 0) return 0;
  return static_cast<int>(blockSize / 1.024 / static_cast<double>(elapsedMs));
}

}  // namespace

bool Downloader::endTransfer(sys::AppendFile& file) {
  file.close();
  // Taken before the report: a download() refused from inside the status callback replaces
  // message_, and must not change what this transfer returns.
  const bool finished = message_ == messages::kFinished;
  reportStatus();
  resetTransfer();
  return finished;
}

bool Downloader::download() {
  if (!initialized_) {
    message_ = messages::kNotInitialized;
    reportStatus();
    return false;
  }
  if (busy_) {
    message_ = messages::kBusy;
    reportStatus();
    return false;
  }
  sys::AppendFile file;
  if (!file.open(localPath_)) {
    message_ = messages::kCannotOpenLocalFile;
    reportStatus();
    return false;
  }

  std::int64_t start = file.size();
  bytesDone_ = start;
  busy_ = true;
  message_.clear();
  abortRequested_ = false;
  totalLength_ = 0;

  transferRunning_ = true;
  HttpComponent* http = request_.get();
  bool result = false;
  for (;;) {
    sendBlockRequest(*http, url_, referer_, start, blockSize_);
    const std::int64_t requestTime = clock_();

    bool answered = false;
    for (;;) {
      if (http->readyState() == 4) {
        answered = true;
        break;
      }
      if (clock_() - requestTime > timeoutMs_) {
        http->abort();
        message_ = messages::kTimedOut;
        break;
      }
      // Also ends a transfer whose Downloader was uninitialised meanwhile.
      if (abortRequested_ || request_.get() != http) {
        message_ = messages::kUserAborted;
        break;
      }
      http->waitForResponse(1000);
    }
    if (!answered) break;

    const int status = http->status();
    if (status >= 300 && status != kStatusRangeNotSatisfiable) {
      message_ = http->statusText();
      break;
    }
    if (status != kStatusPartialContent && status != kStatusRangeNotSatisfiable) {
      message_ = messages::kNoResumeSupport;
      break;
    }

    const std::string rangeValue = http->getResponseHeader("Content-Range");
    ContentRange range;
    const bool rangeRead = parseContentRange(rangeValue, range);
    if (status == kStatusPartialContent) {
      if (rangeValue.empty()) {
        // Bytes of unknown place in the file are never written.
        message_ = messages::kLengthUnknown;
      } else {
        // Nothing of an answer is written unless it is exactly the next part of the same file.
        const std::string body = http->responseBody();
        const bool rightPlace = rangeRead && range.hasRange && range.hasTotal && range.first == start &&
                                range.last >= range.first && range.last < range.total &&
                                (totalLength_ == 0 || range.total == totalLength_) &&
                                static_cast<std::int64_t>(body.size()) == range.last - range.first + 1;
        if (!rightPlace) {
          message_ = messages::kWrongRange;
          break;
        }
        if (!file.append(body)) {
          message_ = messages::kWriteFailed;
          break;
        }
        totalLength_ = range.total;
        bytesDone_ += range.last - range.first + 1;
        if (bytesDone_ > totalLength_) bytesDone_ = totalLength_;
        start = range.last + 1;
      }
    } else {
      // 416: the range starts at or past the end of the remote file. Complete only when the
      // local file holds exactly the remote file's length.
      // A total other than the one this transfer's earlier answers gave is another file.
      if (!rangeRead || !range.hasTotal || (totalLength_ != 0 && range.total != totalLength_)) {
        message_ = messages::kWrongRange;
        break;
      }
      if (start > range.total) {
        message_ = messages::kLocalFileTooLong;
        break;
      }
      if (start < range.total) {
        message_ = messages::kWrongRange;
        break;
      }
      totalLength_ = range.total;
      bytesDone_ = range.total;
    }

    if (onProgress_) {
      ProgressCallback onProgress = onProgress_;
      onProgress(localPath_, totalLength_, speedKBps(blockSize_, clock_() - requestTime), percent());
    }

    if (request_.get() != http) break;
    if (rangeValue.empty()) break;
    if (bytesDone_ == totalLength_ || status == kStatusRangeNotSatisfiable) {
      message_ = messages::kFinished;
      break;
    }
    if (abortRequested_) break;
  }
  result = endTransfer(file);
  transferRunning_ = false;
  retiredRequest_.reset();
  return result;
}

}  // namespace vela
