// Debian's objdump over code written into a CodeBuffer: each instruction's
// text (whitespace collapsed, a RIP displacement replaced by "REL") and
// the address objdump resolved for it (a RIP-relative operand or a branch
// target), keyed by the instruction's exec address; and the text of a
// cell operand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "jit/cache/code_buffer.h"
#include "jit/emit/emitter.h"

struct DisasmLine {
    std::string text;
    std::optional<u64> target;
};

// A cell as objdump writes it: generated code keeps RBP at g_x86 + 128.
inline std::string CellText(jit::Cell c) {
    const long long disp = static_cast<long long>(c.offset) - 128;
    char text[32];
    std::snprintf(text, sizeof text, "[rbp%s0x%llx]", disp < 0 ? "-" : "+", disp < 0 ? -disp : disp);
    return text;
}

inline std::string CollapseSpaces(const std::string& s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

inline std::map<u64, DisasmLine> Disassemble(const jit::CodeBuffer& buffer, size_t from, size_t to) {
    std::map<u64, DisasmLine> lines;
    char path[] = "/tmp/zan-jit-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return lines;
    const size_t n = to - from;
    if (write(fd, buffer.ExecBase() + from, n) != static_cast<ssize_t>(n)) {
        close(fd);
        unlink(path);
        return lines;
    }
    close(fd);
    char vma[32];
    std::snprintf(vma, sizeof vma, "0x%llx", static_cast<unsigned long long>(buffer.ExecAddress(from)));
    const std::string command = std::string("objdump -D -b binary -m i386:x86-64 -M intel --insn-width=16 --adjust-vma=") +
                                vma + " " + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        unlink(path);
        return lines;
    }
    static const std::regex line(R"(^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$)");
    static const std::regex rip(R"(\[rip([+-])0x[0-9a-f]+\])");
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        std::smatch m;
        if (!std::regex_match(s, m, line)) continue;
        const u64 address = std::stoull(m[1].str(), nullptr, 16);
        std::string text = m[3].str();
        DisasmLine d;
        const size_t hash = text.find('#');
        if (hash != std::string::npos) {
            const std::string comment = text.substr(hash + 1);
            text = text.substr(0, hash);
            const size_t x = comment.find("0x");
            if (x != std::string::npos) d.target = std::stoull(comment.substr(x + 2), nullptr, 16);
        }
        text = std::regex_replace(text, rip, "[rip+REL]");
        // A direct branch or call: objdump prints the target as the operand.
        static const std::regex branch(R"(^(j[a-z]+|call)\s+0x([0-9a-f]+)\s*(<.*>)?\s*$)");
        std::smatch bm;
        const std::string collapsed = CollapseSpaces(text);
        if (std::regex_match(collapsed, bm, branch)) {
            d.target = std::stoull(bm[2].str(), nullptr, 16);
            d.text = bm[1].str() + " TARGET";
        } else {
            d.text = collapsed;
        }
        lines[address] = d;
    }
    pclose(pipe);
    unlink(path);
    return lines;
}
