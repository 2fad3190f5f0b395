// The update check, the release information and the one way the program ends.
#include "app/updater.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/commit.h"
#include "app/gbk_text.h"
#include "app/ini_file.h"
#include "app/manifest.h"
#include "app/signed_manifest.h"
#include "app/texts.h"
#include "app/update_gate.h"
#include "system/system.h"

namespace vela {
namespace {

// The longest notes line the window shows, in bytes. Both toolkits lay out an unbroken line as a
// whole, at a cost that grows faster than its length (200 KB took GTK 42 s): a longer line is
// cut at a character boundary and ends in "…".
constexpr std::size_t kShownLineBytes = 4096;

// Appends `line` as the box shows it, followed by CR LF.
void appendShownLine(std::string& box, std::string_view line) {
  if (line.size() <= kShownLineBytes) {
    box.append(line);
  } else {
    std::size_t end = 0;
    while (end + gbkCharLength(line, end) <= kShownLineBytes) end += gbkCharLength(line, end);
    box.append(line.substr(0, end)).append(texts::kCutMark);
  }
  box.append("\r\n");
}

// The notes as the box shows them, made as one text from the notes seen in place: no copy per
// line. It is never longer than the notes and one CR LF, but for the cut mark of each cut line.
std::string notesBoxText(std::string_view notes) {
  std::string box;
  box.reserve(notes.size() + 2 + notes.size() / (kShownLineBytes + 1) * texts::kCutMark.size());
  forEachPiece(notes, texts::kNotesLineBreak, [&box](std::string_view line) { appendShownLine(box, line); });
  return box;
}

}  // namespace

Updater::Updater(UpdaterWindow& window, Downloader& downloader, ManifestFetch fetchManifest,
                 std::string manifestUrl, std::string programDirectory, std::string publicKey,
                 TickClock clock)
    : window_(window),
      downloader_(downloader),
      fetchManifest_(std::move(fetchManifest)),
      manifestUrl_(std::move(manifestUrl)),
      programDirectory_(std::move(programDirectory)),
      publicKey_(std::move(publicKey)),
      clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return sys::tickMs(); };
  window_.setEvents({
      .created = [this] { return CheckForUpdate(); },
      .controlsCreated = [this] { ShowReleaseInfo(); },
      .upgradeClicked = [this] { RunUpdate(); },
      .cancelled = [this] { CancelAndExit(); },
  });
}

bool Updater::CheckForUpdate() {
  if (ended_) return false;
  iniPath_ = iniPathIn(programDirectory_);
  // A commit cut off by a crash is finished (or rolled back) before anything reads vela.ini.
  recoverCommit(programDirectory_);
  // The gate: only the exact value "1" offers an update. Nothing else happens otherwise: no
  // network access, no file written, no window shown.
  if (!updateGateOpen(iniPath_)) {
    EndProgram();
    return false;
  }
  // One updater at a time per program directory: a second one, started while the first still
  // runs, ends as silently as a closed gate, before it fetches or writes anything. The lock is
  // held until the process ends.
  if (instanceLock_.emplace().tryLock(lockPathIn(programDirectory_)) == sys::LockResult::HeldElsewhere) {
    EndProgram();
    return false;
  }
  datPath_ = datPathIn(programDirectory_);

  const std::string manifestBytes = fetchManifest_ ? fetchManifest_(manifestUrl_) : std::string();
  // With a key built in, an unsigned, tampered or older manifest is rejected like one without
  // the marker. The previous vela.dat stays as it was.
  if (!manifestAccepted(manifestBytes) ||
      !manifestTrusted(manifestBytes, publicKey_,
                       readIniValue(iniPath_, texts::kSection, texts::kVersionKey))) {
    window_.showMessageBox(std::string(texts::kServerFailedText), std::string(texts::kFailedTitle));
    EndProgram();
    return false;
  }
  // The whole body, zero bytes included, replaced as one step so that a write that dies halfway
  // leaves the previous copy whole. The window and the update run read vela.dat, so a copy that
  // cannot be written (a read-only vela.dat, a full disk) ends here: going on would offer and
  // install the previous copy's release, which was never checked against this manifest or key.
  if (!sys::replaceFile(datPath_, manifestBytes)) {
    window_.showMessageBox(std::string(texts::kServerFailedText), std::string(texts::kFailedTitle));
    EndProgram();
    return false;
  }
  removeLeftovers(programDirectory_, parseManifest(manifestBytes).files);

  window_.centreOnScreen();
  window_.setIcon();
  return true;
}

void Updater::ShowReleaseInfo() {
  if (ended_) return;
  const std::string installed = readIniValue(iniPath_, texts::kSection, texts::kVersionKey);
  const std::string offered = readIniValue(datPath_, texts::kSection, texts::kVersionKey);
  std::string versionLine(texts::kVersionLinePrefix);
  versionLine += installed;
  versionLine += texts::kVersionLineNew;
  versionLine += offered;
  versionLine += texts::kVersionLineSuffix;
  window_.setLabelText(WindowLabel::Version, versionLine);

  // The notes go into the box at once; they are let go before the box takes its copy.
  const std::string box = notesBoxText(readIniValue(datPath_, texts::kSection, texts::kNotesKey));
  if (!box.empty()) window_.appendNotes(box);
}

void Updater::CancelAndExit() {
  downloader_.abort();
  EndProgram();
}

// Marks the end for the flow (the update run checks it after every download and before every
// write) and lets the front-end close the window and leave its event loop. Calling it again
// changes nothing.
void Updater::EndProgram() {
  if (ended_) return;
  ended_ = true;
  // The flow does nothing more in the directory; the next start (in tests, in this process) may.
  instanceLock_.reset();
  window_.quit();
}

}  // namespace vela
