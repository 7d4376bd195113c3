/*
 * Guest traffic arrives two ways: configuration accesses are matched against kConfigRegisters and
 * otherwise passed to the header code, and port accesses reach ReadPort and WritePort through the
 * window that a write to 20h places. Setting Run arms a repeating bus-clock event, whose firing
 * walks the frame list in guest memory and then refreshes the interrupt line from the status and
 * enable registers. Those paths share the UhciState record, which the field table resets, saves
 * and loads. The event must be registered by Start before a command write can arm it.
 */
#include "machine/usb_uhci.h"

#include <cstring>
#include <initializer_list>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/computer_interface.h"
#include "framework/memory_map.h"
#include "framework/resources.h"

namespace emu {

namespace {

const char* const kWindowName = "PORTS";
const char* const kFrameEvent = "FRAMEEvent";

// Command register bits.
constexpr u16 kRun = 0x0001;
constexpr u16 kHostReset = 0x0002;
// Status: interrupt on completion, error interrupt, resume detect, host
// system error, process error, halted.
constexpr u16 kUsbInterrupt = 0x0001;
constexpr u16 kErrorInterrupt = 0x0002;
constexpr u16 kResumeDetect = 0x0004;
constexpr u16 kSystemError = 0x0008;
constexpr u16 kProcessError = 0x0010;
constexpr u16 kHalted = 0x0020;
// Interrupt enable: time-out/CRC, resume, IOC.
constexpr u16 kEnableTimeout = 0x0001;
constexpr u16 kEnableResume = 0x0002;
constexpr u16 kEnableIoc = 0x0004;
// Link pointers: terminate, queue head; descriptor control/status: Active,
// IOC, CRC/time-out, the error counter and the actual length.
constexpr u32 kTerminate = 0x1;
constexpr u32 kQueueHead = 0x2;
constexpr u32 kTdActive = 1u << 23;
constexpr u32 kTdIoc = 1u << 24;
constexpr u32 kTdTimeout = 1u << 18;
constexpr u32 kTdErrorCount = 3u << 27;
constexpr u32 kTdActualLength = 0x7FF;
// The descriptors and queue heads one frame visits at most.
constexpr int kFrameSteps = 256;
// PCI command: bus master.
constexpr u16 kBusMaster = 0x0004;
constexpr u8 kSofDefault = 0x40;
// Port status: bit 7 always reads 1; bit 2 enabled, bit 3 enable changed.
constexpr u16 kPortReset = 0x0080;
constexpr u16 kPortEnabled = 0x0004;
constexpr u16 kPortEnableChanged = 0x0008;

// Selects the branch of WriteConfig: kReadOnly accepts the write and drops it, kMask stores just
// the bits in keep, kIoBase also moves the window, and kLegacySupport mixes plain bits with bits
// cleared by writing 1.
enum class Rule : u8 { kIoBase, kReadOnly, kMask, kLegacySupport };

// A configuration register outside the header: its offset and width, its
// place in the image, the models that decode it and its write rule.
struct ConfigRegister {
    u8 offset;
    u8 width;
    // Byte index into chipRegisters, not a configuration offset. Ranges must not overlap and must
    // end within the 24 bytes; since the block is saved whole, moving an entry changes what older
    // saved states mean.
    u8 image;
    u8 firstModel;
    u8 lastModel;
    Rule rule;
    u16 keep;
};

// One offset may appear twice when the model ranges do not meet: C8h keeps one bit for models
// 10-12 and three for 13-14. The first match is taken, so overlapping ranges would hide the later
// row.
constexpr ConfigRegister kConfigRegisters[] = {
    {0x20, 4, 0, 0, 14, Rule::kIoBase, 0},
    // serial bus release number
    {0x60, 1, 4, 0, 14, Rule::kReadOnly, 0},
    // miscellaneous control of the PIIX3 controller
    {0x6A, 2, 6, 0, 0, Rule::kMask, 0x0001},
    {0xC0, 2, 8, 0, 14, Rule::kLegacySupport, 0},
    // miscellaneous status of the PIIX4 controller
    {0xFF, 1, 10, 1, 2, Rule::kMask, 0x10},
    // resume enable
    {0xC4, 1, 11, 3, 14, Rule::kMask, 0x03},
    // core well control
    {0xC8, 1, 12, 10, 12, Rule::kMask, 0x01},
    {0xC8, 1, 12, 13, 14, Rule::kMask, 0x07},
    // the debug-port capability
    {0x50, 1, 13, 13, 14, Rule::kReadOnly, 0},
    {0x51, 1, 14, 13, 14, Rule::kReadOnly, 0},
    {0x52, 2, 16, 13, 14, Rule::kMask, 0xFFFF},
    {0x54, 1, 18, 13, 14, Rule::kMask, 0x01},
    {0x55, 1, 19, 13, 14, Rule::kReadOnly, 0},
    // core well control 2
    {0xCA, 1, 20, 13, 14, Rule::kMask, 0x01},
};

// Matches any byte of a register, so 22h finds the entry at 20h and the caller works out byte 2
// within it. Null sends the access on to the common header code.
const ConfigRegister* FindConfigRegister(i32 offset, int model) {
    for (const ConfigRegister& reg : kConfigRegisters) {
        if (offset >= reg.offset && offset < reg.offset + reg.width && model >= reg.firstModel &&
            model <= reg.lastModel)
            return &reg;
    }
    return nullptr;
}

// I/O registers: offset, width.
struct IoRegister {
    u8 offset;
    u8 width;
};
// The gaps (0Dh-0Fh, 14h-17h, 19h-1Fh) are ports of the window without a register; ReadPort and
// WritePort treat them as single bytes.
constexpr IoRegister kIoRegisters[] = {{0x00, 2}, {0x02, 2}, {0x04, 2}, {0x06, 2}, {0x08, 4},
                                       {0x0C, 1}, {0x10, 2}, {0x12, 2}, {0x18, 1}};

const IoRegister* FindIoRegister(u32 offset) {
    for (const IoRegister& reg : kIoRegisters)
        if (offset >= reg.offset && offset < u32(reg.offset) + reg.width) return &reg;
    return nullptr;
}

// Device ids by controller index for the models whose controllers differ.
u16 IdByIndex(u8 index, std::initializer_list<u16> ids) {
    // ids[0] is the default, ids[i] the id of index i.
    const u16* list = ids.begin();
    // An index past the list falls back to the first id: with three ids, index 2 gives the third
    // and index 3 gives the first again.
    return index < ids.size() && index > 0 ? list[index] : list[0];
}

using R = UhciState;

// Saved after the device base, in this order. Start computes the status and
// the frame list base.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(R, "PCIR", Block, chipRegisters),
    ZAN_FIELD_KEPT(R, "PRID", U8, controllerVariant),
    ZAN_FIELD(R, "UCMD", U16, usbCommand, 0),
    ZAN_FIELD_KEPT(R, "USTS", U16, usbStatus),
    ZAN_FIELD(R, "UIRE", U16, usbInterruptEnable, 0),
    ZAN_FIELD(R, "UFRN", U16, frameNumber, 0),
    ZAN_FIELD_KEPT(R, "UFRA", U32, frameListBase),
    ZAN_FIELD(R, "USTF", U8, startOfFrameModify, kSofDefault),
    ZAN_FIELD(R, "UPS1", U16, portStatus1, kPortReset),
    ZAN_FIELD(R, "UPS2", U16, portStatus2, kPortReset),
    ZAN_FIELD(R, "LPDT", U8, register18, 0),
    ZAN_FIELD(R, "BPUSB", U16, usbIoBase, CUhciController::kNoWindow),
};

// A base a guest write could have set: not 0, on a 32-port boundary.
bool IsWindowBase(u32 base) { return base != 0 && base < 0x10000 && (base & 0x1F) == 0; }

}  // namespace

CUhciController::CUhciController() {
    SetName("UH1ICI310");
    // Gives values to the members declared without an initializer, such as usbCommand and
    // usbIoBase, which hold nothing defined until this runs.
    fields::Reset(kFields, static_cast<UhciState*>(this));
}

CUhciController::~CUhciController() = default;

bool CUhciController::RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) {
    return CPciHeaderType0::RegisterFunctionSettings(registry, section);
}

void CUhciController::OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) {
    CPciHeaderType0::OnResourceChange(a, b, c, d, e);
}

void CUhciController::OnCommandChange(u32 a, u32 b) { CPciFunction::OnCommandChange(a, b); }

// Model tests use this instead of controllerModel, so a value such as 20 cannot pass a test like
// model >= 13.
int CUhciController::Model() const {
    return controllerModel >= 0 && controllerModel <= kLastModel ? controllerModel : 3;
}

int CUhciController::NextRandom() {
    // A source that was set wins over the machine's generator. Start scales the result by 32767,
    // so a source must stay within 0-32767.
    if (randomSource_) return randomSource_(randomContext_);
    // The machine's generator; a controller without one keeps its own.
    return computer ? computer->random.Next() : ownRandom_.Next();
}

// Model 3 has no case of its own and takes the default id. The board has to set the model and the
// index before InitHeader copies the result into the header.
u16 CUhciController::GetDeviceId() const {
    const u8 i = controllerVariant;
    switch (Model()) {
    case 0:
        return 0x7020;
    case 1:
    case 2:
        return 0x7112;
    case 4:
        return 0x2422;
    case 5:
        return 0x2412;
    case 6:
        return i == 1 ? 0x2444 : 0x2442;
    case 7:
        return IdByIndex(i, {0x2482, 0x2484, 0x2487});
    case 8:
        return IdByIndex(i, {0x24C2, 0x24C4, 0x24C7});
    case 9:
        return IdByIndex(i, {0x24D2, 0x24D4, 0x24D7, 0x24DE});
    case 10:
        return IdByIndex(i, {0x2658, 0x2659, 0x265A, 0x265B});
    case 11:
        return IdByIndex(i, {0x27C8, 0x27C9, 0x27CA, 0x27CB});
    case 12:
        return IdByIndex(i, {0x2830, 0x2831, 0x2832, 0x2834, 0x2835});
    case 13:
        return IdByIndex(i, {0x2934, 0x2935, 0x2936, 0x2939, 0x2937, 0x2938, 0x2939});
    case 14:
        return IdByIndex(i, {0x3A64, 0x3A65, 0x3A66, 0x3A69, 0x3A67, 0x3A68, 0x3A69});
    default:
        return 0x7020;
    }
}

// ---- configuration ---------------------------------------------------------------

bool CUhciController::InitHeader(u8* header, u8*) {
    if (!header) return true;
    const int model = Model();
    const u8 index = controllerVariant;
    // Cleared first because the lines below store just the values that differ from 0.
    std::memset(chipRegisters, 0, sizeof chipRegisters);
    PutLe(header + kVendorId, 0x8086, 2);
    PutLe(header + kDeviceId, GetDeviceId(), 2);
    header[kRevision] = model == 0 ? 0x01 : 0x02;
    PutLe(header + kCommand, model == 9 ? 0x0400 : 0x0000, 2);
    PutLe(header + kStatus, model >= 13 ? 0x0290 : 0x0280, 2);
    header[kProgInterface] = 0x00;
    header[kSubClass] = 0x03;
    header[kBaseClass] = 0x0C;
    if (model == 4) PutLe(header + 0x2E, 0x2421, 2);
    if (model == 5) PutLe(header + 0x2E, 0x2411, 2);

    // Interrupt pin values 1-4 stand for INTA# to INTD#. Models below 6 use 4, model 6 uses 3, and
    // later ones go by index, where 3 shares pin 1 with index 0 and anything from 6 up also gets
    // 1.
    u8 pin = 4;
    if (model == 6) {
        pin = 3;
    } else if (model >= 7) {
        static constexpr u8 kPins[6] = {1, 2, 3, 1, 2, 3};
        pin = index < 6 ? kPins[index] : 1;
    }
    header[0x3D] = pin;
    // Bit 7 of the header type announces a multifunction device. PCI software looks for further
    // functions when function 0 carries it, so without it the sibling controllers could go
    // unfound.
    const bool multi =
        model >= 7 && (index == 0 || (model == 12 && index == 3) || (model >= 13 && index == 4));
    header[kHeaderType] = multi ? 0x80 : 0x00;
    // Points at the capability that kConfigRegisters decodes at 50h for the same models. The
    // status value 0290h carries the matching capabilities-list bit (0010h); the two have to
    // change together.
    if (model >= 13) header[0x34] = 0x50;

    // Bit 0 marks an I/O base register; the address part is 0, so no ports are claimed yet.
    PutLe(chipRegisters + 0, 0x00000001, 4);
    PutLe(chipRegisters + 8, 0x2000, 2);
    chipRegisters[4] = model >= 1 ? 0x10 : 0x00;
    if (model == 0) PutLe(chipRegisters + 6, 0x0001, 2);
    if (model >= 13) {
        // The next pointer at 51h (image byte 14) stays 0 from the clear above, which ends the
        // capability list here.
        chipRegisters[13] = 0x09;
        PutLe(chipRegisters + 16, 0x2006, 2);
    }
    if (model == 14) chipRegisters[20] = 0x01;
    return true;
}

// The header already holds the guest's bytes when this runs, and oldValue holds the register as it
// was before. The cases therefore correct the header in place rather than store a value
// themselves.
bool CUhciController::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    if (!header || !oldValue) return false;
    const int model = Model();
    const u64 old = *oldValue;
    switch (offset) {
    case kCommand: {
        // Leaves I/O enable (bit 0) and bus master (bit 2) writable, plus interrupt disable (bit
        // 10) from model 9 on. RunFrame reads the bus master bit from here.
        const u16 keep = model >= 9 ? 0x0405 : 0x0005;
        PutLe(header + kCommand, GetLe(header + kCommand, 2) & keep, 2);
        break;
    }
    case kStatus: {
        const u16 clearable = model <= 2 ? 0x3800 : (model <= 9 ? 0x2800 : 0xA800);
        const u16 fixed = model >= 13 ? 0x0290 : 0x0280;
        const u16 written = static_cast<u16>(GetLe(header + kStatus, 2));
        // Error bits clear on a written 1 and survive a written 0. With old 2280h on model 3,
        // writing 2000h gives 0280h, while writing 0 leaves 2280h; the fixed bits come back either
        // way.
        u16 status = static_cast<u16>((old & clearable & ~written) | fixed);
        // Bit 3 is the interrupt status, which a guest write must not change, so it is taken from
        // the old value.
        if (model >= 9) status |= static_cast<u16>(old & 0x0008);
        PutLe(header + kStatus, status, 2);
        break;
    }
    case 0x0C:
    case 0x0F:
        header[offset] = 0;
        break;
    case 0x0D:
        header[0x0D] &= 0xF0;
        break;
    case 0x10:
    case 0x14:
    case 0x18:
    case 0x1C:
    case 0x24:
    case 0x28:
    case 0x30:
        // A sizing write of all ones reads back 0, which tells the guest that no base register
        // exists here. 20h is not among these cases because WriteConfig handles it before the
        // header path.
        PutLe(header + offset, 0, 4);
        break;
    case 0x2C:
        // Models 0-5 have a fixed subsystem vendor; for later models the written value stands.
        if (model <= 5) PutLe(header + 0x2C, model <= 2 ? 0x0000 : 0x8086, 2);
        break;
    case 0x2E:
        if (model <= 5) PutLe(header + 0x2E, model == 4 ? 0x2421 : (model == 5 ? 0x2411 : 0x0000), 2);
        break;
    default:
        break;
    }
    return false;
}

bool CUhciController::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                 bool peek) {
    const ConfigRegister* reg = FindConfigRegister(offset, Model());
    if (!reg) return CPciHeaderType0::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
    const i32 sub = offset - reg->offset;
    // An access that runs past the register is refused whole, for example two bytes at 60h, which
    // is one byte wide.
    if (!out || size < 1 || sub + size > reg->width) return false;
    const u64 value = GetLe(chipRegisters + reg->image, reg->width);
    CopyRegisterBytes(out, size, &value, sub);
    return true;
}

bool CUhciController::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                  u8 reserved2) {
    const ConfigRegister* reg = FindConfigRegister(offset, Model());
    if (!reg) return CPciHeaderType0::WriteConfig(offset, size, value, header, reserved1, reserved2);
    const i32 sub = offset - reg->offset;
    if (!value || size < 1 || sub + size > reg->width) return false;
    u8* image = chipRegisters + reg->image;
    const u32 old = static_cast<u32>(GetLe(image, reg->width));
    u32 merged = old;
    // Holds the written bytes with zeros elsewhere, while merged is the old value with those bytes
    // laid over it. Write-1-to-clear bits need this one: with C0h at 8F00h, a byte 80h written to
    // C1h gives 8000h here, so bit 15 alone clears and 0F00h remains.
    u32 written = 0;
    CDevice::WriteRegisterBytes(value, size, &merged, static_cast<i8>(reg->width), static_cast<i8>(sub));
    CDevice::WriteRegisterBytes(value, size, &written, static_cast<i8>(reg->width), static_cast<i8>(sub));
    switch (reg->rule) {
    case Rule::kReadOnly:
        return true;
    case Rule::kMask:
        PutLe(image, merged & reg->keep, reg->width);
        return true;
    case Rule::kLegacySupport:
        // Bits 8-11 and 15 clear on a written 1 (of the bytes written),
        // bits 0-5, 7 and 13 take the value, 6 and 12 keep theirs, 14 reads 0.
        PutLe(image, ((old & 0x9F40) | (merged & 0x20BF)) & ~(written & 0x8F00), 2);
        return true;
    case Rule::kIoBase: {
        const u32 base = merged & 0xFFE0;
        // Any of bits 1-4 set means no usable base, as in a sizing write. FFFFFFFFh stores
        // FFFFFFE1h, which reports 32 ports, and takes the window away; C001h stores C001h and
        // places the window at C000h.
        const bool valid = base != 0 && (merged & 0x1E) == 0;
        PutLe(image, (merged & ~0x1Eu) | 1, 4);
        // Rewriting the base already in use leaves the window alone, which spares placing the port
        // windows again.
        if (base != usbIoBase) PlaceWindow(valid ? static_cast<u16>(base) : kNoWindow);
        return true;
    }
    }
    return false;
}

// ---- the I/O window ----------------------------------------------------------------

void CUhciController::WithdrawWindow() {
    if (resources) resources->Withdraw(kWindowName);
    // One past the last port FFFFh, so it cannot be mistaken for a placed base.
    placedBase_ = 0x10000;
}

void CUhciController::PlaceWindow(u16 base) {
    // Set before the window is added, since the port handlers subtract it to get the register
    // offset. Without a resource list the base is still recorded.
    usbIoBase = base;
    if (!resources) return;
    // kNoWindow also lands here, because FFFFh is not on a 32-port boundary.
    if (!IsWindowBase(base)) {
        // The others are placed again over whatever the window covered.
        resources->Remove(kWindowName);
        placedBase_ = 0x10000;
        usbIoBase = kNoWindow;
        return;
    }
    // Adding places every I/O window again, so whatever the old window
    // covered is decoded by its own device once more.
    WithdrawWindow();
    placedBase_ = base;
    resources->AddIoWindow(kWindowName, false, true, base, kWindowPorts, OnPortRead, OnPortWrite);
}

bool CUhciController::OnPortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    // A void pointer must first go back to the type it was made from. With two base classes, a
    // direct cast to the controller could give another address.
    auto* self = static_cast<CUhciController*>(static_cast<CDevice*>(context));
    return self->ReadPort((port - self->usbIoBase) & 0xFF, size, buffer, peek);
}

bool CUhciController::OnPortWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CUhciController*>(static_cast<CDevice*>(context));
    return self->WritePort((port - self->usbIoBase) & 0xFF, size, buffer);
}

// Steps the low 11 bits and keeps the upper five: 07FFh goes to 0000h. RunFrame indexes with 10
// bits, so the 1024-entry list is walked twice per turn of the counter.
void CUhciController::AdvanceFrame() {
    frameNumber = static_cast<u16>((frameNumber & 0xF800) | ((frameNumber + 1) & 0x07FF));
}

bool CUhciController::ReadPort(u32 offset, u32 size, void* out, bool peek) {
    if (!out || size < 1) return false;
    const IoRegister* reg = FindIoRegister(offset);
    if (!reg) {
        // A wider access must be refused here so that it can be split, since part of it may touch
        // a real register.
        if (size != 1) return false;
        *static_cast<u8*>(out) = 0;
        return true;
    }
    const u32 sub = offset - reg->offset;
    if (sub + size > reg->width) return false;
    u64 value = 0;
    switch (reg->offset) {
    case 0x00: value = usbCommand; break;
    case 0x02: value = usbStatus; break;
    case 0x04: value = usbInterruptEnable; break;
    case 0x06: value = frameNumber; break;
    case 0x08: value = frameListBase; break;
    case 0x0C: value = startOfFrameModify; break;
    case 0x10: value = portStatus1; break;
    case 0x12: value = portStatus2; break;
    case 0x18: value = register18; break;
    }
    CopyRegisterBytes(out, static_cast<i32>(size), &value, static_cast<i32>(sub));
    // Steps after the copy, so the guest gets the number before the step. A peek must not change
    // state, and a stopped controller keeps its count; a read of one byte of the register steps it
    // too.
    if (reg->offset == 0x06 && !peek && (usbCommand & kRun)) AdvanceFrame();
    return true;
}

bool CUhciController::WritePort(u32 offset, u32 size, const void* value) {
    if (!value || size < 1) return false;
    const IoRegister* reg = FindIoRegister(offset);
    if (!reg) return size == 1;
    const u32 sub = offset - reg->offset;
    if (sub + size > reg->width) return false;
    const i8 width = static_cast<i8>(reg->width);
    const i8 at = static_cast<i8>(sub);
    const i8 n = static_cast<i8>(size);
    switch (reg->offset) {
    case 0x00: {
        // Worked on as a copy, because the status and reset decisions below need the complete new
        // command before it is stored.
        u16 command = usbCommand;
        CDevice::WriteRegisterBytes(value, n, &command, width, at);
        command &= Model() <= 2 ? 0x00FF : 0x01FF;
        // Halted follows Run within the same write. Writing 0001h clears Halted and steps the
        // frame number, even if Run was already set; 0002h sets Halted.
        if (!(command & kRun)) {
            usbStatus |= kHalted;
        } else if (!(command & kHostReset)) {
            usbStatus &= static_cast<u16>(~kHalted);
            AdvanceFrame();
        }
        // The reset finishes inside the write and the bit is dropped before storing, so a guest
        // that polls it finds 0 at once.
        if (command & kHostReset) {
            startOfFrameModify = kSofDefault;
            command &= static_cast<u16>(~kHostReset);
        }
        usbCommand = command;
        // Must follow the store above, since it decides by usbCommand.
        UpdateFrameEvent();
        break;
    }
    case 0x02: {
        // Starts at 0 so that a byte write clears nothing in the other byte; a written 1 clears
        // its status bit.
        u16 written = 0;
        CDevice::WriteRegisterBytes(value, n, &written, width, at);
        usbStatus &= static_cast<u16>(~written);
        UpdateInterrupt();
        break;
    }
    case 0x04:
        CDevice::WriteRegisterBytes(value, n, &usbInterruptEnable, width, at);
        usbInterruptEnable &= 0x001F;
        // Enabling a source whose status is already set asserts the line at once, and disabling it
        // releases the line.
        UpdateInterrupt();
        break;
    case 0x06:
        CDevice::WriteRegisterBytes(value, n, &frameNumber, width, at);
        frameNumber &= 0x07FF;
        break;
    case 0x08:
        CDevice::WriteRegisterBytes(value, n, &frameListBase, width, at);
        // The list is 1024 entries of 4 bytes, so it starts on a 4 KB boundary.
        frameListBase &= 0xFFFFF000u;
        break;
    case 0x0C:
        CDevice::WriteRegisterBytes(value, n, &startOfFrameModify, width, at);
        startOfFrameModify &= 0x7F;
        break;
    case 0x10:
    case 0x12: {
        u16& port = reg->offset == 0x10 ? portStatus1 : portStatus2;
        const u16 old = port;
        u16 w = old;
        CDevice::WriteRegisterBytes(value, n, &w, width, at);
        w |= kPortReset;
        const u16 c = w;
        w &= Model() == 0 ? 0x13FF : 0x1FFF;
        // Keeps the status bits, takes the writable ones and clears the change bits written as 1.
        // From 0080h, writing 0004h gives 0084h here and 008Ch after the next line notes the
        // change of enable; writing 000Ch then clears that note and leaves 0084h.
        u16 next = static_cast<u16>(((old & 0x0D7B) | (w & 0xF284)) & ~(c & 0x080A));
        if ((next ^ old) & kPortEnabled) next |= kPortEnableChanged;
        port = next;
        break;
    }
    case 0x18:
        break;
    }
    return true;
}

// ---- the schedule -------------------------------------------------------------------

bool CUhciController::InterruptAsserted() const {
    return ((usbStatus & kUsbInterrupt) && (usbInterruptEnable & kEnableIoc)) ||
           ((usbStatus & kErrorInterrupt) && (usbInterruptEnable & kEnableTimeout)) ||
           ((usbStatus & kResumeDetect) && (usbInterruptEnable & kEnableResume)) ||
           (usbStatus & (kSystemError | kProcessError));
}

// The line is a level worked out afresh from status and enable, so a change to either has to end
// here. Halted is not part of the test, which is why command writes do without this call.
void CUhciController::UpdateInterrupt() { SetPciInterruptLine(InterruptAsserted()); }

void CUhciController::UpdateFrameEvent() {
    if (!busClock || !started) return;
    // Removing first keeps a single event armed; otherwise each command write with Run set would
    // add another and frames would run too often.
    busClock->RemoveEvents(this, kFrameEvent);
    if (usbCommand & kRun) busClock->AddEvent(1000, &OnFrameEvent, this, kFrameEvent, 0, false);
}

bool CUhciController::OnFrameEvent(void* context, CBusClockInterface::CArmedEvent*) {
    auto* self = static_cast<CUhciController*>(static_cast<CEmuObject*>(context));
    // False retires the event and true keeps it repeating.
    if (!(self->usbCommand & kRun)) return false;
    self->RunFrame();
    return true;
}

bool CUhciController::RunDescriptor(u32 address) {
    // The second dword of a descriptor is its control and status. Traced for 19800000h (Active,
    // IOC, error counter 3): the write below stores 010407FFh, and both the error and the
    // completion status are set.
    const u32 control = MemoryMapReadDword(address + 4, false);
    if (!(control & kTdActive)) return false;
    // No device answers: the descriptor retires at once with its error
    // counter run down, nothing transferred (length 7FFh means none).
    MemoryMapWriteDword(address + 4,
                        (control & ~(kTdActive | kTdErrorCount | kTdActualLength)) | kTdTimeout | kTdActualLength);
    usbStatus |= kErrorInterrupt;
    if (control & kTdIoc) usbStatus |= kUsbInterrupt;
    return true;
}

void CUhciController::RunFrame() {
    // A halted controller does nothing at all, not even count frames.
    if (usbStatus & kHalted) return;
    if (GetLe(configSpace + kCommand, 2) & kBusMaster) {
        // One 4-byte entry per frame: frame number 0405h selects entry 5, at byte 14h of the list.
        u32 link = MemoryMapReadDword(frameListBase + (frameNumber & 0x3FF) * 4u, false);
        // The links come from guest memory and may form a loop; the step limit is what ends such a
        // walk.
        for (int step = 0; step < kFrameSteps && !(link & kTerminate); ++step) {
            const u32 address = link & ~0xFu;
            if (link & kQueueHead) {
                // A queue head: its element first (left as it is, since a
                // descriptor that failed stops its queue), then across.
                const u32 element = MemoryMapReadDword(address + 4, false);
                // A queue head nested as an element is not followed. Since the element keeps
                // pointing at the retired descriptor, later frames find it inactive and leave it
                // until the guest changes the queue.
                if (!(element & kTerminate) && !(element & kQueueHead)) RunDescriptor(element & ~0xFu);
                link = MemoryMapReadDword(address, false);
            } else {
                RunDescriptor(address);
                link = MemoryMapReadDword(address, false);
            }
        }
    }
    // Outside the bus master test, so frames are counted even while the schedule may not be read.
    AdvanceFrame();
    UpdateInterrupt();
}

// ---- start, stop, state -------------------------------------------------------------

bool CUhciController::Start(int* value) {
    WithdrawWindow();
    if (!CDevice::Start(value)) return false;
    fields::Reset(kFields, static_cast<UhciState*>(this));
    // Models 6 and up start with Halted set, the earlier ones with a clear status.
    usbStatus = Model() > 5 ? kHalted : 0;
    // Scales 0-32767 to 0-255, so 16384 gives 127. The value stands until the guest writes a list
    // base.
    frameListBase = static_cast<u32>(NextRandom() / 32767.0 * 255.0);
    if (busClock) {
        if (!busClock->RegisterEvent(kFrameEvent, &OnFrameEvent, this)) return false;
        // Drops an event left from an earlier run, so no frame runs until the guest sets Run.
        busClock->RemoveEvents(this, kFrameEvent);
    }
    UpdateInterrupt();
    return true;
}

void CUhciController::Stop() {
    // Goes first so that no frame can fire while the device is being taken down.
    if (busClock) busClock->RemoveEvents(this, kFrameEvent);
    WithdrawWindow();
    CDevice::Stop();
}

bool CUhciController::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, static_cast<UhciState*>(this), nullptr);
}

bool CUhciController::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    if (!fields::LoadRecord(archive, kFields, static_cast<UhciState*>(this), this)) return false;
    // The window placed before the load goes; a base the guest could not
    // have written decodes nothing.
    PlaceWindow(IsWindowBase(usbIoBase) ? usbIoBase : kNoWindow);
    // The line is not in the table and has to follow from the loaded status and enable.
    UpdateInterrupt();
    return true;
}

}  // namespace emu
