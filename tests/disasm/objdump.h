// GNU objdump as an oracle: its listing of a flat image by offset.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/types.h"

namespace dasm_test {

struct Decoded {
    u32 length = 0;
    std::string mnemonic;  // "(bad)" for a refusal
};

inline bool IsPrefixWord(const std::string& w) {
    static const char* const kWords[] = {"rep",  "repz", "repnz",  "repe",   "repne", "lock",  "data16", "data32",
                                         "addr16", "addr32", "es", "cs", "ss",     "ds",     "fs",    "gs",    "bnd",
                                         "notrack", "rex", "xacquire", "xrelease"};
    if (w.rfind("rex.", 0) == 0) return true;
    for (const char* k : kWords) {
        if (w == k) return true;
    }
    return false;
}

// objdump's listing by offset: bytes and the first word that is no prefix.
// extra: further options, such as a start address.
inline std::map<u32, Decoded> RunObjdump(const std::vector<u8>& image, const char* machine,
                                         const std::string& extra = "") {
    std::map<u32, Decoded> out;
    char path[] = "/tmp/zan-dasm-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return out;
    close(fd);
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    const std::string command = std::string("objdump -D -b binary -m ") + machine +
                                " -M intel --insn-width=16 -z " + extra + " " + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    std::remove(path);
    std::istringstream lines(text);
    std::string line;
    // A line of prefixes alone is joined to the next one.
    u32 pendingStart = 0, pendingLength = 0;
    bool pending = false;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        u32 offset;
        if (std::sscanf(line.c_str(), " %x:", &offset) != 1) continue;
        const size_t tab = line.find('\t', colon + 2);
        std::string bytes = line.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2);
        u32 count = 0;
        std::istringstream bs(bytes);
        std::string pair;
        while (bs >> pair) ++count;
        std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
        std::istringstream ws(rest);
        std::string word, mnemonic;
        while (ws >> word) {
            if (!IsPrefixWord(word)) {
                mnemonic = word;
                break;
            }
        }
        if (pending) {
            offset = pendingStart;
            count += pendingLength;
        }
        if (mnemonic.empty()) {
            pending = true;
            pendingStart = offset;
            pendingLength = count;
            continue;
        }
        pending = false;
        if (mnemonic == ".byte") mnemonic = "(bad)";
        out[offset] = {count, mnemonic};
    }
    return out;
}

}  // namespace dasm_test
