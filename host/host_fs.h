// Folders and file names on the host file system, by UTF-8 path.
#pragma once

#include <string>
#include <vector>

namespace host {

// stat() follows symbolic links, so a link to a folder is a folder.
bool PathExists(const char* path);
bool IsDirectory(const char* path);
// Creates one folder level; true only when this call created it.
bool MakeDirectory(const char* path);
// Creates every missing level; true when the folder exists afterwards.
bool MakeDirectories(const char* path);
// True when the file was removed.
bool RemoveFile(const char* path);
// True for the top of the file system, where ".." is the folder itself.
bool IsRootDirectory(const char* path);

// The program file, from /proc/self/exe; empty when it cannot be read.
std::string GetProgramFilePath();
// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share (the home
// from the password database when HOME is unset); no trailing '/'. Empty
// when no home can be found.
std::string GetUserDataFolder();

struct FolderEntry {
    std::string name;
    bool isFolder;
};
// Every entry of the folder in the host's order, "." and ".." included, that
// matches the pattern (shell wildcards, case ignored; "*" and "*.*" match
// all). False when the folder cannot be opened.
bool ListFolder(const char* folder, const char* pattern, std::vector<FolderEntry>& out);

}  // namespace host
