// Test helper: what a file descriptor (standard output or standard error) receives while a function runs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_files.h"

template <class F>
std::string CaptureFd(int fd, F fn) {
    std::fflush(nullptr);
    char path[] = "/tmp/capture_fd_XXXXXX";
    const int file = mkstemp(path);
    const int saved = dup(fd);
    dup2(file, fd);
    fn();
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    close(file);
    std::string text = ReadBytes(path);
    unlink(path);
    return text;
}
