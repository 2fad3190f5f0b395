// The updater's own GBK texts: section and key names, window texts, log lines and messages.
// Kept as hex escapes so that every build (gcc, clang, mingw) sees the same bytes; the comment
// above each one gives the text. tools/gbk-escape makes new ones.
#pragma once

#include <string_view>

namespace vela::texts {

// Section and keys of vela.ini and of the manifest.
inline constexpr std::string_view kSection = "vela";
// "更新"
inline constexpr std::string_view kUpdateFlagKey = "\xB8\xFC\xD0\xC2";
// "VELA版本"
inline constexpr std::string_view kVersionKey = "VELA\xB0\xE6\xB1\xBE";
// "更新内容"
inline constexpr std::string_view kNotesKey = "\xB8\xFC\xD0\xC2\xC4\xDA\xC8\xDD";
// "更新文件"
inline constexpr std::string_view kFilesKey = "\xB8\xFC\xD0\xC2\xCE\xC4\xBC\xFE";
// "VELA版本="
inline constexpr std::string_view kManifestMarker = "VELA\xB0\xE6\xB1\xBE=";
// "签名": the key of a signed manifest's last line, the signature; "签名=" starts that line.
inline constexpr std::string_view kSignatureKey = "\xC7\xA9\xC3\xFB";
inline constexpr std::string_view kSignatureLinePrefix = "\xC7\xA9\xC3\xFB=";
inline constexpr std::string_view kFlagOn = "1";
inline constexpr std::string_view kFlagOff = "0";
inline constexpr std::string_view kEntrySeparator = "*+*";
inline constexpr std::string_view kFieldSeparator = "|-|";
inline constexpr std::string_view kNotesLineBreak = "\\n";
inline constexpr std::string_view kIniSuffix = "\\vela.ini";
inline constexpr std::string_view kDatSuffix = "\\vela.dat";

// Window title and the initial texts of the controls.
// "软件升级"
inline constexpr std::string_view kWindowTitle = "\xC8\xED\xBC\xFE\xC9\xFD\xBC\xB6";
// "当前版本:1.0.0.1 发现有新版本:1.0.0.1 请立即升级!"
inline constexpr std::string_view kInitialVersionText =
    "\xB5\xB1\xC7\xB0\xB0\xE6\xB1\xBE:1.0.0.1 \xB7\xA2\xCF\xD6\xD3\xD0\xD0\xC2\xB0\xE6\xB1\xBE:1.0.0.1 "
    "\xC7\xEB\xC1\xA2\xBC\xB4\xC9\xFD\xBC\xB6!";
// "升级"
inline constexpr std::string_view kUpgradeButtonText = "\xC9\xFD\xBC\xB6";
// "取消"
inline constexpr std::string_view kCancelButtonText = "\xC8\xA1\xCF\xFB";
// "文件大小:0B"
inline constexpr std::string_view kInitialSizeText = "\xCE\xC4\xBC\xFE\xB4\xF3\xD0\xA1:0B";
// "当前速度:0kb/s"
inline constexpr std::string_view kInitialSpeedText = "\xB5\xB1\xC7\xB0\xCB\xD9\xB6\xC8:0kb/s";
inline constexpr std::string_view kInitialPercentText = "0%";
inline constexpr std::string_view kProgressBarText = "Progress Bar";

// The version line: current, installed version, new version found, new version, upgrade now.
// "当前版本:"
inline constexpr std::string_view kVersionLinePrefix = "\xB5\xB1\xC7\xB0\xB0\xE6\xB1\xBE:";
// " 发现有新版本:"
inline constexpr std::string_view kVersionLineNew = " \xB7\xA2\xCF\xD6\xD3\xD0\xD0\xC2\xB0\xE6\xB1\xBE:";
// " 请立即升级!"
inline constexpr std::string_view kVersionLineSuffix = " \xC7\xEB\xC1\xA2\xBC\xB4\xC9\xFD\xBC\xB6!";

// The end of a notes line that was cut for the window: "…"
inline constexpr std::string_view kCutMark = "\xA1\xAD";

// Progress texts.
// "当前速度:"
inline constexpr std::string_view kSpeedPrefix = "\xB5\xB1\xC7\xB0\xCB\xD9\xB6\xC8:";
inline constexpr std::string_view kSpeedUnit = " KB/S";
// "文件大小:"
inline constexpr std::string_view kSizePrefix = "\xCE\xC4\xBC\xFE\xB4\xF3\xD0\xA1:";
inline constexpr std::string_view kSizeUnit = "Bit";

// Update log lines: " 正在更新文件[" name "].." and " 文件[" name "]更新完毕..".
// " 正在更新文件["
inline constexpr std::string_view kStartLinePrefix = " \xD5\xFD\xD4\xDA\xB8\xFC\xD0\xC2\xCE\xC4\xBC\xFE[";
inline constexpr std::string_view kStartLineSuffix = "]..\r\n";
// " 文件["
inline constexpr std::string_view kDoneLinePrefix = " \xCE\xC4\xBC\xFE[";
// "]更新完毕.." and CR LF twice
inline constexpr std::string_view kDoneLineSuffix = "]\xB8\xFC\xD0\xC2\xCD\xEA\xB1\xCF..\r\n\r\n";

// The line that takes the place of the completion line when a file could not be updated:
// " 文件[" name "]更新失败: " and the reason (the Downloader's outcome message, or what is wrong
// with the entry), then CR LF twice.
// "]更新失败: "
inline constexpr std::string_view kFailedLineMiddle = "]\xB8\xFC\xD0\xC2\xCA\xA7\xB0\xDC: ";
inline constexpr std::string_view kFailedLineSuffix = "\r\n\r\n";
// The reason given when the local name reaches through a symbolic link, a junction or another
// reparse point. "本地路径经过符号链接或连接点"
inline constexpr std::string_view kThroughLink =
    "\xB1\xBE\xB5\xD8\xC2\xB7\xBE\xB6\xBE\xAD\xB9\xFD\xB7\xFB\xBA\xC5\xC1\xB4\xBD\xD3\xBB\xF2\xC1\xAC\xBD\xD3"
    "\xB5\xE3";
// The reason given when a downloaded file does not have the listed checksum, twice.
// "文件校验失败"
inline constexpr std::string_view kChecksumFailed = "\xCE\xC4\xBC\xFE\xD0\xA3\xD1\xE9\xCA\xA7\xB0\xDC";
// The line that takes the place of the completion line when the local file already has the
// listed checksum: " 文件[" name "]已是最新", then CR LF twice.
// "]已是最新"
inline constexpr std::string_view kCurrentLineSuffix = "]\xD2\xD1\xCA\xC7\xD7\xEE\xD0\xC2\r\n\r\n";
// The suffix of the temporary file that a file is downloaded into, beside it.
inline constexpr std::string_view kDownloadSuffix = ".vela-new";
// The suffix under which the commit keeps a replaced file until the new release is recorded.
inline constexpr std::string_view kOldSuffix = ".vela-old";
// The updater's own files beside vela.ini: the commit's journal and the single-instance lock.
inline constexpr std::string_view kJournalName = "vela-update.journal";
inline constexpr std::string_view kLockName = "vela-update.lock";

// Message boxes.
// "服务器连接失败!"
inline constexpr std::string_view kServerFailedText =
    "\xB7\xFE\xCE\xF1\xC6\xF7\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC!";
// "升级失败"
inline constexpr std::string_view kFailedTitle = "\xC9\xFD\xBC\xB6\xCA\xA7\xB0\xDC";
// "软件已经升级到最新版本!"
inline constexpr std::string_view kUpgradedText =
    "\xC8\xED\xBC\xFE\xD2\xD1\xBE\xAD\xC9\xFD\xBC\xB6\xB5\xBD\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE!";
// "升级完毕"
inline constexpr std::string_view kUpgradedTitle = "\xC9\xFD\xBC\xB6\xCD\xEA\xB1\xCF";
// The closing box of a run in which files failed (titled kFailedTitle): "有" count
// "个文件更新失败，软件没有升级完成。下次启动时将再次提示升级。"
// "有"
inline constexpr std::string_view kFilesFailedPrefix = "\xD3\xD0";
// "个文件更新失败，软件没有升级完成。下次启动时将再次提示升级。"
inline constexpr std::string_view kFilesFailedSuffix =
    "\xB8\xF6\xCE\xC4\xBC\xFE\xB8\xFC\xD0\xC2\xCA\xA7\xB0\xDC\xA3\xAC\xC8\xED\xBC\xFE\xC3\xBB\xD3\xD0\xC9\xFD"
    "\xBC\xB6\xCD\xEA\xB3\xC9\xA1\xA3\xCF\xC2\xB4\xCE\xC6\xF4\xB6\xAF\xCA\xB1\xBD\xAB\xD4\xD9\xB4\xCE\xCC\xE1"
    "\xCA\xBE\xC9\xFD\xBC\xB6\xA1\xA3";
// The closing box (titled kFailedTitle) when the new files could not all be moved in: the old
// release is whole again. "无法替换旧文件，软件没有升级完成。下次启动时将再次提示升级。"
inline constexpr std::string_view kCommitFailedText =
    "\xCE\xDE\xB7\xA8\xCC\xE6\xBB\xBB\xBE\xC9\xCE\xC4\xBC\xFE\xA3\xAC\xC8\xED\xBC\xFE\xC3\xBB\xD3\xD0\xC9\xFD"
    "\xBC\xB6\xCD\xEA\xB3\xC9\xA1\xA3\xCF\xC2\xB4\xCE\xC6\xF4\xB6\xAF\xCA\xB1\xBD\xAB\xD4\xD9\xB4\xCE\xCC\xE1"
    "\xCA\xBE\xC9\xFD\xBC\xB6\xA1\xA3";
// The closing box (titled kFailedTitle) when the last write, of vela.ini, failed: the journal
// lets the next start finish. "新版本的文件已就位，但无法写入vela.ini。下次启动时将完成升级。"
inline constexpr std::string_view kRecordFailedText =
    "\xD0\xC2\xB0\xE6\xB1\xBE\xB5\xC4\xCE\xC4\xBC\xFE\xD2\xD1\xBE\xCD\xCE\xBB\xA3\xAC\xB5\xAB\xCE\xDE\xB7"
    "\xA8\xD0\xB4\xC8\xEB"
    "vela."
    "ini\xA1\xA3\xCF\xC2\xB4\xCE\xC6\xF4\xB6\xAF\xCA\xB1\xBD\xAB\xCD\xEA\xB3\xC9\xC9\xFD\xBC\xB6\xA1\xA3";
// "内存不足"
inline constexpr std::string_view kOutOfMemoryText = "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3";
inline constexpr std::string_view kOutOfMemoryTitle = "error";

// Reasons why an entry of the file list cannot be used, GBK as hex escapes.
// "空条目"
inline constexpr std::string_view kEntryEmpty = "\xBF\xD5\xCC\xF5\xC4\xBF";
// "条目缺少分隔符|-|"
inline constexpr std::string_view kEntryNoSeparator =
    "\xCC\xF5\xC4\xBF\xC8\xB1\xC9\xD9\xB7\xD6\xB8\xF4\xB7\xFB|-|";
// "本地文件名为空"
inline constexpr std::string_view kEntryNoName = "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xCE\xAA\xBF\xD5";
// "下载地址为空"
inline constexpr std::string_view kEntryNoUrl = "\xCF\xC2\xD4\xD8\xB5\xD8\xD6\xB7\xCE\xAA\xBF\xD5";
// "本地文件名指向程序目录之外"
inline constexpr std::string_view kEntryOutsideDirectory =
    "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xD6\xB8\xCF\xF2\xB3\xCC\xD0\xF2\xC4\xBF\xC2\xBC\xD6\xAE\xCD"
    "\xE2";
// "本地文件名含有控制字符"
inline constexpr std::string_view kEntryControlCharacter =
    "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xBA\xAC\xD3\xD0\xBF\xD8\xD6\xC6\xD7\xD6\xB7\xFB";
// "本地文件名是设备名"
inline constexpr std::string_view kEntryDeviceName =
    "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xCA\xC7\xC9\xE8\xB1\xB8\xC3\xFB";
// "本地文件名是更新程序自己的文件"
inline constexpr std::string_view kEntryUpdaterFile =
    "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xCA\xC7\xB8\xFC\xD0\xC2\xB3\xCC\xD0\xF2\xD7\xD4"
    "\xBC\xBA\xB5\xC4\xCE\xC4\xBC\xFE";
// "本地文件名不是有效的GBK文本"
inline constexpr std::string_view kEntryNotGbk =
    "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xB2\xBB\xCA\xC7\xD3\xD0\xD0\xA7\xB5\xC4"
    "GBK\xCE\xC4\xB1\xBE";
// "校验值不是64位十六进制数字"
inline constexpr std::string_view kEntryBadChecksum =
    "\xD0\xA3\xD1\xE9\xD6\xB5\xB2\xBB\xCA\xC7"
    "64\xCE\xBB\xCA\xAE\xC1\xF9\xBD\xF8\xD6\xC6\xCA\xFD\xD7\xD6";

}  // namespace vela::texts
