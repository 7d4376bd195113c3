// The CMOS data file: the 256 CMOS bytes and the complement of the BIOS
// fingerprint they were last used with, 260 bytes, in the "states" folder
// of the data folder (read also from the program folder's "states").
#include <cstdio>

#include "devices/rtc_cmos.h"
#include "foundation/file_stream.h"
#include "foundation/paths.h"

namespace emu {

namespace {

const char16_t kDataFolderName[] = u"ZANVorluEmu";
const char16_t kStatesFolder[] = u"states";
const char16_t kExtension[] = u"rtc";

common::CPathString PathIn(const common::CPathString& folder, const common::CNarrowString& name) {
    common::CPathString file;
    file.AssignUtf8(name.c_str());
    return common::MakeFilePath(folder, common::CPathString(kStatesFolder), file, common::CPathString(kExtension));
}

// The data folder's file when it exists, else the program folder's when
// that exists, else the data folder's.
common::CPathString ResolveForReading(const common::CNarrowString& name) {
    const common::CPathString first = PathIn(common::GetDataFolder(common::CPathString(kDataFolderName), false), name);
    if (common::FileExists(first)) return first;
    const common::CPathString second = PathIn(common::GetProgramFolder(), name);
    if (common::FileExists(second)) return second;
    return first;
}

}  // namespace

bool CRtcCmos::LoadCmosFile(const common::CNarrowString& name) {
    biosFingerprint_ = 0;
    const common::CPathString path = ResolveForReading(name);
    // No file yet (a board's first run): the caller builds the defaults.
    if (!common::FileExists(path)) return false;
    common::CFileStream file;
    if (!file.OpenMode(path, false) || !file.CanRead() || !file.Seek(0)) return false;
    i64 n = file.GetSize();
    if (n > 256) n = 256;
    if (n < 0) n = 0;
    const i64 got = file.Read(s_.ram, n);
    u8 trailer[4] = {};
    const i64 gotTrailer = file.Read(trailer, 4);
    file.Close();
    biosFingerprint_ = static_cast<u32>(trailer[0]) | static_cast<u32>(trailer[1]) << 8 |
                       static_cast<u32>(trailer[2]) << 16 | static_cast<u32>(trailer[3]) << 24;
    return got == n && gotTrailer == 4;
}

bool CRtcCmos::SaveCmosFile(const common::CNarrowString& name) {
    const common::CPathString folder = common::GetDataFolder(common::CPathString(kDataFolderName), true);
    common::CPathString states(folder);
    states.AppendW(kStatesFolder);
    common::CreateFolder(states);
    const common::CPathString path = PathIn(folder, name);
    // Written under a temporary name and renamed over the old file only when
    // complete, so that a failed write keeps the previous bytes.
    common::CPathString temporary(path);
    temporary.AppendW(u".tmp");
    bool ok = false;
    {
        common::CFileStream file;
        if (file.Open(temporary, true) && file.CanWrite()) {
            const u8 trailer[4] = {static_cast<u8>(biosFingerprint_), static_cast<u8>(biosFingerprint_ >> 8),
                                   static_cast<u8>(biosFingerprint_ >> 16), static_cast<u8>(biosFingerprint_ >> 24)};
            ok = file.Write(s_.ram, 256) == 256 && file.Write(trailer, 4) == 4;
            if (file.Close() != 0) ok = false;
        }
    }
    if (ok) ok = std::rename(temporary.ToUtf8().c_str(), path.ToUtf8().c_str()) == 0;
    if (ok) return true;
    common::DeleteFileIfExists(temporary);
    ReportError("[ERROR] Error while saving CMOS data to file \"%s\"",
                common::GetFileNameFromPath(path).ToUtf8().c_str());
    return false;
}

void CRtcCmos::DeleteCmosFile() {
    if (fileName_.IsEmpty()) return;
    const common::CPathString path = ResolveForReading(fileName_);
    if (common::FileExists(path)) common::DeleteFileIfExists(path);
    biosFingerprint_ = 0;
}

void CRtcCmos::CheckBiosFingerprint(u32 value) {
    if (fileName_.IsEmpty() || ~value == biosFingerprint_) return;
    ++s_.ram[0x2E];
    s_.ram[0x2F] = static_cast<u8>(~s_.ram[0x2F]);
    biosFingerprint_ = ~value;
}

}  // namespace emu
