// The progress display: each report of the Downloader becomes the bar's position and the texts
// of the percent, speed and size labels. It keeps no state of its own.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "app/texts.h"
#include "app/updater.h"

namespace vela {
namespace {

// The signed decimal form of `value`, as "%d" (and, for the 64-bit length, "%lld") write it.
std::string decimal(std::int64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
  return buffer;
}

}  // namespace

void Updater::ShowTransferProgress(const std::string& /*localPath*/, std::int64_t totalLength, int speedKBps,
                                   int percent) {
  if (ended_) return;
  window_.setProgressPosition(percent);
  window_.setLabelText(WindowLabel::Percent, decimal(percent) + "%");
  window_.setLabelText(WindowLabel::Speed, std::string(texts::kSpeedPrefix) + decimal(speedKBps) +
                                               std::string(texts::kSpeedUnit));
  window_.setLabelText(WindowLabel::Size, std::string(texts::kSizePrefix) + decimal(totalLength) +
                                              std::string(texts::kSizeUnit));
}

// The end-of-transfer report shows nothing: the update run reads the outcome from the
// Downloader once download() has returned.
void Updater::OnTransferStatus(const std::string& /*url*/, int /*statusCode*/, const std::string& /*message*/,
                               int /*percent*/) {}

}  // namespace vela
