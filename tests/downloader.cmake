# tests of the downloader area
