// Firmware images: finding the file a device names and copying its bytes
// into a host buffer or into emulated RAM. The files come from the user's
// disk, so every size is checked against the limits and the destination
// before a byte is copied.
#include <string>

#include "foundation/file_stream.h"
#include "foundation/memory_stream.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "framework/computer.h"
#include "framework/device.h"
#include "framework/memory_map.h"
#include "host/file_check.h"
#include "host/firmware_alias.h"

namespace emu {

using common::CFileStream;
using common::CNarrowString;
using common::CPathString;

namespace {

// Candidate names a loader can be given for one image; shorter lists are filled up with null.
constexpr int kMaxCandidates = 5;

bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }
// Keeps null out of the "%s" of the messages, where it would be undefined behaviour.
const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// The machine's two type ids; false when the device has no machine that
// can name its type, and the search then leaves out the type-id folders.
bool GetMachineTypeIds(CComputerInterface* computer, CNarrowString& typeId, CNarrowString& typeId2) {
    // A device without a computer ends here as well, since the cast of a null pointer is null.
    CComputer* machine = dynamic_cast<CComputer*>(computer);
    if (machine == nullptr) return false;
    // A null id is the empty text: its folder adds nothing to the path.
    typeId.Assign(machine->GetTypeId());
    typeId2.Assign(machine->GetTypeId2());
    return true;
}

// configs/<type>/name, configs/<type2>/name, configs/name, name under base.
bool FindIn(const CPathString& base, const CPathString& name, bool haveTypes, const CPathString& typeId,
            const CPathString& typeId2, CPathString& found) {
    // Searched from the most specific folder to the most general, so a machine's own file hides a
    // shared one of the same name. With type ids "at" and "xt", "bios.bin" is looked for in
    // configs/at, configs/xt, configs and then base itself.
    const CPathString configs = common::MakeFilePath(base, CPathString("configs"), CPathString(), CPathString());
    CPathString candidates[4];
    int count = 0;
    if (haveTypes) {
        candidates[count++] = common::MakeFilePath(configs, typeId, name, CPathString());
        candidates[count++] = common::MakeFilePath(configs, typeId2, name, CPathString());
    }
    candidates[count++] = common::MakeFilePath(configs, CPathString(), name, CPathString());
    candidates[count++] = common::MakeFilePath(base, CPathString(), name, CPathString());
    for (int i = 0; i < count; ++i) {
        // Existence alone decides. An empty file in an earlier folder is still the one chosen, and
        // OpenFirstFile then goes on to the next name, not to the next folder. When nothing
        // exists, found stays as it was.
        if (common::FileExists(candidates[i])) {
            found = candidates[i];
            return true;
        }
    }
    return false;
}

// The candidate's name, or the host file that stood in for it.
std::string LoadedName(CDevice& device, const char* name) {
    common::CPathString path;
    // Repeats the search, because the loaders keep the candidate's index and not its path. If the
    // last part of the path equals the name, the short name is enough; a file found under another
    // name is shown with its full path, so the user sees what was really loaded.
    if (device.FindFile(CNarrowString(name), path)) {
        const std::string file = path.ToUtf8();
        const size_t slash = file.rfind('/');
        if (file.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) != 0) return file;
    }
    return name;
}

// The part every single-file loader shares: search, then the size limits.
// Answers the candidate index with the file open, or 0 with it closed.
int OpenWithinLimits(CDevice& device, CFileStream& file, u32 min, u32 max, const char* description,
                     const char* const (&names)[kMaxCandidates], i64* size) {
    // The index counts from 1 so that 0 can mean failure; the name belonging to it is therefore
    // names[index - 1].
    const int index =
        device.OpenFirstFile(&file, description, names[0], names[1], names[2], names[3], names[4], false);
    if (index == 0) return 0;
    const char* name = names[index - 1];
    *size = file.GetSize();
    // A limit of 0 means no limit, and both limits are inclusive: with min 8192 a file of 8192
    // bytes passes and one of 8191 is refused. A refusal ends the load; the remaining candidates
    // are not tried. *size is already set by then, so callers must go by the returned index.
    if (min != 0 && *size < static_cast<i64>(min)) {
        device.PrintError("[ERROR] File \"%s\" is too small to be loaded (<%u)!", name, min);
        file.Close();
        return 0;
    }
    if (max != 0 && *size > static_cast<i64>(max)) {
        device.PrintError("[ERROR] File \"%s\" is too big to be loaded (>%u)!", name, max);
        file.Close();
        return 0;
    }
    return index;
}

// RAM from position on, stride 1. The candidate index, 0 on failure.
int LoadToRam(CDevice& device, u64 position, u32 min, u32 max, const char* description,
              const char* const (&names)[kMaxCandidates], i64* size) {
    CFileStream file;
    const int index = OpenWithinLimits(device, file, min, max, description, names, size);
    if (index == 0) return 0;
    const char* name = names[index - 1];
    // A device without a memory map fails here with the same message as a refused copy, after the
    // file has been found and measured.
    if (device.memoryMap == nullptr || !device.memoryMap->CopyStreamToRam(&file, position, 1, 1)) {
        device.PrintError("[ERROR] Can not load file \"%s\" to memory at position %llXh (%s)!", name,
                          static_cast<unsigned long long>(position), description);
        file.Close();
        return 0;
    }
    device.Print("[INIT] File \"%s\" loaded to memory at position %llXh (%s)", name,
                 static_cast<unsigned long long>(position), description);
    file.Close();
    return index;
}

// Reads the first usable candidate into a caller's buffer of max bytes.
// With an end the messages give the position end - size, and an image larger
// than end is refused without a message.
i64 LoadToPointer(CDevice& device, void* destination, const u64* end, u32 min, u32 max, const char* description,
                  const char* const (&names)[kMaxCandidates]) {
    // No message for a null destination, unlike the missing limit below.
    if (destination == nullptr) return 0;
    // Without a limit nothing bounds the copy into the caller's buffer.
    if (max == 0) {
        device.PrintError("[ERROR] Can not load file \"%s\" (%s)!", TextOrEmpty(names[0]), description);
        return 0;
    }
    CFileStream file;
    i64 size = 0;
    const int index = OpenWithinLimits(device, file, min, max, description, names, &size);
    if (index == 0) return 0;
    const char* name = names[index - 1];
    // An image larger than end would start below address 0.
    if (end && static_cast<u64>(size) > *end) {
        file.Close();
        return 0;
    }
    // The position serves only the messages; the bytes go to the start of destination in either
    // case. With end 100000h and an image of 20000h bytes the message says E0000h. The check above
    // keeps the subtraction from wrapping around.
    const u64 position = end ? *end - static_cast<u64>(size) : 0;
    // A short read counts as failure, though the buffer may already hold part of the image.
    const bool read = file.Read(destination, size) >= size;
    file.Close();
    if (!read) {
        if (end)
            device.PrintError("[ERROR] Can not load file \"%s\" to memory at position %llXh (%s)!", name,
                              static_cast<unsigned long long>(position), description);
        else
            device.PrintError("[ERROR] Can not load file \"%s\" (%s)!", name, description);
        return 0;
    }
    if (end)
        device.Print("[INIT] File \"%s\" loaded to memory at position %llXh (%s)", name,
                     static_cast<unsigned long long>(position), description);
    else
        device.Print("[INIT] File \"%s\" is loaded (%s)", LoadedName(device, name).c_str(), description);
    // The answer is the number of bytes, not the candidate index that LoadToRam gives.
    return size;
}

}  // namespace

namespace {

// After every folder, the host's firmware packages under their own names.
bool FindHostAlias(const common::CStringBase& name, common::CStringBase& path) {
    // The host lookup takes UTF-8, so the name goes through a wide string on the way in and the
    // result on the way back. path is written only on success, which FindFile relies on.
    common::CWideString wide;
    wide.AssignString(name);
    std::string hostPath;
    if (!host::FindFirmwareAlias(wide.ToUtf8().c_str(), &hostPath)) return false;
    common::CWideString found;
    found.AssignUtf8(hostPath.c_str());
    path.AssignWide(found);
    return true;
}

}  // namespace

bool CDevice::FindFile(const common::CStringBase& name, common::CStringBase& path) {
    // Cleared before anything can fail: OpenFirstFile takes a path that is not empty as a file
    // found but not usable.
    path.Clear();
    if (name.IsEmpty()) return false;
    CPathString fileName;
    fileName.AssignString(name);

    CNarrowString typeId;
    CNarrowString typeId2;
    const bool haveTypes = GetMachineTypeIds(computer, typeId, typeId2);
    const CPathString type(typeId);
    const CPathString type2(typeId2);

    CPathString found;
    // The program's folder comes before the data folder, so a file there wins even if the data
    // folder holds one in a more specific configs folder.
    if (FindIn(common::GetProgramFolder(), fileName, haveTypes, type, type2, found)) {
        path.AssignWide(found);
        return true;
    }
    // A program that keeps no separate data folder gets its own folder here,
    // and the same paths are simply tried again.
    const CPathString data = common::GetDataFolder(CPathString("ZANVorluEmu"), false);
    if (common::IsDirectory(data) && FindIn(data, fileName, haveTypes, type, type2, found)) {
        path.AssignWide(found);
        return true;
    }
    // Tried last, so a file the user has put in one of the folders takes precedence over the
    // host's package.
    return FindHostAlias(name, path);
}



// Returns the position of the name that opened, counted from 1, with the file left open for the
// caller; on 0 the file is closed. Failures are reported here, so callers add no message of their
// own.
int CDevice::OpenFirstFile(CFileStream* file, const char* description, const char* name1, const char* name2,
                           const char* name3, const char* name4, const char* name5, bool verbose) {
    if (file == nullptr) return 0;
    file->Close();
    const char* const names[kMaxCandidates] = {name1, name2, name3, name4, name5};
    // An empty first name means there is nothing to look for, and no message is printed.
    if (IsEmptyText(names[0])) return 0;
    description = TextOrEmpty(description);

    int tried = 0;
    for (int k = 0; k < kMaxCandidates; ++k) {
        // Counts the names really tried; the messages after the loop depend on it.
        tried = k + 1;
        CPathString path;
        // An existing file must also open and hold at least one byte; otherwise the next name gets
        // its turn.
        if (FindFile(CNarrowString(names[k]), path) && file->OpenMode(path, false) && file->GetSize() > 0) {
            if (verbose) Print("[INIT] Loaded file \"%s\" (%s)", names[k], description);
            return k + 1;
        }
        // Found but of no use (empty, or refused by the host): said so
        // before the search goes on.
        if (!path.IsEmpty()) {
            const std::string problem = host::ReadableFileProblem(path.ToUtf8(), "Firmware file");
            if (!problem.empty()) PrintError("[ERROR] %s (%s)", problem.c_str(), description);
        }
        // An empty file has been opened by now, so it is closed before the stream is used for the
        // next name.
        file->Close();
        // The first empty name ends the list, and names after a gap are not looked at: "a.bin",
        // "b.bin", null, "c.bin" tries only two.
        if (k + 1 == kMaxCandidates || IsEmptyText(names[k + 1])) break;
    }

    if (tried == 1) {
        PrintError("[ERROR] File \"%s\" (%s) not found!", names[0], description);
        return 0;
    }
    PrintError("[ERROR] No one of files found (%s): ", description);
    // One line for each name, joined by "or": two names give "a.bin" or, then "b.bin".
    for (int k = 0; k < tried; ++k) PrintError("   \"%s\"%s", names[k], k + 1 < tried ? " or " : "");
    return 0;
}

int CDevice::LoadFileToBuffer(common::CMemoryStream* buffer, u32 min, u32 max, const char* description,
                              const char* name1, const char* name2, const char* name3, const char* name4,
                              const char* name5) {
    if (buffer == nullptr) return 0;
    // Old contents go first, so a file that is missing or outside the limits leaves the buffer
    // released, not filled with an earlier image.
    buffer->Release();
    description = TextOrEmpty(description);
    const char* const names[kMaxCandidates] = {name1, name2, name3, name4, name5};
    CFileStream file;
    i64 size = 0;
    const int index = OpenWithinLimits(*this, file, min, max, description, names, &size);
    if (index == 0) return 0;
    const char* name = names[index - 1];

    if (!buffer->Create(size, -1)) {
        buffer->Release();
        PrintError("[ERROR] Can not load file \"%s\" to memory (%s)!", name, description);
        file.Close();
        return 0;
    }
    // Reads from offset 0 and asks for the buffer's full size. After a short read the buffer keeps
    // its storage, so callers must tell failure by the answer 0.
    if (file.ReadAt(buffer->GetBuffer(), 0, buffer->GetSize()) < buffer->GetSize()) {
        PrintError("[ERROR] Can not load file \"%s\" to memory (%s)!", name, description);
        file.Close();
        return 0;
    }
    Print("[INIT] File \"%s\" loaded to memory (%s)", name, description);
    file.Close();
    return index;
}

// max also tells how large the destination is, so it must not exceed the room there; 0 is refused.
// Returns the bytes read, 0 on failure.
i64 CDevice::LoadFileToPointer(void* destination, u32 min, u32 max, const char* description, const char* name1,
                               const char* name2, const char* name3, const char* name4, const char* name5) {
    const char* const names[kMaxCandidates] = {name1, name2, name3, name4, name5};
    return LoadToPointer(*this, destination, nullptr, min, max, TextOrEmpty(description), names);
}

// end is the address just past the image in the emulated machine. It sets the reported position
// and the largest size accepted, not where the host buffer is written.
i64 CDevice::LoadFileToPointerEnd(void* destination, u64 end, u32 min, u32 max, const char* description,
                                  const char* name1, const char* name2, const char* name3, const char* name4,
                                  const char* name5) {
    const char* const names[kMaxCandidates] = {name1, name2, name3, name4, name5};
    return LoadToPointer(*this, destination, &end, min, max, TextOrEmpty(description), names);
}

i64 CDevice::LoadFileToRamGetSize(u64 position, u32 min, u32 max, const char* description, const char* name1,
                                  const char* name2, const char* name3, const char* name4, const char* name5) {
    const char* const names[kMaxCandidates] = {name1, name2, name3, name4, name5};
    i64 size = 0;
    // The size is filled in even for a file the limits refuse, so it counts only when the index is
    // not 0.
    return LoadToRam(*this, position, min, max, TextOrEmpty(description), names, &size) != 0 ? size : 0;
}

// Returns which candidate was loaded, counted from 1, for callers that act differently by file.
int CDevice::LoadFileToRam(u64 position, u32 min, u32 max, const char* description, const char* name1,
                           const char* name2, const char* name3, const char* name4, const char* name5) {
    const char* const names[kMaxCandidates] = {name1, name2, name3, name4, name5};
    i64 size = 0;
    return LoadToRam(*this, position, min, max, TextOrEmpty(description), names, &size);
}

// For images that must finish at a fixed address whatever their size. The file is opened once just
// to learn its size: with end 100000h, a file of 10000h bytes goes to F0000h and one of 8000h to
// F8000h.
int CDevice::LoadFileToRamEnd(u64 end, u32 min, u32 max, const char* description, const char* name1,
                              const char* name2, const char* name3, const char* name4, const char* name5) {
    CFileStream file;
    if (OpenFirstFile(&file, TextOrEmpty(description), name1, name2, name3, name4, name5, false) == 0) return 0;
    const u64 size = static_cast<u64>(file.GetSize());
    file.Close();
    // end - size is unsigned and would wrap to a huge address. This case returns 0 without a
    // message.
    if (size > end) return 0;
    // Searched again: the limits apply to what is actually loaded.
    return LoadFileToRam(end - size, min, max, description, name1, name2, name3, name4, name5);
}

// Joins two images that each hold every second byte: the even file goes to position, position + 2
// and so on, the odd file to the addresses between. Two files of 8000h bytes at F0000h fill F0000h
// to FFFFFh. No size limits are applied, only that the sizes agree.
bool CDevice::LoadFilePairToRam(u64 position, const char* description, const char* evenName, const char* oddName,
                                const char* evenAlternative, const char* oddAlternative) {
    description = TextOrEmpty(description);
    CFileStream even;
    CFileStream odd;
    if (OpenFirstFile(&even, description, evenName, evenAlternative, nullptr, nullptr, nullptr, false) == 0)
        return false;
    if (OpenFirstFile(&odd, description, oddName, oddAlternative, nullptr, nullptr, nullptr, false) == 0) {
        even.Close();
        return false;
    }
    // The messages name the names first given, whichever candidate was found.
    evenName = TextOrEmpty(evenName);
    oddName = TextOrEmpty(oddName);
    bool ok = false;
    // Tested before the first copy, so a mismatched pair leaves RAM untouched; the longer file
    // would otherwise run on with gaps between its bytes.
    if (even.GetSize() != odd.GetSize()) {
        PrintError("[ERROR] Files \"%s\" and \"%s\" should have equal sizes!", evenName, oddName);
    } else if (memoryMap == nullptr || !memoryMap->CopyStreamToRam(&even, position, 1, 2)) {
        PrintError("[ERROR] Can not load file \"%s\" to memory at position %llXh (%s)!", evenName,
                   static_cast<unsigned long long>(position), description);
    } else if (!memoryMap->CopyStreamToRam(&odd, position + 1, 1, 2)) {
        // The even file has been copied by now, and its bytes stay in RAM when the odd one fails.
        PrintError("[ERROR] Can not load file \"%s\" to memory at position %llXh (%s)!", oddName,
                   static_cast<unsigned long long>(position), description);
    } else {
        Print("[INIT] Files \"%s\" and \"%s\" loaded to memory at position %llXh (%s)", evenName, oddName,
              static_cast<unsigned long long>(position), description);
        ok = true;
    }
    even.Close();
    odd.Close();
    return ok;
}

bool CDevice::LoadFilePairToRamEnd(u64 end, const char* description, const char* evenName, const char* oddName) {
    const char* text = TextOrEmpty(description);
    CFileStream even;
    CFileStream odd;
    if (OpenFirstFile(&even, text, evenName, nullptr, nullptr, nullptr, nullptr, false) == 0) return false;
    if (OpenFirstFile(&odd, text, oddName, nullptr, nullptr, nullptr, nullptr, false) == 0) return false;
    // The pair takes up the sum of both sizes, since the files are interleaved: two files of 8000h
    // bytes with end 100000h start at F0000h.
    const u64 total = static_cast<u64>(even.GetSize()) + static_cast<u64>(odd.GetSize());
    even.Close();
    odd.Close();
    // Keeps end - total from wrapping below address 0; no message is printed.
    if (total > end) return false;
    // Opens both files again by name, and the check for equal sizes happens there. This form takes
    // no alternative names, hence the nulls.
    return LoadFilePairToRam(end - total, description, evenName, oddName, nullptr, nullptr);
}

}  // namespace emu
