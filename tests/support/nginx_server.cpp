/*
 * Runs a real nginx as a child process: start() writes a configuration into a fresh temporary
 * prefix directory, forks and execs nginx in the foreground, and waits until its port accepts
 * connections. The server serves the root directory over HTTP, or HTTPS once useTls() gave a
 * certificate, and when request logging is on writes one line per request that requestLog() reads
 * back. stop() asks nginx to quit, forces it after a wait, and deletes the prefix with its logs,
 * so the log must be read before stop(). A start on a picked port is tried up to five times, each
 * with a new port and prefix.
 */
#include "tests/support/nginx_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/loopback.h"

namespace vela::test {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string configuration(const std::string& rootDir, int port, const std::string& certificate,
                          const std::string& key, bool logRequests) {
  std::string conf;
  // Keeps nginx in the forked process, so pid_ and waitpid() refer to the server itself.
  conf += "daemon off;\n";
  conf += "worker_processes 1;\n";
  conf += "pid nginx.pid;\n";
  conf += "error_log error.log warn;\n";
  // As root the workers would run as nobody, who may not read a private temporary directory.
  if (geteuid() == 0) conf += "user root;\n";
  conf += "events { worker_connections 256; }\n";
  conf += "http {\n";
  if (logRequests) {
    // One line per request: request line, Range header ("-" when none), status.
    conf += "  log_format vela '$request|$http_range|$status';\n";
    conf += "  access_log access.log vela;\n";
  } else {
    conf += "  access_log off;\n";
  }
  // All temporary paths go under the prefix's tmp directory, which start() creates before nginx
  // runs.
  conf += "  client_body_temp_path tmp/body;\n  proxy_temp_path tmp/proxy;\n";
  conf += "  fastcgi_temp_path tmp/fastcgi;\n  uwsgi_temp_path tmp/uwsgi;\n  scgi_temp_path tmp/scgi;\n";
  conf += "  default_type application/octet-stream;\n";
  conf += "  sendfile on;\n";
  conf += "  keepalive_requests 100000;\n";
  conf += "  keepalive_timeout 120s;\n";
  conf += "  server {\n";
  conf += "    listen 127.0.0.1:" + std::to_string(port) + (certificate.empty() ? ";\n" : " ssl;\n");
  if (!certificate.empty()) {
    conf += "    ssl_certificate \"" + certificate + "\";\n";
    conf += "    ssl_certificate_key \"" + key + "\";\n";
  }
  conf += "    root \"" + rootDir + "\";\n";
  conf += "    location / { }\n";
  conf += "  }\n";
  conf += "}\n";
  return conf;
}

}  // namespace

// Made absolute because nginx resolves a relative root against its prefix; when that fails the
// path is kept as given.
NginxServer::NginxServer(std::string rootDir, int port) : rootDir_(std::move(rootDir)), port_(port) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(rootDir_, ignored);
  if (!absolute.empty()) rootDir_ = absolute.string();
}

NginxServer::~NginxServer() {
  stop();
}

void NginxServer::useTls(std::string certificateFile, std::string keyFile) {
  certificateFile_ = std::filesystem::absolute(certificateFile).string();
  keyFile_ = std::filesystem::absolute(keyFile).string();
}

std::string NginxServer::url(std::string_view path) const {
  return (certificateFile_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

std::vector<std::string> NginxServer::requestLog() const {
  std::vector<std::string> lines;
  // Empty before start() and after stop(), since stop() deletes the prefix.
  if (prefix_.empty()) return lines;
  std::ifstream log(prefix_ + "/access.log");
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

bool NginxServer::start() {
  if (running()) return true;
  error_.clear();
  const bool pickPort = port_ == 0;
  // A picked port may be taken by someone else before nginx binds it: try a few.
  for (int attempt = 0; attempt < (pickPort ? 5 : 1); ++attempt) {
    if (pickPort) port_ = freeLoopbackPort();
    if (port_ <= 0) {
      error_ = "no free port";
      return false;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vela-nginx-XXXXXX").string();
    // mkdtemp fills the XXXXXX in place, so pattern becomes the directory's name.
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create the nginx prefix directory";
      return false;
    }
    prefix_ = pattern;
    std::filesystem::create_directories(prefix_ + "/tmp");
    {
      std::ofstream conf(prefix_ + "/nginx.conf", std::ios::binary);
      conf << configuration(rootDir_, port_, certificateFile_, keyFile_, logRequests_);
    }

    std::string prefixArg = prefix_ + "/";
    pid_t pid = fork();
    if (pid < 0) {
      error_ = "fork failed";
      return false;
    }
    if (pid == 0) {
      // nginx must not outlive a test program that dies without stopping it.
      prctl(PR_SET_PDEATHSIG, SIGQUIT);
      // "-e error.log" sends even startup errors into the prefix, where the parent reads them when
      // nginx exits early.
      execl(kNginx, "nginx", "-p", prefixArg.c_str(), "-c", "nginx.conf", "-e", "error.log",
            static_cast<char*>(nullptr));
      // Reached only when exec fails; the parent then sees an early exit.
      _exit(127);
    }
    pid_ = pid;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // A child that already exited failed to start; its error log becomes the error text.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited = true;
        break;
      }
      // Each check waits 20 ms, so exit checks and connection probes alternate until the 10 s
      // deadline.
      if (waitForLoopbackPort(port_, 20)) return true;
    }
    if (exited) {
      // Already reaped, so stop() must not signal or wait for it again.
      pid_ = -1;
      error_ = "nginx exited: " + readWhole(prefix_ + "/error.log");
    } else {
      error_ = "nginx did not accept connections on port " + std::to_string(port_);
    }
    // Kills a child that never accepted and deletes this attempt's prefix before the next one.
    stop();
  }
  return false;
}

void NginxServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGQUIT);
    int status = 0;
    // A graceful stop waits for answers in progress; a server that hangs is stopped harder.
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      // SIGTERM, 200 ms, then SIGKILL and a blocking waitpid(), so the child is always reaped
      // here.
      kill(pid_, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  if (!prefix_.empty()) {
    std::error_code ignored;
    // Errors are ignored; a leftover directory does not fail the test.
    std::filesystem::remove_all(prefix_, ignored);
    prefix_.clear();
  }
}

}  // namespace vela::test
