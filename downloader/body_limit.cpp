/*
 * Derives the body limit of the answer now arriving from one request's Range header and that
 * answer's status and Content-Range. A component calls newRequest, then requestHeader for each
 * header, then answerStatus and answerHeader for each answer, and reads bytes() while receiving.
 */
#include "downloader/body_limit.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "downloader/content_range.h"
#include "system/text_bytes.h"

namespace vela {

namespace {

constexpr long kStatusPartialContent = 206;

// The byte count that a Range value "bytes=a-b" asks for; 0 for any other form.
std::int64_t rangeLength(std::string_view value) {
  value = trimmed(value);
  // The prefix is matched case-sensitively; "bytes=100-" and "bytes=-500" also give 0, as
  // from_chars then finds no number.
  if (value.substr(0, 6) != "bytes=") return 0;
  value.remove_prefix(6);
  const char* end = value.data() + value.size();
  std::int64_t first = -1;
  std::int64_t last = -1;
  const auto [dash, firstError] = std::from_chars(value.data(), end, first);
  if (firstError != std::errc() || first < 0 || dash == end || *dash != '-') return 0;
  const auto [rest, lastError] = std::from_chars(dash + 1, end, last);
  if (lastError != std::errc() || rest != end || last < first) return 0;
  // Room for the one byte more that the limit adds.
  if (last - first >= std::numeric_limits<std::int64_t>::max() - 2) return 0;
  // "bytes=0-20479" gives 20480.
  return last - first + 1;
}

}  // namespace

void BodyLimit::newRequest() {
  *this = BodyLimit{};
}

void BodyLimit::requestHeader(std::string_view name, std::string_view value) {
  if (value.empty() || !equalsIgnoringAsciiCase(name, "Range")) return;
  rangeAsked_ = true;
  const std::int64_t asked = rangeLength(value);
  // A Range in any other form still marks the request as ranged but keeps the unranged cap:
  // "bytes=0-20479" makes asked_ 20481, "bytes=5-" leaves kUnranged.
  asked_ = asked > 0 ? asked + 1 : kUnranged;
}

void BodyLimit::answerStatus(long status) {
  status_ = status;
  // Cleared for every answer, so a Content-Range of an earlier answer in a redirect chain never
  // counts for the next one.
  covered_ = 0;
}

void BodyLimit::answerHeader(std::string_view name, std::string_view value) {
  ContentRange range;
  if (equalsIgnoringAsciiCase(name, "Content-Range") && parseContentRange(value, range) && range.hasRange &&
      range.last >= range.first) {
    // The minimum is taken before adding one so a huge range cannot overflow: "bytes
    // 0-20479/50000" gives 20480.
    covered_ = std::min(range.last - range.first, kLongestRanged) + 1;
  }
}

std::int64_t BodyLimit::bytes() const {
  // A ranged request answered with anything but 206 keeps nothing: for a 200 answer to
  // "bytes=0-20479" the limit is 0.
  std::int64_t limit = rangeAsked_ && status_ != kStatusPartialContent ? 0 : asked_;
  if (status_ == kStatusPartialContent && covered_ > 0)
    limit = std::max(limit, std::min(covered_, kLongestRanged) + 1);
  return limit;
}

}  // namespace vela
