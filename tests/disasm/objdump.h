// GNU objdump as an oracle: its listing of a flat image by offset.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/types.h"

namespace dasm_test {

// Whether the oracles are installed.
inline bool HaveObjdump() { return std::system("objdump --version >/dev/null 2>&1") == 0; }
inline bool HaveNdisasm() { return std::system("ndisasm -v >/dev/null 2>&1") == 0; }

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

// The output of command run on the image as a temporary file: command
// ends where the file's path goes.
inline std::string RunOnImage(const std::vector<u8>& image, const std::string& command,
                              const std::string& after = "") {
    char path[] = "/tmp/zan-dasm-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    std::string text;
    if (FILE* pipe = popen((command + " " + path + after + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    std::remove(path);
    return text;
}

// The first word of a listing's text that is no prefix; empty for none.
template <typename IsPrefix>
std::string FirstWord(std::istream& words, IsPrefix isPrefix) {
    std::string word;
    while (words >> word) {
        if (!isPrefix(word)) return word;
    }
    return {};
}

// A listing's lines into instructions by offset: a line of prefixes alone
// (no mnemonic) is joined to the next one; refusal is the lister's word for
// bytes it does not decode, stored as "(bad)". Returns the instruction
// stored, or null while prefixes wait.
class CListing {
public:
    explicit CListing(const char* refusal) : refusal_(refusal) {}
    Decoded* Add(u32 offset, u32 count, std::string mnemonic) {
        if (pending_) {
            offset = pendingStart_;
            count += pendingLength_;
        }
        if (mnemonic.empty()) {
            pending_ = true;
            pendingStart_ = offset;
            pendingLength_ = count;
            return nullptr;
        }
        pending_ = false;
        if (mnemonic == refusal_) mnemonic = "(bad)";
        Decoded& d = out[offset];
        d = {count, mnemonic};
        return &d;
    }
    std::map<u32, Decoded> out;

private:
    std::string refusal_;
    u32 pendingStart_ = 0, pendingLength_ = 0;
    bool pending_ = false;
};

// objdump's listing by offset: bytes and the first word that is no prefix.
// extra: further options, such as a start address.
inline std::map<u32, Decoded> RunObjdump(const std::vector<u8>& image, const char* machine,
                                         const std::string& extra = "") {
    std::istringstream lines(RunOnImage(image, std::string("objdump -D -b binary -m ") + machine +
                                                   " -M intel --insn-width=16 -z " + extra));
    CListing listing(".byte");
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        u32 offset;
        if (std::sscanf(line.c_str(), " %x:", &offset) != 1) continue;
        const size_t tab = line.find('\t', colon + 2);
        const size_t end = tab == std::string::npos ? std::string::npos : tab - colon - 2;
        std::istringstream bytes(line.substr(colon + 2, end));
        u32 count = 0;
        std::string pair;
        while (bytes >> pair) ++count;
        std::istringstream words(tab == std::string::npos ? "" : line.substr(tab + 1));
        listing.Add(offset, count, FirstWord(words, IsPrefixWord));
    }
    return listing.out;
}

// ndisasm's listing by offset, read like objdump's: the first word that is
// no prefix ("(bad)" for "db"), continuation lines ("-hex") joined.
inline bool IsNdisasmPrefixWord(const std::string& w) {
    static const char* const kWords[] = {"o16", "o32", "o64", "a16", "a32", "a64", "rep",  "repe", "repne",
                                         "repz", "repnz", "lock", "es", "cs", "ss", "ds", "fs", "gs", "rex",
                                         "bnd", "xacquire", "xrelease"};
    if (w.rfind("rex.", 0) == 0) return true;
    for (const char* k : kWords) {
        if (w == k) return true;
    }
    return false;
}

inline std::map<u32, Decoded> RunNdisasm(const std::vector<u8>& image, int bits) {
    std::istringstream lines(RunOnImage(image, "ndisasm -b " + std::to_string(bits)));
    CListing listing("db");
    Decoded* last = nullptr;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, bytes;
        if (!(words >> first)) continue;
        if (first[0] == '-') {
            if (last) last->length += static_cast<u32>((first.size() - 1) / 2);
            continue;
        }
        u32 offset;
        if (std::sscanf(first.c_str(), "%x", &offset) != 1 || !(words >> bytes)) continue;
        last = listing.Add(offset, static_cast<u32>(bytes.size() / 2), FirstWord(words, IsNdisasmPrefixWord));
    }
    return listing.out;
}

// Our mnemonic, as objdump would spell it; several spellings where objdump
// has more than one.
inline std::vector<std::string> Spellings(std::string insn) {
    for (const char* rep : {"REPNE ", "REPE ", "REP "}) {
        if (insn.rfind(rep, 0) == 0) insn = insn.substr(std::strlen(rep));
    }
    std::string word = insn.substr(0, insn.find(' '));
    static const std::map<std::string, std::vector<std::string>> kMap = {
        // objdump's spelling first, then ndisasm's.
        {"JE/JZ", {"je", "jz"}},     {"JNE/JNZ", {"jne", "jnz"}},  {"JB/JNAE", {"jb", "jc"}},
        {"JNB/JAE", {"jae", "jnc"}}, {"JBE/JNA", {"jbe", "jna"}},  {"JNBE/JA", {"ja"}},
        {"JP/JPE", {"jp", "jpe"}},   {"JNP/JPO", {"jnp", "jpo"}},  {"JL/JNGE", {"jl"}},
        {"JNL/JGE", {"jge", "jnl"}}, {"JLE/JNG", {"jle", "jng"}},  {"JNLE/JG", {"jg"}},
        {"JMPN", {"jmp"}},           {"CALLN", {"call"}},          {"RETN", {"ret", "retn"}},
        {"JMPF", {"jmp", "ljmp"}},   {"CALLF", {"call", "lcall"}}, {"RETF", {"retf", "lret"}},
        {"LOOPNE/NZ", {"loopne"}},   {"LOOPE/Z", {"loope"}},       {"NOP", {"nop", "xchg", "pause"}},
        {"SAL", {"shl", "sal"}},     {"WAIT", {"fwait", "wait"}},  {"MOVSQ", {"movs", "movsq"}},
        {"INT", {"int"}},            {"MOV", {"mov", "movabs"}},   {"ICEBP", {"int1", "icebp"}},
        {"XSAVEOPT", {"xsaveopt", "xsaveopt64"}},
        {"SETB", {"setb", "setc"}},  {"SETNB", {"setae", "setnc", "setnb"}}, {"SETZ", {"sete", "setz"}},
        {"SETNZ", {"setne", "setnz"}}, {"SETBE", {"setbe", "setna"}}, {"SETNBE", {"seta", "setnbe"}},
        {"SETP", {"setp", "setpe"}}, {"SETNP", {"setnp", "setpo"}}, {"SETL", {"setl", "setnge"}},
        {"SETNL", {"setge", "setnl"}}, {"SETLE", {"setle", "setng"}}, {"SETNLE", {"setg", "setnle"}},
    };
    const auto it = kMap.find(word);
    if (it != kMap.end()) return it->second;
    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return {word};
}

// The compares to a mask, which both listers show by their predicate
// (cmpeqps, cmpnlesd) for the immediates 0-7.
inline bool SamePredicateCompare(const std::string& ours, const std::string& theirs) {
    static const char* const kCompares[] = {"CMPPS", "CMPPD", "CMPSS", "CMPSD"};
    for (const char* c : kCompares) {
        if (ours.rfind(std::string(c) + " ", 0) != 0) continue;
        const std::string suffix = std::string(c + 3, c + 5);
        std::string lower = suffix;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return theirs.rfind("cmp", 0) == 0 && theirs.size() > 5 && theirs.substr(theirs.size() - 2) == lower;
    }
    return false;
}

inline bool SameMnemonic(const std::string& ours, const std::string& theirs) {
    if (SamePredicateCompare(ours, theirs)) return true;
    // The hint forms of 0F 18: objdump's NOP, ndisasm's hint_nopN and
    // newer prefetch names.
    if (ours.rfind("PREFETCHh ", 0) == 0)
        return theirs == "nop" || theirs.rfind("hint_nop", 0) == 0 || theirs.rfind("prefetch", 0) == 0;
    // ndisasm names every 0F 18 form under REX.W a hint NOP.
    if (ours.rfind("PREFETCH", 0) == 0 && theirs.rfind("hint_nop", 0) == 0) return true;
    for (const std::string& s : Spellings(ours)) {
        // Our size letters (MOVSB, PUSHAD, IRETD) against objdump's operand sizes.
        if (s == theirs || (s.size() > theirs.size() && s.rfind(theirs, 0) == 0 && s.size() - theirs.size() == 1) ||
            (theirs.size() > s.size() && theirs.rfind(s, 0) == 0 && theirs.size() - s.size() == 1))
            return true;
    }
    return false;
}

}  // namespace dasm_test
