/*
 * Converts text between GBK and UTF-8, with code page 936 and the wide-character APIs on Windows
 * and with iconv elsewhere. gbkToUtf8 scans the bytes itself, copying ASCII through and handing
 * each two-byte candidate to one CharConverter, so bytes that don't convert become \xNN escapes
 * instead of a failure. utf8ToGbk converts the whole string in one call and returns false when any
 * character has no GBK form.
 */
#include "tools/text_convert.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace vela::tools {
namespace {

#ifdef _WIN32

constexpr unsigned kGbkCodePage = 936;

// One GBK character (one or two bytes) to UTF-8; false when it is not valid GBK.
class CharConverter {
 public:
  bool toUtf8(std::string_view bytes, std::string& out) {
    wchar_t wide[4];
    const int n = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                      static_cast<int>(bytes.size()), wide, 4);
    // MB_ERR_INVALID_CHARS makes an invalid pair fail here instead of becoming a replacement
    // character, so gbkToUtf8 falls back to escaping the lead byte.
    if (n <= 0) return false;
    char utf8[16];
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, sizeof utf8, nullptr, nullptr);
    if (m <= 0) return false;
    out.append(utf8, static_cast<std::size_t>(m));
    return true;
  }
};

bool convertUtf8ToGbk(std::string_view utf8, std::string& gbk) {
  gbk.clear();
  if (utf8.empty()) return true;
  // Called first with no buffer only to measure the UTF-16 length, then again to fill it.
  const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                             static_cast<int>(utf8.size()), nullptr, 0);
  if (wideLength <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                      wideLength);
  BOOL usedDefault = FALSE;
  // WC_NO_BEST_FIT_CHARS together with usedDefault turns any character GBK cannot hold into a
  // failure rather than a silent substitute.
  const int length = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr,
                                         0, nullptr, &usedDefault);
  if (length <= 0 || usedDefault) return false;
  gbk.assign(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, gbk.data(), length,
                      nullptr, &usedDefault);
  return !usedDefault;
}

#else

class CharConverter {
 public:
  CharConverter() : cd_(iconv_open("UTF-8", "GBK")) {}
  ~CharConverter() {
    if (valid()) iconv_close(cd_);
  }
  CharConverter(const CharConverter&) = delete;
  CharConverter& operator=(const CharConverter&) = delete;

  bool toUtf8(std::string_view bytes, std::string& out) {
    if (!valid()) return false;
    // Resets the conversion state so nothing left from an earlier pair affects this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char utf8[16];
    char* src = const_cast<char*>(bytes.data());
    std::size_t srcLeft = bytes.size();
    char* dst = utf8;
    std::size_t dstLeft = sizeof utf8;
    // Both bytes must be consumed, since the caller advances by two on success.
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) || srcLeft != 0)
      return false;
    out.append(utf8, sizeof utf8 - dstLeft);
    return true;
  }

 private:
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd_;
};

bool convertUtf8ToGbk(std::string_view utf8, std::string& gbk) {
  gbk.clear();
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // GBK needs at most two bytes per character and each UTF-8 character takes at least one, so
  // twice the input is enough; a three-byte UTF-8 ideograph becomes two bytes.
  gbk.assign(utf8.size() * 2 + 4, '\0');
  char* src = const_cast<char*>(utf8.data());
  std::size_t srcLeft = utf8.size();
  char* dst = gbk.data();
  std::size_t dstLeft = gbk.size();
  const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) && srcLeft == 0;
  iconv_close(cd);
  gbk.resize(ok ? gbk.size() - dstLeft : 0);
  return ok;
}

#endif

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
  std::string out;
  // Most two-byte GBK characters become three UTF-8 bytes, so 4 input bytes reserve 6.
  out.reserve(gbk.size() * 3 / 2);
  CharConverter converter;
  for (std::size_t i = 0; i < gbk.size();) {
    const unsigned char c = static_cast<unsigned char>(gbk[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A lead byte in the last position has no partner and goes straight to escaping.
    if (i + 1 < gbk.size() && converter.toUtf8(gbk.substr(i, 2), out)) {
      i += 2;
      continue;
    }
    char escaped[8];
    // Byte 0xFF becomes the four characters \xFF, which with the terminator fit the eight-byte
    // buffer.
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out.append(escaped);
    ++i;
  }
  return out;
}

bool utf8ToGbk(std::string_view utf8, std::string& gbk) {
  return convertUtf8ToGbk(utf8, gbk);
}

}  // namespace vela::tools
