// The built-in BIOS: a device that answers guest interrupt vectors with host
// code. For each of 256 vectors it can write a short x86 stub whose first
// instruction is the emulator call F1h, n, and it can take a guest's INT
// before the vector table is used. Alone it is the machine's whole firmware,
// with its stubs at the usual F000h entry points; beside an external
// firmware it is a patcher that, at the first INT 19h (or INT 13h), writes
// its stub wherever the current vector table entry of each enabled vector
// points. Besides the vectors it keeps an EMS driver with a page frame at
// D0000h, the INT 40h floppy shortcut, a matcher for a few boot texts and
// the POST code port 80h, which it observes through a write tap.
//
// The services work on the machine's one x86 register file and reach guest
// memory through the processor's supervisor and checked accessors.
#pragma once

#include <memory>
#include <vector>

#include "foundation/types.h"
#include "framework/device.h"
#include "storage/bios_video.h"

struct X86SegmentRegister;

namespace emu {

class CCpuInterface;
class CDiskDrive;
class CRtcCmos;
class CKbc8042;
class CVideoDevice;

class CBuiltinBios : public CDevice {
public:
    static constexpr u32 kVectorCount = 256;
    static constexpr u16 kRomSegment = 0xF000;
    // The shared IRET every unserved vector points at.
    static constexpr u16 kIretOffset = 0xFF53;
    // Where the EMS entry is built at the deferred installation.
    static constexpr u32 kEmsEntry = 0xCFFC0;
    static constexpr u32 kMaxDrives = 4;
    static constexpr u16 kPostPort = 0x80;

    // Writes the vector's stub at *position in the RAM image and advances
    // it; writes nothing when the stub does not fit below the RAM end.
    using StubBuilder = void (*)(CBuiltinBios* bios, u32 vector, u64* position);
    // Called for the guest's INT of the vector; true takes the interrupt.
    using PreHook = bool (*)(CBuiltinBios* bios, u32 vector);
    // The INT 10h service until the video BIOS is attached; true = handled.
    using VideoServiceFn = bool (*)(void* context);

    struct Vector {
        bool provided = false;
        bool hookEnabled = true;
        u16 romSegment = kRomSegment;
        u16 romOffset = 0;
        StubBuilder builder = nullptr;
        PreHook preHook = nullptr;
    };

    // The expanded memory: a pool of 16 KB pages, 256 handles and a 64 KB
    // page frame of four physical pages at D000h.
    class CEmsMemory {
    public:
        static constexpr u32 kPageSize = 16384;
        static constexpr u32 kHandles = 256;
        static constexpr u32 kMaxPoolPages = 65536;
        static constexpr u32 kFrameBase = 0xD0000;
        static constexpr u16 kFrameSegment = 0xD000;
        // What one state may hold in page lists (u16 entries).
        static constexpr u32 kMaxListEntries = 8192;

        struct Mapping {
            u16 handle = 0xFFFF;
            u16 logical = 0xFFFF;
        };

        CEmsMemory() = default;
        ~CEmsMemory() { Initialise(0); }

        // Frees every handle; makes (or zero-fills) a pool of megabytes MB;
        // 0 releases it.
        void Initialise(u8 megabytes);
        u8 MapPage(u32 handle, u32 logical, u32 physical);
        u8 SetPhysicalPage(u32 physical, u32 handle, u32 logical);
        bool ValidHandle(u32 handle) const;
        // The window of physical page p from map[p]; null when it names no
        // page of a live handle.
        u8* WindowFor(const Mapping& m) const;
        void RecomputeWindows();

        bool Read(u32 address, i8 size, void* out) const;
        bool Write(u32 address, i8 size, const void* in);

        // The INT 67h service on the CPU registers; false without a pool.
        bool Service();

        bool SaveState(common::CStateArchive* archive) const;
        // Refused whole: nothing changes unless every field checks out.
        bool LoadState(common::CStateArchive* archive);

        u32 PoolPages() const { return size / kPageSize; }

        std::unique_ptr<u8[]> memory;
        u32 size = 0;
        u8* window[4] = {};
        Mapping map[4];
        Mapping savedMap[4];
        std::unique_ptr<u16[]> pages[kHandles];
        u16 pageCount[kHandles] = {};
        u8 names[kHandles][8] = {};
        u8 usedPages[kMaxPoolPages / 8] = {};
        u16 freeHandles = kHandles;
        u16 freePages = 0;
        u8 status = 0;
        // Page-map and page-list entries the calls walked, for their charge.
        u64 entriesWalked = 0;
    };

    // Beside the call itself a service is charged guest cycles for its
    // work, so that the host work a guest can ask of the BIOS keeps in
    // proportion to the guest time it takes: each access of the video
    // service to the adapter (a window byte, a register port, a mode set's
    // store to video memory), each byte
    // moved between guest memory and a disk or within guest memory, each
    // entry of an EMS page map or page list a call walks, and each drop of
    // the translated code. The rates are this system's choice.
    static constexpr u64 kCyclesPerVideoAccess = 8;
    static constexpr u64 kCyclesPerByteMoved = 2;
    static constexpr u64 kCyclesPerEmsEntry = 8;
    static constexpr u64 kCyclesPerCodeDrop = 20000;

    CBuiltinBios();
    ~CBuiltinBios() override;

    bool Start(int* value) override;
    void Stop() override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // ---- set-up by the machine
    // The board (its chipset model, null for none), the machine, the video
    // adapter with its kind (0 CGA, 2 VGA) and the RTC.
    bool AttachMachine(CDevice* board, CComputerInterface* machine, CDevice* adapter, u32 kind, CRtcCmos* rtc);
    void SetKeyboardController(CKbc8042* keyboard) { keyboard_ = keyboard; }
    // The board's code for the POST reactions (0 none).
    void SetBoardCode(i32 code) { boardCode_ = code; }
    // Null drives are accepted and take no place.
    bool AddFloppyDrive(CDiskDrive* drive);
    bool AddHardDisk(CDiskDrive* drive);
    void SetFirmwareLayout(u32 code) { firmwareLayout = code; }
    // The write tap on port 80h; reads stay with the port's owner.
    bool RegisterPostPort();
    bool InstallVectors();
    bool InstallVector(u32 vector, bool force);
    void SetAllHooks(bool on);
    bool SetInterruptHook(u32 vector, bool on);
    // The card the video BIOS drives; its context is brought up to date
    // before every INT 10h.
    void SetVideoAdapter(CVideoDevice* adapter) { videoAdapter_ = adapter; }
    CBiosVideo* GetVideo() { return &video_; }
    // The INT 10h service: the video BIOS's entry over GetVideo() in the
    // machine; without one INT 10h is not handled.
    void SetVideoService(VideoServiceFn service, void* context) {
        videoService_ = service;
        videoContext_ = context;
    }

    // ---- called by the ATA and ATAPI drives, which hold this link
    CBuiltinBios** GetLink() { return &link_; }
    void NoteGuestDiskRead() { bootCountdown = 0; }
    void NoteGuestPacketCommand();

    // ---- the callbacks on the interrupt bus
    static bool OnServiceCall(void* context, u32 vector, u32, u32, CCpuInterface* cpu, u64* cycles);
    static bool OnInterrupt(void* context, u32 vector, u32, u32, CCpuInterface* cpu, u64* cycles);
    static bool OnPostWrite(void* context, u32 port, u32 size, const void* in);
    static bool ReadFrame(void* context, u32 low, u32 high, i8 size, void* buffer, bool peek);
    static bool WriteFrame(void* context, u32 low, u32 high, i8 size, const void* buffer);

    // ---- services (true = handled)
    bool Dispatch(u32 vector);
    bool DiskService(u32 vector);
    bool TimerTick();
    bool KeyboardInterrupt();
    bool KeyboardService();
    bool TimeOfDay();
    bool SystemService();
    bool SerialService();
    bool BootService();
    bool VideoService();
    void PrintText(const char* text, bool newline);
    void ShowBanner();
    // The key word of a make code under the flags; 0 when it has none.
    static u16 TranslateKey(u8 code, u16 flags);
    // One character through the boot-text matcher.
    void FeedMatcher(u8 c);

    // ---- stubs
    static void BuildDefault(CBuiltinBios* bios, u32 vector, u64* position);
    static void BuildIret(CBuiltinBios* bios, u32 vector, u64* position);
    static void BuildTimer(CBuiltinBios* bios, u32 vector, u64* position);
    static void BuildKeyboard(CBuiltinBios* bios, u32 vector, u64* position);
    static void BuildEndOfInterrupt(CBuiltinBios* bios, u32 vector, u64* position);
    static void BuildCallIret(CBuiltinBios* bios, u32 vector, u64* position);
    static void BuildKeyboardRead(CBuiltinBios* bios, u32 vector, u64* position);
    static void BuildPrinter(CBuiltinBios* bios, u32 vector, u64* position);
    static void BuildRtc(CBuiltinBios* bios, u32 vector, u64* position);
    static void BuildEms(CBuiltinBios* bios, u32 vector, u64* position);
    // The vector table and the shared IRET as Start writes them.
    void WriteVectorTable();
    // The stubs of every enabled provided vector where the table points.
    void InstallPending();

    const Vector& GetVector(u32 v) const { return vectors_[v & 0xFF]; }
    CEmsMemory* GetEms() const { return ems_.get(); }
    u8 GetPostCode() const { return postCode; }
    u32 GetGuestKind() const { return guestKind; }
    bool IsMatcherActive() const { return matcherActive; }
    int GetFloppyCount() const { return floppyCount_; }
    int GetHardDiskCount() const { return hardDiskCount_; }

    // ---- saved fields
    bool installPending = false;  // "CAPN": stubs written at the next trigger
    u8 postCode = 0;              // "CODP": last byte written to port 80h
    i32 postCodeBias = 0;         // "PSCD"
    bool matcherActive = false;   // "DKIB"
    u32 guestKind = 0;            // "DKAB"
    bool floppyRedirect = false;  // "RD40": INT 13h floppy requests come as INT 40h
    bool dmod = false;            // "DMOD"
    u8 bpch = 0;                  // "BPCH"
    bool flushOnBoot = false;     // "CPDM"
    u32 firmwareLayout = 0;       // "PMOD": 2 = INT 13h installs nothing
    u32 diskMode = 0;             // "DRCM": 2 = hard disks not served
    u8 bootCountdown = 0;         // "DCDB": 0 to 3

    // ---- emulator bookkeeping
    u32 videoKind = 2;

private:
    // Guest RAM image helpers: false when the bytes do not fit.
    bool PutBytes(u64 position, const u8* bytes, u32 length);
    u8* RamAt(u64 position, u32 length) const;
    bool ChipsetServes() const;
    bool SelectDrive(bool floppy, CDiskDrive** drive, bool* handled);
    bool Transfer(CDiskDrive* drive, bool floppy, u8 function);
    bool ExtendedTransfer(CDiskDrive* drive, u8 function);
    bool Parameters(CDiskDrive* drive);
    enum class Move { Read, Write, Verify };
    bool MoveSector(CDiskDrive* drive, Move move, X86SegmentRegister* segment, u16 offset, std::vector<u8>& buffer);
    void CountTransfer(bool floppy);
    bool IsReady(CDiskDrive* drive) const;
    bool BootFrom(int kind, const char* text, u8 drive);
    void JumpTo7C00();
    bool Ems21Hook();
    void DropTranslatedCode();
    void Charge(u64 cycles) { workCycles_ += cycles; }
    // INT 14h finds its UART busy: true when the call is to run again.
    bool KeepWaiting(u16 port);

    static bool PreBoot(CBuiltinBios* bios, u32 vector);
    static bool PreVideo(CBuiltinBios* bios, u32 vector);
    static bool PreFloppy(CBuiltinBios* bios, u32 vector);
    static bool PreDos(CBuiltinBios* bios, u32 vector);
    static bool PreNone(CBuiltinBios*, u32) { return false; }

    Vector vectors_[kVectorCount];
    std::unique_ptr<CEmsMemory> ems_;
    CDevice* board_ = nullptr;
    CComputerInterface* machine_ = nullptr;
    CDevice* adapter_ = nullptr;
    CRtcCmos* rtc_ = nullptr;
    CKbc8042* keyboard_ = nullptr;
    i32 boardCode_ = 0;
    CDiskDrive* floppyDrives_[kMaxDrives] = {};
    int floppyCount_ = 0;
    CDiskDrive* hardDisks_[kMaxDrives] = {};
    int hardDiskCount_ = 0;
    CBuiltinBios* link_ = this;
    CVideoDevice* videoAdapter_ = nullptr;
    CBiosVideo video_;
    VideoServiceFn videoService_ = nullptr;
    void* videoContext_ = nullptr;
    // Matcher progress: the stored text, its next index and the candidate.
    const char* matchText_ = nullptr;
    u8 matchIndex_ = 0;
    u32 candidate_ = 0;
    // ---- placement ledger
    bool framePlaced_ = false;
    bool postTapPlaced_ = false;
    bool hooksPlaced_ = false;
    // ---- the cycles charged for the services' work, a running total: a
    // call (nested calls included) is charged the difference it makes
    u64 workCycles_ = 0;
    // ---- an INT 14h wait: running, its first and its latest cycle
    bool serialWaiting_ = false;
    u64 serialStart_ = 0;
    u64 serialLast_ = 0;
};

}  // namespace emu
