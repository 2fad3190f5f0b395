// How much of an answer's body an HTTP component keeps, so that its memory stays bounded whatever
// a server sends: one byte past the length that the request's "Range: bytes=a-b" asks for (so a
// too long answer still shows as too long) or, when more, past what a 206 answer's Content-Range
// covers, up to a fixed bound; nothing of an answer other than 206 to a ranged request; a fixed
// cap without a range. The component stops reading an answer at the limit and counts it as
// complete with what it kept.
#pragma once

#include <cstdint>
#include <string_view>

namespace vela {

class BodyLimit {
 public:
  // The most body kept of an answer to a request without a byte range: far more than any such
  // answer a component is used for, and still a bounded amount of memory.
  static constexpr std::int64_t kUnranged = 8 * 1024 * 1024;
  // The most body kept of a 206 answer whose Content-Range covers more than was asked: such an
  // answer is sound (the Downloader takes it whole), but its memory stays bounded.
  static constexpr std::int64_t kLongestRanged = 64 * 1024 * 1024;

  // A new request: nothing asked yet.
  void newRequest();
  // One header of the request; only "Range" counts.
  void requestHeader(std::string_view name, std::string_view value);
  // The status of the answer now arriving (again for each answer of a redirect or a proxy).
  void answerStatus(long status);
  // One header of that answer; only "Content-Range" counts.
  void answerHeader(std::string_view name, std::string_view value);
  // The most body bytes to keep of the answer now arriving.
  std::int64_t bytes() const;

 private:
  bool rangeAsked_ = false;
  std::int64_t asked_ = kUnranged;  // the asked length and one byte more
  long status_ = 0;
  std::int64_t covered_ = 0;  // the byte count the answer's Content-Range covers (0: none)
};

}  // namespace vela
