// bench_gate: the cost of starting vela-updater when no update is wanted (the flag in vela.ini is
// not "1"), against /bin/true, as a client pays it at every launch. Each run is a fork and exec
// of the program, waited for; the figures are the median and mean of many runs, alternating the
// two programs so that both see the same machine.
//
//   bench_gate [runs]   (default 300)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

extern char** environ;

namespace {

double runOnceMs(const std::string& program) {
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s did not exit with 0\n", program.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Figures {
  double median;
  double mean;
};

Figures figures(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], std::accumulate(times.begin(), times.end(), 0.0) / times.size()};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  namespace fs = std::filesystem;

  // A program directory of its own: the updater and a vela.ini whose flag ("更新") is "0".
  char pattern[] = "/tmp/vela-bench-gate.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir(pattern);
  fs::copy_file(VELA_UPDATER_PATH, dir / "vela-updater");
  std::ofstream(dir / "vela.ini", std::ios::binary)
      << "[vela]\r\n\xB8\xFC\xD0\xC2=0\r\nVELA\xB0\xE6\xB1\xBE=1.0.0.1\r\n";
  const std::string updater = (dir / "vela-updater").string();

  // Warm the page cache and the dynamic loader's caches first.
  for (int i = 0; i < 10; ++i) {
    runOnceMs(updater);
    runOnceMs("/bin/true");
  }
  std::vector<double> updaterTimes, trueTimes;
  for (int i = 0; i < runs; ++i) {
    updaterTimes.push_back(runOnceMs(updater));
    trueTimes.push_back(runOnceMs("/bin/true"));
  }
  fs::remove_all(dir);

  const Figures u = figures(updaterTimes);
  const Figures t = figures(trueTimes);
  std::printf("closed gate, %d runs each (fork + exec + wait)\n", runs);
  std::printf("  vela-updater  median %.3f ms  mean %.3f ms\n", u.median, u.mean);
  std::printf("  /bin/true     median %.3f ms  mean %.3f ms\n", t.median, t.mean);
  std::printf("  ratio (median) %.2f x, extra %.3f ms per start\n", u.median / t.median, u.median - t.median);
  return 0;
}
