#include "tests/support/transfer_faults.h"

#include "tests/support/gbk.h"
#include "tests/support/pattern_bytes.h"

namespace vela::test {

const std::string& transferFaultContent() {
  static const std::string content = patternBytes(9 * 20480 + 5000);
  return content;
}

const std::vector<TransferFault>& transferFaults() {
  const std::string rangeError = gbk("服务器返回的数据范围错误");
  const std::string noRanges = gbk("服务器不支持断点续传！");
  const std::string timedOut = gbk("数据下载超时，建议重试。");
  static const std::vector<TransferFault> cases = {
      // One request at a time.
      {"/whole", 1, 20, 1, 0, noRanges, 0, 1, nullptr},
      {"/missing", 1, 20, 1, 0, "Not Found", 0, 1, nullptr},
      {"/no-content-range", 1, 20, 1, 0, gbk("文件长度未知！"), 0, 1, nullptr},
      // A connection cut in the body is a request without an answer: no status at all.
      {"/drop", 1, 20, 1, 0, noRanges, 20480, 2,
       "MSXML passes on a body cut by a closed connection as a whole answer (a range error then)"},
      {"/wrong-range", 1, 20, 1, 0, rangeError, 20480, 2, nullptr},
      {"/long-body", 1, 20, 1, 0, rangeError, 20480, 2, nullptr},
      {"/short-body", 1, 20, 1, 0, rangeError, 20480, 2, nullptr},
      {"/same-range", 1, 20, 1, 0, rangeError, 20480, 2, nullptr},
      {"/etag-changes", 1, 20, 1, 0, rangeError, 20480, 2, nullptr},
      {"/gzip", 1, 20, 1, 0, rangeError, 20480, 2,
       "wine's MSXML never completes an answer whose gzip body does not decode"},
      {"/huge-body", 1, 20, 1, 0, rangeError, 20480, 2,
       "MSXML holds every answer whole: 64 MiB take minutes under wine"},
      {"/silent", 1, 1, 20, 0, timedOut, 0, 1, nullptr},
      // Four in flight: the first failing block ends the transfer as one request at a time would,
      // and the answers behind it are dropped unwritten.
      // The 503 of the third block comes after the blocks behind it have been answered.
      {"/fail-third", 4, 20, 1, 0, "Service Unavailable", 2 * 20480, 0, nullptr},
      {"/whole-second", 4, 20, 1, 0, noRanges, 20480, 0, nullptr},
      {"/silent-third", 4, 1, 20, 0, timedOut, 2 * 1024, 0, nullptr},
      // A cancel while four requests wait for answers that never come: had it not stopped them,
      // the transfer would end with the time-out after ten seconds.
      {"/silent-later", 4, 1, 1, 500, gbk("用户中止了下载"), 1024, 5, nullptr},
  };
  return cases;
}

std::string caseName(const TransferFault& fault) {
  return std::string(fault.path) + " with " + std::to_string(fault.inFlight) + " in flight";
}

}  // namespace vela::test
