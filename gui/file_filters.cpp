/*
 * Builds the filter entries of a file dialog from parallel lists of extensions and descriptions,
 * and offers string helpers for pattern lists, file names and folder paths. Building walks the
 * pairs once, growing the current entry and, alongside it, one combined list of extensions. The
 * helpers keep no state between calls.
 */
#include "gui/file_filters.h"

#include "foundation/language_text.h"

namespace gui {

using common::CWideString;

// Only neighbouring pairs with the same description merge: img and ima, both "Disk", give "Disk
// (*.img,*.ima)", while Disk, Tape, Disk gives three entries.
std::vector<CFileFilter> BuildFileFilters(int mode, const std::vector<CWideString>& extensions,
                                          const std::vector<CWideString>& descriptions) {
    std::vector<CFileFilter> groups;
    CWideString label, patterns, allSupported, current;
    bool haveCurrent = false;
    for (size_t i = 0; i < extensions.size(); ++i) {
        const CWideString& e = extensions[i];
        // A pair lacking a description is labelled with its extension.
        const CWideString& d = i < descriptions.size() ? descriptions[i] : e;
        if (haveCurrent && d.CompareWide(current) == 0) {
            label = label + ",*." + e;
            patterns = patterns + ";*." + e;
        } else {
            if (!label.IsEmpty() || !patterns.IsEmpty()) groups.push_back({label + ")", patterns});
            current = d;
            haveCurrent = true;
            label = d + " (*." + e;
            patterns = CWideString("*.") + e;
        }
        // "*" stays out of the combined list, which it would make match every file.
        if (e.Compare("*") != 0) {
            if (!allSupported.IsEmpty()) allSupported.Append(";");
            allSupported = allSupported + "*." + e;
        }
    }
    if (!label.IsEmpty() || !patterns.IsEmpty()) groups.push_back({label + ")", patterns});
    std::vector<CFileFilter> out;
    // With no pairs, or nothing but "*", the groups are dropped and one catch-all entry is
    // returned in either mode.
    if (allSupported.IsEmpty()) {
        out.push_back({common::GetLanguageText(10000) + " (*.*)", CWideString("*.*")});
        return out;
    }
    if (mode == 0) out.push_back({common::GetLanguageText(10001), allSupported});
    out.insert(out.end(), groups.begin(), groups.end());
    return out;
}

std::vector<CWideString> PatternExtensions(const CWideString& patterns) {
    std::vector<CWideString> out;
    const std::u16string& s = patterns.str();
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(u';', start);
        if (end == std::u16string::npos) end = s.size();
        std::u16string p = s.substr(start, end - start);
        if (p.rfind(u"*.", 0) == 0) p = p.substr(2);
        if (!p.empty()) out.push_back(CWideString(p.c_str()));
        // After the last piece this passes the size, which ends the loop.
        start = end + 1;
    }
    return out;
}

namespace {
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
}  // namespace

bool MatchesExtension(const CWideString& name, const CWideString& extension) {
    const std::u16string& n = name.str();
    const std::u16string& e = extension.str();
    if (e == u"*") return true;
    // One character more than the extension is needed so that n[at - 1] exists: for "a.img" and
    // "img", at is 2 and n[1] is the dot.
    if (n.size() < e.size() + 1) return false;
    const size_t at = n.size() - e.size();
    if (n[at - 1] != u'.') return false;
    for (size_t i = 0; i < e.size(); ++i) {
        if (Lower(n[at + i]) != Lower(e[i])) return false;
    }
    return true;
}

CWideString FileNamePart(const CWideString& path) {
    const std::u16string& s = path.str();
    const size_t at = s.find_last_of(u"/\\");
    return at == std::u16string::npos ? path : CWideString(s.substr(at + 1).c_str());
}

CWideString WithTrailingSeparator(const CWideString& path) {
    const std::u16string& s = path.str();
    if (s.empty() || s.back() == u'/' || s.back() == u'\\') return path;
    return path + "/";
}

}  // namespace gui
