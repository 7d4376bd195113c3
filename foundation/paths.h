// Where the program and its data live, host path operations and folder
// listings. Paths use '/' as the separator and reach the file system as
// UTF-8.
#pragma once

#include <vector>

#include "foundation/lists.h"
#include "foundation/strings.h"
#include "foundation/types.h"

namespace common {

// Finds the program file and the user's data folder, the first time only.
// Every operation below that needs them calls it.
void InitHostFolders();
// Fills the folder cache from a given program file and application-data
// folder instead of asking the host; tests use it to keep out of the home.
void InitHostFoldersFrom(const CWideString& programFile, const CWideString& appDataFolder);

const CPathString& GetPathSeparator();
// With its trailing separator.
const CPathString& GetProgramFolder();
// Without folder and extension.
const CPathString& GetProgramName();
const CPathString& GetProgramExtension();

// The data folder named subfolder (the program name when empty) in the
// user's data folder for a program installed under /usr or /opt; the
// program folder for any other installation. With create the folder and
// its missing parents are made; when that fails the program folder serves.
CPathString GetDataFolder(const CWideString& subfolder, bool create);
// The same folder in the user's data folder, however the program is
// installed.
CPathString GetAppDataFolder(const CWideString& subfolder, bool create);
// Replaces the program folder (a separator is appended to the caller's
// string when missing) and, when name is not empty, the program name.
bool SetProgramFolder(CWideString& folder, const CWideString& name, bool create);
// base + subfolder + separator (when subfolder is given) + name + "." +
// extension (when given). base ends with a separator already.
CPathString MakeFilePath(const CWideString& base, const CWideString& subfolder, const CWideString& name,
                         const CWideString& extension);

// True when the path names a file that opens for reading.
bool FileExists(const CWideString& path);
bool IsDirectory(const CWideString& path);
// One level; true also when the folder exists already.
bool CreateFolder(const CWideString& path);
// True when nothing is left at the path.
bool DeleteFileIfExists(const CWideString& path);

// The text after the last separator.
CPathString GetFileNameFromPath(const CWideString& path);
// The text after the last '.' of the file name; empty when there is none
// or the name ends with it.
CPathString GetFileExtension(const CWideString& path);
// index < 0: the folder part with its separator (the whole path without
// one); else the index-th component, 0 being the text before the first
// separator.
CPathString GetPathPart(const CWideString& path, int index);
// Splits the file name at its last '.'; the dot goes to neither part.
void SplitFileExtension(const CWideString& path, CStringBase& stem, CStringBase& extension);
// Cuts the path to its parent folder; "./" and "../" paths gain a "../".
bool GoToParentFolder(CWideString& path);

// The entries of one folder: ".." first when the folder has a parent, then
// the sub-folders, then the files, each in the order arrays' order (the
// host's order after Open).
class CFolderListing {
public:
    CFolderListing() = default;
    CFolderListing(const CFolderListing&) = delete;
    CFolderListing& operator=(const CFolderListing&) = delete;

    // An empty pattern lists everything; patterns are shell wildcards, case
    // ignored.
    bool Open(const CWideString& folder, const CWideString& pattern);
    bool GetEntry(int index, CStringBase& name, bool& isFolder) const;
    // Keeps the files whose names end with one of the suffixes; folders
    // stay. True when a file was kept.
    bool FilterByExtensions(CStringListBase& suffixes, bool ignoreCase, bool folders, bool files);
    void ResetOrder(bool folders, bool files);
    void Clear();
    bool List(const CWideString& pattern);

    const CPathString& GetFolder() const { return folder_; }
    bool HasParent() const { return hasParent_; }
    u32 GetFolderCount() const { return folderCount_; }
    u32 GetFileCount() const { return fileCount_; }
    int GetEntryCount() const { return (hasParent_ ? 1 : 0) + static_cast<int>(folderCount_ + fileCount_); }

private:
    CPathString folder_;
    // The lists move their cursors on every access.
    mutable CStringList folderNames_;
    mutable CStringList fileNames_;
    bool hasParent_ = false;
    std::vector<u32> folderOrder_;
    std::vector<u32> fileOrder_;
    u32 folderCount_ = 0;
    u32 fileCount_ = 0;
};

}  // namespace common
