/*
 * Walks the numeric entries of /proc once and keeps the pids whose stat line gives this process as
 * parent, so the result is a snapshot that may be stale once returned.
 */
#pragma once
// The web processes this process started (children named WebKitWebProcess
// that have not ended), read from /proc.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<int> OwnWebProcesses() {
    std::vector<int> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream st(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(st, line);
        // The name may itself hold spaces or parentheses, so it runs from the first '(' to the
        // last ')'.
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
        // The kernel cuts the name to 15 characters, hence the missing final "s"; Z marks a
        // zombie.
        if (ppid == ::getpid() && name.rfind("WebKitWebProces", 0) == 0 && state != 'Z') out.push_back(pid);
    }
    closedir(d);
    return out;
}

}  // namespace testsupport
