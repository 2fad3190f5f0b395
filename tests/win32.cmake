# tests of the win32 area
