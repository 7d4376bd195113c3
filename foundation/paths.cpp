#include "foundation/paths.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "host/host_file.h"
#include "host/host_fs.h"

namespace common {

namespace {

constexpr char16_t kSeparator = u'/';

struct HostFolders {
    CPathString separator;
    CPathString programFolder;
    CPathString programName;
    CPathString programExtension;
    CPathString appDataFolder;
    CPathString dataBaseFolder;
};

HostFolders& Folders() {
    static HostFolders folders;
    return folders;
}

std::mutex& FoldersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::atomic<bool> g_initialised{false};

CPathString FromUnits(const std::u16string& units) {
    CPathString p;
    p.AssignW(units.c_str());
    return p;
}

// A path holding a 0 unit would name another file once it is a C string.
bool ToHostPath(const CWideString& path, std::string& out) {
    try {
        if (path.IsEmpty() || path.str().find(u'\0') != std::u16string::npos) return false;
        out = path.ToUtf8();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool EndsWithSeparator(const std::u16string& s) { return !s.empty() && s.back() == kSeparator; }

// Start of the file name: just after the last separator.
size_t FileNameStart(const std::u16string& s) {
    size_t sep = s.rfind(kSeparator);
    return sep == std::u16string::npos ? 0 : sep + 1;
}

// The last '.' of the file name, npos when it has none.
size_t ExtensionDot(const std::u16string& s) {
    size_t dot = s.rfind(u'.');
    return dot == std::u16string::npos || dot < FileNameStart(s) ? std::u16string::npos : dot;
}

void Fill(const CWideString& programFile, const CWideString& appData) {
    HostFolders& f = Folders();
    f = HostFolders();
    f.separator = CPathString(u"/");
    const std::u16string& file = programFile.str();
    if (file.empty()) return;
    std::u16string folder = file;
    size_t dot = ExtensionDot(folder);
    if (dot != std::u16string::npos) {
        f.programExtension = FromUnits(folder.substr(dot + 1));
        folder.erase(dot);
    }
    size_t sep = folder.rfind(kSeparator);
    if (sep != std::u16string::npos) {
        f.programName = FromUnits(folder.substr(sep + 1));
        folder.erase(sep + 1);
    }
    f.programFolder = FromUnits(folder);

    std::u16string data = appData.str();
    if (!data.empty() && !EndsWithSeparator(data)) data.push_back(kSeparator);
    f.appDataFolder = FromUnits(data);

    // A program installed under /usr or /opt cannot write beside itself, so
    // its data go to the user's folder.
    CPathString top = GetPathPart(f.programFolder, 1);
    bool installed = top.CompareW(u"usr") == 0 || top.CompareW(u"opt") == 0;
    f.dataBaseFolder = installed ? f.appDataFolder : f.programFolder;
}

CPathString DataFolderIn(const CPathString& base, const CWideString& subfolder, bool create) {
    const HostFolders& f = Folders();
    const CWideString& name = subfolder.IsEmpty() ? static_cast<const CWideString&>(f.programName) : subfolder;
    if (base.IsEmpty() || name.IsEmpty()) return f.programFolder;
    CPathString folder = MakeFilePath(base, CPathString(), name, CPathString());
    folder.AppendWide(f.separator);
    if (!create || IsDirectory(folder)) return folder;
    std::string hostBase;
    if (ToHostPath(base, hostBase)) host::MakeDirectories(hostBase.c_str());
    return CreateFolder(folder) ? folder : f.programFolder;
}

}  // namespace

void InitHostFolders() {
    if (g_initialised.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(FoldersMutex());
    if (g_initialised.load(std::memory_order_relaxed)) return;
    CPathString programFile, appData;
    programFile.AssignUtf8(host::GetProgramFilePath().c_str());
    appData.AssignUtf8(host::GetUserDataFolder().c_str());
    Fill(programFile, appData);
    g_initialised.store(true, std::memory_order_release);
}

void InitHostFoldersFrom(const CWideString& programFile, const CWideString& appDataFolder) {
    std::lock_guard<std::mutex> guard(FoldersMutex());
    Fill(programFile, appDataFolder);
    g_initialised.store(true, std::memory_order_release);
}

const CPathString& GetPathSeparator() {
    InitHostFolders();
    return Folders().separator;
}

const CPathString& GetProgramFolder() {
    InitHostFolders();
    return Folders().programFolder;
}

const CPathString& GetProgramName() {
    InitHostFolders();
    return Folders().programName;
}

const CPathString& GetProgramExtension() {
    InitHostFolders();
    return Folders().programExtension;
}

CPathString GetDataFolder(const CWideString& subfolder, bool create) {
    InitHostFolders();
    const HostFolders& f = Folders();
    if (f.dataBaseFolder.IsEmpty() || f.dataBaseFolder.CompareWide(f.programFolder) == 0) return f.programFolder;
    return DataFolderIn(f.dataBaseFolder, subfolder, create);
}

CPathString GetAppDataFolder(const CWideString& subfolder, bool create) {
    InitHostFolders();
    return DataFolderIn(Folders().appDataFolder, subfolder, create);
}

bool SetProgramFolder(CWideString& folder, const CWideString& name, bool create) {
    InitHostFolders();
    if (create && folder.IsEmpty()) return false;
    HostFolders& f = Folders();
    if (!folder.IsEmpty() && !EndsWithSeparator(folder.str())) folder.AppendWide(f.separator);
    if (create && !IsDirectory(folder) && !CreateFolder(folder)) return false;
    // A program that keeps its data beside itself keeps doing so in the
    // new folder.
    bool dataFollow = f.dataBaseFolder.CompareWide(f.programFolder) == 0;
    f.programFolder = CPathString(folder);
    if (dataFollow) f.dataBaseFolder = f.programFolder;
    if (!name.IsEmpty()) f.programName = CPathString(name);
    return true;
}

CPathString MakeFilePath(const CWideString& base, const CWideString& subfolder, const CWideString& name,
                         const CWideString& extension) {
    CPathString path(base);
    if (!subfolder.IsEmpty()) {
        path.AppendWide(subfolder);
        path.AppendW(u"/");
    }
    path.AppendWide(name);
    if (!extension.IsEmpty()) {
        path.AppendW(u".");
        path.AppendWide(extension);
    }
    return path;
}

bool FileExists(const CWideString& path) {
    std::string hostPath;
    if (!ToHostPath(path, hostPath)) return false;
    std::FILE* file = host::FileOpen(hostPath.c_str(), "rb");
    if (!file) return false;
    host::FileClose(file);
    return true;
}

bool IsDirectory(const CWideString& path) {
    std::string hostPath;
    return ToHostPath(path, hostPath) && host::IsDirectory(hostPath.c_str());
}

bool CreateFolder(const CWideString& path) {
    std::string hostPath;
    if (!ToHostPath(path, hostPath)) return false;
    return host::MakeDirectory(hostPath.c_str()) || host::IsDirectory(hostPath.c_str());
}

bool DeleteFileIfExists(const CWideString& path) {
    std::string hostPath;
    if (!ToHostPath(path, hostPath)) return false;
    // A file that cannot be read is still there when it cannot be deleted.
    return host::RemoveFile(hostPath.c_str()) || !host::PathExists(hostPath.c_str());
}

CPathString GetFileNameFromPath(const CWideString& path) {
    const std::u16string& s = path.str();
    return FromUnits(s.substr(FileNameStart(s)));
}

CPathString GetFileExtension(const CWideString& path) {
    const std::u16string& s = path.str();
    size_t dot = ExtensionDot(s);
    if (dot == std::u16string::npos || dot + 1 == s.size()) return CPathString();
    return FromUnits(s.substr(dot + 1));
}

CPathString GetPathPart(const CWideString& path, int index) {
    const std::u16string& s = path.str();
    if (index < 0) {
        size_t start = FileNameStart(s);
        return start == 0 ? CPathString(path) : FromUnits(s.substr(0, start));
    }
    size_t start = 0;
    for (int k = 0;; ++k) {
        size_t end = s.find(kSeparator, start);
        if (k == index) {
            if (start >= s.size()) return CPathString();
            return FromUnits(s.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        }
        if (end == std::u16string::npos) return CPathString();
        start = end + 1;
    }
}

void SplitFileExtension(const CWideString& path, CStringBase& stem, CStringBase& extension) {
    const std::u16string& s = path.str();
    size_t dot = ExtensionDot(s);
    if (dot == std::u16string::npos) {
        stem.AssignW(s.c_str());
        extension.Clear();
        return;
    }
    stem.AssignW(s.substr(0, dot).c_str());
    extension.AssignW(s.substr(dot + 1).c_str());
}

bool GoToParentFolder(CWideString& path) {
    InitHostFolders();
    const std::u16string s = path.str();
    size_t i = s.rfind(kSeparator);
    if (i == std::u16string::npos) return false;
    if (i + 1 < s.size()) {
        path.AssignW(s.substr(0, i + 1).c_str());
        return true;
    }
    // Here i is the last position; d counts the last component and its
    // separator.
    size_t j = i == 0 ? std::u16string::npos : s.rfind(kSeparator, i - 1);
    size_t d = j == std::u16string::npos ? i + 1 : i - j;
    std::u16string last = s.substr(s.size() - d);
    if ((d == 2 && last == u"./") || (d == 3 && last == u"../")) {
        path.AppendW(u"../");
        return true;
    }
    path.AssignW(j == std::u16string::npos ? u"" : s.substr(0, j + 1).c_str());
    return true;
}

void CFolderListing::Clear() {
    folderNames_.DeleteAll();
    fileNames_.DeleteAll();
    folder_.Clear();
    hasParent_ = false;
    folderOrder_.clear();
    folderOrder_.shrink_to_fit();
    fileOrder_.clear();
    fileOrder_.shrink_to_fit();
    folderCount_ = 0;
    fileCount_ = 0;
}

bool CFolderListing::Open(const CWideString& folder, const CWideString& pattern) {
    Clear();
    if (!IsDirectory(folder)) return false;
    try {
        folder_ = CPathString(folder);
        if (!EndsWithSeparator(folder_.str())) folder_.AppendW(u"/");
        if (!List(pattern)) {
            Clear();
            return false;
        }
        folderCount_ = static_cast<u32>(folderNames_.GetCount());
        fileCount_ = static_cast<u32>(fileNames_.GetCount());
        folderOrder_.resize(folderCount_);
        fileOrder_.resize(fileCount_);
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    ResetOrder(true, true);
    return true;
}

bool CFolderListing::List(const CWideString& pattern) {
    std::string hostFolder, hostPattern;
    if (!ToHostPath(folder_, hostFolder)) return false;
    try {
        hostPattern = pattern.IsEmpty() ? std::string("*") : pattern.ToUtf8();
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<host::FolderEntry> entries;
    if (!host::ListFolder(hostFolder.c_str(), hostPattern.c_str(), entries)) return false;
    bool sawDot = false, sawDotDot = false;
    // The top of the file system lists a ".." that leads to itself.
    bool root = host::IsRootDirectory(hostFolder.c_str());
    for (const host::FolderEntry& e : entries) {
        if (e.name.empty()) continue;
        CPathString name;
        name.AssignUtf8(e.name.c_str());
        if (e.isFolder) {
            if (e.name == "." && !sawDot) {
                sawDot = true;
                continue;
            }
            if (e.name == ".." && !sawDotDot) {
                sawDotDot = true;
                hasParent_ = !root;
                continue;
            }
            folderNames_.Add(name);
        } else {
            fileNames_.Add(name);
        }
    }
    return hasParent_ || folderNames_.GetCount() > 0 || fileNames_.GetCount() > 0;
}

bool CFolderListing::GetEntry(int index, CStringBase& name, bool& isFolder) const {
    if (index < 0) return false;
    u32 i = static_cast<u32>(index);
    if (hasParent_) {
        if (i == 0) {
            name.AssignW(u"..");
            isFolder = true;
            return true;
        }
        --i;
    }
    const CStringBase* entry = nullptr;
    bool folder = i < folderCount_;
    if (folder) {
        entry = folderNames_.GetAt(static_cast<int>(folderOrder_[i]));
    } else if (i - folderCount_ < fileCount_) {
        entry = fileNames_.GetAt(static_cast<int>(fileOrder_[i - folderCount_]));
    }
    if (!entry) return false;
    name.AssignString(*entry);
    isFolder = folder;
    return true;
}

void CFolderListing::ResetOrder(bool folders, bool files) {
    if (folders)
        for (u32 i = 0; i < folderCount_; ++i) folderOrder_[i] = i;
    if (files)
        for (u32 i = 0; i < fileCount_; ++i) fileOrder_[i] = i;
}

bool CFolderListing::FilterByExtensions(CStringListBase& suffixes, bool ignoreCase, bool folders, bool files) {
    int suffixCount = suffixes.GetCount();
    if (suffixCount <= 0) return false;
    if (!((folders && folderCount_ > 0) || (files && fileCount_ > 0))) return false;
    if (!files || fileCount_ == 0) return false;
    std::vector<u32> kept;  // indices into the names, in the current order
    std::vector<bool> keep;
    try {
        std::vector<std::u16string> wanted;
        for (int k = 0; k < suffixCount; ++k) {
            const CStringBase* s = suffixes.GetAt(k);
            if (!s) continue;
            CWideString w;
            w.AssignString(*s);
            if (ignoreCase) w.MakeUpper();
            wanted.push_back(w.str());
        }
        keep.assign(static_cast<size_t>(fileNames_.GetCount()), false);
        for (u32 i = 0; i < fileCount_; ++i) {
            u32 index = fileOrder_[i];
            const CStringBase* entry = fileNames_.GetAt(static_cast<int>(index));
            if (!entry) continue;
            CWideString name;
            name.AssignString(*entry);
            if (ignoreCase) name.MakeUpper();
            const std::u16string& n = name.str();
            for (const std::u16string& suffix : wanted) {
                if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    kept.push_back(index);
                    keep[index] = true;
                    break;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Dropped names leave the list too, so that ResetOrder shows the kept
    // files and not the first names of the old listing.
    std::vector<u32> newIndex(keep.size(), 0);
    u32 next = 0;
    for (size_t i = 0; i < keep.size(); ++i)
        if (keep[i]) newIndex[i] = next++;
    for (size_t i = keep.size(); i-- > 0;)
        if (!keep[i]) fileNames_.RemoveRange(static_cast<int>(i), 1);
    for (size_t i = 0; i < kept.size(); ++i) fileOrder_[i] = newIndex[kept[i]];
    fileCount_ = static_cast<u32>(kept.size());
    fileOrder_.resize(fileCount_);
    return fileCount_ > 0;
}

}  // namespace common
