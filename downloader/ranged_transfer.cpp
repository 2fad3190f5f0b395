// The ranged transfer: one GET per block of blockSize bytes, each answer checked against the
// range asked for before it is appended, continuing from the local file's length.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "downloader/content_range.h"
#include "downloader/downloader.h"
#include "downloader/outcome_messages.h"
#include "system/system.h"
#include "system/text_bytes.h"

namespace vela {

namespace {

constexpr int kStatusPartialContent = 206;
constexpr int kStatusRangeNotSatisfiable = 416;

// Kilobytes of 1024 bytes per second for one block, from the block size; 0 when no millisecond
// elapsed.
int speedKBps(int blockSize, std::int64_t elapsedMs) {
  if (elapsedMs <= 0) return 0;
  return static_cast<int>(blockSize / 1.024 / static_cast<double>(elapsedMs));
}

// What names the version of the remote file in an answer. A server that changes the file during
// the transfer changes these, while blocks of the same length still fit together.
struct FileVersion {
  std::string etag;
  std::string lastModified;
  bool operator==(const FileVersion&) const = default;
};

FileVersion fileVersionOf(HttpComponent& http) {
  return {http.getResponseHeader("ETag"), http.getResponseHeader("Last-Modified")};
}

// The body is the file's bytes as they are: no request of ours asks for an encoding.
bool plainBody(HttpComponent& http) {
  const std::string encoding = http.getResponseHeader("Content-Encoding");
  return encoding.empty() || equalsIgnoringAsciiCase(encoding, "identity");
}

}  // namespace

struct Downloader::BlockRequest {
  HttpComponent* http;
  std::int64_t offset;
  std::int64_t requestTime;
};

std::vector<HttpComponent*> Downloader::transferComponents() {
  while (static_cast<int>(moreRequests_.size()) + 1 < blocksInFlight_) {
    std::unique_ptr<HttpComponent> component = createComponent_();
    if (!component) break;
    moreRequests_.push_back(std::move(component));
  }
  std::vector<HttpComponent*> components{request_.get()};
  for (const auto& more : moreRequests_) {
    if (static_cast<int>(components.size()) == blocksInFlight_) break;
    components.push_back(more.get());
  }
  return components;
}

void Downloader::sendBlockRequest(BlockRequest& block) {
  HttpComponent& http = *block.http;
  http.open("GET", url_, true);
  http.setRequestHeader("Referer", referer_);
  http.setRequestHeader("Accept", "*/*");
  http.setRequestHeader("User-Agent", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)");
  http.setRequestHeader(
      "Range", "bytes=" + std::to_string(block.offset) + "-" + std::to_string(block.offset + blockSize_ - 1));
  http.setRequestHeader("Content-Type", "application/octet-stream");
  http.setRequestHeader("Pragma", "no-cache");
  http.setRequestHeader("Cache-Control", "no-cache");
  http.send();
  block.requestTime = clock_();
}

bool Downloader::awaitAnswer(const BlockRequest& block) {
  HttpComponent& http = *block.http;
  for (;;) {
    if (http.readyState() == 4) return true;
    if (clock_() - block.requestTime > timeoutMs_) {
      http.abort();
      message_ = messages::kTimedOut;
      return false;
    }
    if (abortRequested_) {
      message_ = messages::kUserAborted;
      return false;
    }
    http.waitForResponse(1000);
  }
}

bool Downloader::endTransfer(sys::AppendFile& file) {
  file.close();
  // Taken before the report: a download() refused from inside the status callback replaces
  // message_, and must not change what this transfer returns.
  const bool finished = message_ == messages::kFinished;
  reportStatus();
  resetTransfer();
  return finished;
}

// Blocks are asked for in order of their offsets, the first alone (its answer gives the total
// length), then up to blocksInFlight_ at once. Only the oldest request's answer is taken: it is
// checked and appended exactly as with one request at a time, so the first block that fails ends
// the transfer as it would have then, and the answers behind it are dropped unwritten.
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

  std::vector<HttpComponent*> idle = transferComponents();
  std::reverse(idle.begin(), idle.end());
  std::deque<BlockRequest> inFlight;
  // Requests not taken any more: their answers are of no use. Those an abort has already
  // cancelled are left alone.
  auto dropInFlight = [&] {
    for (BlockRequest& block : inFlight) {
      if (!abortRequested_) block.http->abort();
      idle.push_back(block.http);
    }
    inFlight.clear();
  };
  auto fillWindow = [&] {
    std::int64_t next = inFlight.empty() ? start : inFlight.back().offset + blockSize_;
    while (!idle.empty() && (inFlight.empty() || next < totalLength_)) {
      inFlight.push_back({idle.back(), next, 0});
      idle.pop_back();
      sendBlockRequest(inFlight.back());
      next += blockSize_;
    }
  };

  std::optional<FileVersion> firstVersion;
  std::int64_t previousBlockEnd = 0;
  inFlight.push_back({idle.back(), start, 0});
  idle.pop_back();
  sendBlockRequest(inFlight.back());
  for (;;) {
    const BlockRequest block = inFlight.front();
    const bool answered = awaitAnswer(block);
    inFlight.pop_front();
    idle.push_back(block.http);
    answered_ = block.http;
    if (!answered) break;
    HttpComponent& http = *block.http;

    const int status = http.status();
    if (status >= 300 && status != kStatusRangeNotSatisfiable) {
      message_ = http.statusText();
      break;
    }
    if (status != kStatusPartialContent && status != kStatusRangeNotSatisfiable) {
      message_ = messages::kNoResumeSupport;
      break;
    }

    const std::string rangeValue = http.getResponseHeader("Content-Range");
    ContentRange range;
    const bool rangeRead = parseContentRange(rangeValue, range);
    if (status == kStatusPartialContent) {
      if (rangeValue.empty()) {
        // Bytes of unknown place in the file are never written.
        message_ = messages::kLengthUnknown;
      } else {
        // Nothing of an answer is written unless it is exactly the next part of the same file.
        const std::string body = http.responseBody();
        const FileVersion version = fileVersionOf(http);
        if (!firstVersion) firstVersion = version;
        const bool rightPlace = rangeRead && range.hasRange && range.hasTotal && range.first == start &&
                                range.last >= range.first && range.last < range.total &&
                                (totalLength_ == 0 || range.total == totalLength_) &&
                                static_cast<std::int64_t>(body.size()) == range.last - range.first + 1 &&
                                version == *firstVersion && plainBody(http);
        if (!rightPlace) {
          message_ = messages::kWrongRange;
          break;
        }
        if (!file.append(body)) {
          message_ = messages::kWriteFailed;
          break;
        }
        if (onAppend_) onAppend_(range.first, body);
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

    // The block's time runs from its request, or from the end of the block before it when that
    // came later: with requests in flight, it had to wait behind that block.
    const std::int64_t now = clock_();
    const std::int64_t elapsed = now - std::max(block.requestTime, previousBlockEnd);
    previousBlockEnd = now;
    if (onProgress_) {
      ProgressCallback onProgress = onProgress_;
      onProgress(localPath_, totalLength_, speedKBps(blockSize_, elapsed), percent());
    }

    if (rangeValue.empty()) break;
    if (bytesDone_ == totalLength_ || status == kStatusRangeNotSatisfiable) {
      message_ = messages::kFinished;
      break;
    }
    if (abortRequested_) break;
    // The requests behind were asked from where this block was to end; an answer that covered
    // more than asked leaves them asking for the wrong place.
    if (!inFlight.empty() && inFlight.front().offset != start) dropInFlight();
    fillWindow();
  }
  dropInFlight();
  const bool result = endTransfer(file);
  transferRunning_ = false;
  return result;
}

}  // namespace vela
