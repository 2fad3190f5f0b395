// The end-to-end scenarios that both front-ends run (GTK on Xvfb, Win32 under wine64): one
// release, one list of scenarios and one runner; each suite supplies only how its front-end is
// started, looked at and clicked.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vela::test::e2e {

// One file of the release: its local name (GBK, "\" separated), its path on the server, its new
// bytes and the bytes the program directory holds before the update.
struct ReleaseFile {
  std::string name;
  std::string serverPath;
  std::string bytes;
  std::string oldBytes;
};

// The release the server publishes: three files, one over 1 MiB, one in a subdirectory, with
// Chinese notes.
struct Release {
  Release();
  std::string version = "3.0.0.1";
  // The notes as the manifest carries them ("\n" between lines), GBK.
  std::string notes;
  std::vector<ReleaseFile> files;
  // The manifest (GBK) listing every file at `baseUrl`; `replace` gives other URLs to some files
  // (local name -> URL).
  std::string manifest(const std::string& baseUrl,
                       const std::vector<std::pair<std::string, std::string>>& replace = {}) const;
};

// vela.ini as the client application keeps it: the flag, the version, keys of its own (GBK).
std::string iniWithFlag(const std::string& flag);
// The same after a successful update: flag "0", the release's version, every other byte kept.
std::string iniUpdated(const std::string& version);

// What the server does for a scenario.
enum class Server {
  Release,      // nginx serves the release
  MissingFile,  // nginx serves the release, but readme.txt's URL answers 404
  SlowBigFile,  // the big file comes in 20 KiB blocks, each answered after 150 ms (600 ms while a
                // second updater starts), so the transfer can be cut short or overlapped
  Recorder,     // a server that would answer with the manifest and records every request
  CutManifest,  // the manifest without Content-Length, its connection then reset
  Down,         // nothing listens on the manifest's port
};

// What the user does once the window is shown.
enum class Act {
  Upgrade,
  CancelDuringTransfer,
  CloseDuringTransfer,
  CloseWindow,
  // Upgrade, and start a second updater in the same program directory during the transfer.
  SecondUpdaterDuringTransfer,
};

struct Scenario {
  const char* name;
  // vela.ini's flag; nothing: no vela.ini at all.
  std::optional<std::string> flag;
  Server server;
  Act act;
  // The box the program ends with (UTF-8 title and text); empty title: none.
  std::string boxTitle;
  std::string boxText;
  // Whether the window "软件升级" is shown.
  bool windowShown;
  // Notes of one unbroken line of a megabyte instead of the release's own.
  bool megabyteOfNotes = false;
  // The program directory's "plugins" is a symbolic link to a directory outside it.
  bool pluginsLinkedOutside = false;
};

const std::vector<Scenario>& scenarios();
// For INSTANTIATE_TEST_SUITE_P's name generator, and gtest's printing of the parameter.
std::string scenarioName(const Scenario& scenario);
void PrintTo(const Scenario& scenario, std::ostream* out);

// A front-end under test: the updater copied into `programDirectory` (native path), run, looked
// at and driven.
class Frontend {
 public:
  virtual ~Frontend() = default;
  virtual std::string programDirectory() const = 0;
  // The port the updater's built-in manifest address names.
  virtual int port() const = 0;
  virtual bool launch() = 0;
  // Waits for the window "软件升级" shown and filled; false when it did not come in `timeoutMs`.
  virtual bool waitForWindow(int timeoutMs) = 0;
  virtual bool clickUpgrade() = 0;
  virtual bool clickCancel() = 0;
  virtual bool closeWindow() = 0;
  // Waits for a message box; its title and, where the front-end can read it, its text (GBK).
  virtual std::optional<std::pair<std::string, std::optional<std::string>>> waitForBox(int timeoutMs) = 0;
  virtual bool closeBox() = 0;
  // The update log in the window while the box is open (GBK).
  virtual std::string log() = 0;
  // The exit code once the updater ended within `timeoutMs`.
  virtual std::optional<int> waitForExit(int timeoutMs) = 0;
  // A second updater, started in the same program directory while the first one runs.
  virtual bool launchSecond() = 0;
  // Whether the second updater shows a window or a box of its own now.
  virtual bool secondWindowShown() = 0;
  // The second updater's exit code once it ended within `timeoutMs`.
  virtual std::optional<int> waitForSecondExit(int timeoutMs) = 0;
  // Saves a screenshot under the artifacts, named after the scenario.
  virtual void shot(const std::string& name) = 0;
};

// Runs `scenario` on `frontend`: lays out the program directory and the server, runs the
// updater, acts, and checks the box, the exit code and every file the scenario touches.
void run(const Scenario& scenario, Frontend& frontend);

}  // namespace vela::test::e2e
