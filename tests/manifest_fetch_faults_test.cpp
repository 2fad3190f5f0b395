// The manifest fetch of a front-end against the scripted fault server, one table for both:
// libcurl's (manifest-fetch-probe) and WinINet's (vela-fetch-probe.exe under wine, when built
// with VELA_WINE). Only a body that ended as HTTP says it ends is the result; a body cut by a
// reset or a close before its announced end, a stall, a trickle past the deadline or a body
// past the size bound count as nothing fetched. The fetch runs in a process of its own, so that
// its peak memory is its alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/manifest_fetch.h"
#include "tests/support/gbk.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

// Under AddressSanitizer freed memory waits in quarantine and every byte has a shadow: the probe's
// peak no longer tells the fetch's own use, which the ordinary build checks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakIsTheProgramsOwn = false;
#else
constexpr bool kPeakIsTheProgramsOwn = true;
#endif

using vela::test::ScriptedServer;
using Ending = ScriptedServer::Ending;

constexpr long kStallMs = 1000;
constexpr long kDeadlineMs = 3000;
// A probe still running after this has hung: it is killed and the case fails.
constexpr auto kHung = std::chrono::seconds(30);

struct ProbeRun {
  bool ended = false;  // the probe wrote its result and exited with 0
  std::string result;
  long peakKiB = -1;  // as the probe measured it
};

// Runs the probe on `url` with `deadlineMs`; its result and peak resident memory.
ProbeRun runProbe(const std::string& url, long deadlineMs, const vela::test::TempDir& dir) {
  const std::string resultFile = dir.file("result");
#ifdef VELA_WINE
  const std::string windowsResult = "Z:" + resultFile;
  std::vector<std::string> args = {
      VELA_WINE, VELA_FETCH_PROBE, url, std::to_string(kStallMs), std::to_string(deadlineMs), windowsResult};
#else
  std::vector<std::string> args = {VELA_FETCH_PROBE, url, std::to_string(kStallMs),
                                   std::to_string(deadlineMs), resultFile};
#endif
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
#ifdef VELA_WINE
    setenv("WINEPREFIX", VELA_WINEPREFIX, 1);
    setenv("WINEARCH", "win64", 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
#endif
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  ProbeRun run;
  if (child < 0) {
    close(out[0]);
    return run;
  }
  // The probe's output is one short line, written as it ends: it fits the pipe.
  const auto giveUp = std::chrono::steady_clock::now() + kHung;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      close(out[0]);
      ADD_FAILURE() << "the fetch did not end within " << kHung.count() << " s";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string output;
  char buffer[256];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  const std::size_t peak = output.rfind("peak ");
  if (peak != std::string::npos) run.peakKiB = std::atol(output.c_str() + peak + 5);
  run.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0 && peak != std::string::npos;
  if (run.ended) run.result = dir.read("result");
  return run;
}

const std::string kManifest =
    vela::test::gbk("[vela]\r\nVELA版本=3.0.0.1\r\n更新内容=说明\r\n更新文件=a.dll|-|http://h/a.dll\r\n");

std::string chunk(const std::string& bytes) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

const std::string kCloseDelimited = "HTTP/1.0 200 OK\r\n\r\n";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
std::string withLength(std::size_t length) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

constexpr std::size_t kPiece = 64 * 1024;

// `bytes`, then the connection ends as `how` says.
ScriptedServer::Answer sent(const std::string& bytes, Ending how = Ending::Close) {
  return {bytes, {}, 0, 0, how};
}

// `bytes`, then `piece` `pieces` times, one each `everyMs`, then a clean close.
ScriptedServer::Answer streamed(const std::string& bytes, const std::string& piece, int pieces,
                                int everyMs = 0) {
  return {bytes, piece, pieces, everyMs, Ending::Close};
}

// `head`, then a body of `length` bytes: the manifest followed by "x" up to that length, sent in
// pieces of 64 KiB.
ScriptedServer::Answer padded(const std::string& head, std::size_t length) {
  const std::size_t fill = length - kManifest.size();
  return streamed(head + kManifest + std::string(fill % kPiece, 'x'), std::string(kPiece, 'x'),
                  static_cast<int>(fill / kPiece));
}

#ifdef VELA_WINE
#define VELA_FAULTS_SUITE WinInetManifestFetch
// WinINet decodes a chunked body and reads a close before its last chunk as its end: no chunked
// body can be told whole there, so none is taken.
const std::string kWholeChunkedResult;
#else
#define VELA_FAULTS_SUITE CurlManifestFetch
const std::string kWholeChunkedResult = kManifest;
#endif

TEST(VELA_FAULTS_SUITE, OnlyABodyThatEndedAsHttpSaysIsTheResult) {
  const std::size_t bound = vela::kManifestMaxBytes;
  const std::string atTheBound = kManifest + std::string(bound - kManifest.size(), 'x');
  struct Case {
    const char* what;
    ScriptedServer::Answer answer;
    const std::string& result;
    long peakMiB = 0;  // the most the probe may take, when it matters
    long deadlineMs = kDeadlineMs;
  };
  const std::string nothing;
  const Case cases[] = {
      {"Content-Length reached", sent(withLength(kManifest.size()) + kManifest), kManifest},
      {"Content-Length reached, then a reset", sent(withLength(kManifest.size()) + kManifest, Ending::Reset),
       kManifest},
      {"no length, clean close", sent(kCloseDelimited + kManifest), kManifest},
      {"last chunk read", sent(kChunked + chunk(kManifest) + "0\r\n\r\n"), kWholeChunkedResult},
      // Read at its own pace (wine takes several seconds for it).
      {"no length, exactly the size bound", padded(kCloseDelimited, bound), atTheBound, 0, 60000},
      {"no length, one byte past the size bound", padded(kCloseDelimited, bound + 1), nothing, 100},
      {"Content-Length one byte past the size bound", padded(withLength(bound + 1), bound + 1), nothing, 100},
      {"no length, a stream far past the size bound",
       streamed(kCloseDelimited + kManifest, std::string(kPiece, 'x'), 4096), nothing, 100},
      {"chunked, a stream far past the size bound",
       streamed(kChunked + chunk(kManifest), chunk(std::string(kPiece, 'x')), 4096), nothing, 100},
      {"no length, reset", sent(kCloseDelimited + kManifest, Ending::Reset), nothing},
      {"chunked, reset before the last chunk", sent(kChunked + chunk(kManifest), Ending::Reset), nothing},
      {"chunked, clean close before the last chunk", sent(kChunked + chunk(kManifest)), nothing},
      {"Content-Length not reached, clean close", sent(withLength(kManifest.size() + 10) + kManifest),
       nothing},
      {"Content-Length not reached, reset",
       sent(withLength(kManifest.size() + 10) + kManifest, Ending::Reset), nothing},
      {"no length, stalls", sent(kCloseDelimited + kManifest, Ending::Hold), nothing},
      {"Content-Length not reached, stalls",
       sent(withLength(kManifest.size() + 10) + kManifest, Ending::Hold), nothing},
      // A byte every 400 ms never stalls; the whole body would end after 8 s, past the deadline.
      {"no length, a trickle past the deadline", streamed(kCloseDelimited + kManifest, "x", 20, 400),
       nothing},
      {"Content-Length, a trickle past the deadline",
       streamed(withLength(kManifest.size() + 20) + kManifest, "x", 20, 400), nothing},
      // Headers that never end, a byte every 400 ms: the deadline bounds the wait for them too.
      {"headers trickled without end", streamed("HTTP/1.0 200 OK\r\nX-Trickle: ", "a", -1, 400), nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.answer);
    ASSERT_NE(server.port(), 0);
    vela::test::TempDir dir;
    const ProbeRun run = runProbe(server.url("/soft/update.txt"), c.deadlineMs, dir);
    EXPECT_TRUE(run.ended);
    // Compared whole, shown by size: a failing case may hold 64 MiB.
    EXPECT_TRUE(run.result == c.result)
        << "result of " << run.result.size() << " bytes, expected " << c.result.size();
    if (c.peakMiB > 0 && kPeakIsTheProgramsOwn) {
      EXPECT_LT(run.peakKiB, c.peakMiB * 1024) << "peak resident memory in KiB";
    }
  }
}

}  // namespace
