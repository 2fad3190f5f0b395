// Holds a file open from another process under wine, as a running program or a reader holds the
// files of the client while it is being updated:
//
//   vela-file-holder <share> <path>   opens <path> for reading, sharing it as <share> says
//                                     ("read": FILE_SHARE_READ only; "read-delete": also
//                                     FILE_SHARE_DELETE, as the image of a running program is
//                                     shared), prints "held" and keeps it open until its
//                                     standard input ends; exit 1 when it cannot be opened
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  DWORD share = 0;
  if (std::strcmp(argv[1], "read") == 0) share = FILE_SHARE_READ;
  if (std::strcmp(argv[1], "read-delete") == 0) share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  if (share == 0) return 2;
  HANDLE file =
      CreateFileA(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("cannot open %s: error %lu\n", argv[2], GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}
