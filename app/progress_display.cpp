// The progress display: the Downloader's reports become the bar's position and the texts of the
// percent, speed and size labels, paced so that the window is not redrawn for every block.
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
  pendingProgress_ = ProgressReport{totalLength, speedKBps, percent};
  const std::int64_t now = clock_();
  if (progressShownAt_ && now - *progressShownAt_ < kProgressIntervalMs) return;
  progressShownAt_ = now;
  ShowPendingProgress();
}

void Updater::ShowPendingProgress() {
  if (ended_ || !pendingProgress_) return;
  const ProgressReport report = *pendingProgress_;
  pendingProgress_.reset();
  window_.setProgressPosition(report.percent);
  window_.setLabelText(WindowLabel::Percent, decimal(report.percent) + "%");
  window_.setLabelText(WindowLabel::Speed, std::string(texts::kSpeedPrefix) + decimal(report.speedKBps) +
                                               std::string(texts::kSpeedUnit));
  window_.setLabelText(WindowLabel::Size, std::string(texts::kSizePrefix) + decimal(report.totalLength) +
                                              std::string(texts::kSizeUnit));
}

// The end of a transfer shows its last progress report if it was held back; the outcome itself
// the update run reads from the Downloader once download() has returned.
void Updater::OnTransferStatus(const std::string& /*url*/, int /*statusCode*/, const std::string& /*message*/,
                               int /*percent*/) {
  ShowPendingProgress();
  progressShownAt_.reset();
}

}  // namespace vela
