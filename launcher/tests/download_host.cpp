// A program that only downloads, for the tests that kill a download midway: download_host <address> <target>.
// Exit code 0 when the file is complete, 1 when the download failed.
#include "launcher/download.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    return HttpDownLoadFile(argv[1], argv[2]) ? 0 : 1;
}
