// The updater's flow on test doubles: a recording window, a scripted HTTP component behind the
// real Downloader (serving the files of `served` as a ranged server does, 404 for any other
// URL), a manifest fetch that returns `manifest`, and a program directory with a Chinese name
// in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "app/updater.h"
#include "downloader/downloader.h"
#include "tests/support/fake_http_component.h"
#include "tests/support/fake_window.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace vela::test {

inline constexpr const char* kManifestUrl = "http://update.example/soft/update.txt";

class Flow {
 public:
  using Fetch = ManifestFetch;

  // `publicKey`: the key built into the updater (base64; empty: manifests are not checked).
  explicit Flow(std::string publicKey = {}) : publicKey_(std::move(publicKey)) {
    std::filesystem::create_directory(utf8Path(nativeDir_));
    http.respond = [this](const FakeRequest& request) {
      const auto it = served.find(request.url);
      if (it == served.end()) {
        FakeAnswer missing;
        missing.status = 404;
        missing.statusText = "Not Found";
        missing.body = "<html>404</html>";
        return missing;
      }
      return rangedAnswer(it->second, request);
    };
  }

  // Native path of a file in the program directory; `name` is UTF-8 with "/" separators.
  std::filesystem::path native(const std::string& name) const { return utf8Path(nativeDir_ + "/" + name); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(native(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string read(const std::string& name) const {
    std::ifstream in(native(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(native(name)); }
  // Every file under the program directory, UTF-8, relative, "/" separated; the lock file
  // vela-update.lock, which every start past the gate leaves, is not listed.
  std::set<std::string> files() const {
    std::set<std::string> result;
    for (const auto& item : std::filesystem::recursive_directory_iterator(utf8Path(nativeDir_))) {
      if (!item.is_regular_file()) continue;
      const std::u8string name =
          std::filesystem::relative(item.path(), utf8Path(nativeDir_)).generic_u8string();
      result.insert(std::string(name.begin(), name.end()));
    }
    result.erase("vela-update.lock");
    return result;
  }
  // How many requests went to `url`.
  int requestsTo(const std::string& url) const {
    int n = 0;
    for (const FakeRequest& request : http.requests) n += request.url == url ? 1 : 0;
    return n;
  }

  TempDir temp;

 private:
  std::string nativeDir_ = temp.path() + "/程序目录";
  std::string publicKey_;

 public:
  // The program directory as the flow gets it: GBK text.
  std::string programDir = gbk(nativeDir_);
  FakeWindow window;
  FakeHttp http;
  Downloader downloader{http.factory(), http.clock()};
  std::map<std::string, std::string> served;
  std::string manifest;
  int fetches = 0;
  std::string fetchedUrl;
  Updater updater{window,
                  downloader,
                  [this](const std::string& url) {
                    ++fetches;
                    fetchedUrl = url;
                    return manifest;
                  },
                  kManifestUrl,
                  programDir,
                  publicKey_,
                  http.clock()};
};

// The window saw exactly a rejected manifest: the box "服务器连接失败!" titled "升级失败", then the
// end of the program.
inline void expectServerFailureBox(const FakeWindow& window) {
  ASSERT_EQ(window.calls.size(), 2u);
  EXPECT_EQ(window.calls[0].op, FakeWindow::Op::MessageBox);
  EXPECT_EQ(window.calls[0].text, gbk("服务器连接失败!"));
  EXPECT_EQ(window.calls[0].title, gbk("升级失败"));
  EXPECT_EQ(window.calls[1].op, FakeWindow::Op::Quit);
}

}  // namespace vela::test
