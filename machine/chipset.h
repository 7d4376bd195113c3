// Chipset models: the board of a PC/AT machine. A model is a composite
// device whose children are the board's PCI functions and SMBus devices; it
// answers the board's names, BIOS image file, CPU model range, default video
// card and the base name of its CMOS data file. Every model's answers come
// from one table (ChipsetAnswers). The boards whose functions are not built
// yet are placeholders: their names and answers are exact, they have no
// functions and their Start fails with one error line.
#pragma once

#include "foundation/strings.h"
#include "foundation/types.h"
#include "framework/device.h"

namespace common {
class CStream;
}

namespace emu {

// A plain container of devices.
class CCompositeDevice : public CDevice {
public:
    CCompositeDevice() = default;
    explicit CCompositeDevice(const char* name) { SetName(name); }
};

// The models of the chipset catalogue, by their row in the answer table.
enum class ChipsetModel : u8 {
    k430Fx,
    k430Hx,
    k430Vx,
    k430Tx,
    k440Fx,
    k440FxPm,
    k440Lx,
    k440Bx,
    kI810,
    kI815,
    k845Sdr,
    k845Ddr,
    kI865,
    kSeries3,
    kQ35,
    kCount
};

// What a model answers. A name list entry per variant: index 0 for any
// variant without its own.
struct ChipsetAnswers {
    i32 chipsetCode;
    const char* longName;
    const char* shortName;
    // BIOS file of variants 0-3 (null: that of variant 0).
    const char* biosFile[4];
    // Device text of variants 0-3 (null: that of variant 0).
    const char* deviceText[4];
    // Intel range, AMD range; a bound of -1 is open. hasRange false: no
    // range at all.
    bool hasRange;
    i32 intelLowest, intelHighest;
    bool hasAmdRange;
    i32 amdLowest, amdHighest;
};

const ChipsetAnswers& GetChipsetAnswers(ChipsetModel model);

class CChipset : public CCompositeDevice {
public:
    CChipset(ChipsetModel model, i32 variant, const char* idTag);

    // A model that is not selected does not start.
    bool Start(int* value) override;
    // Kind 7 adds nothing, neither the model's items nor its children's.
    void BuildMenu(common::CMenuItem* menu, int kind) override;

    // Whether the model may start: its chipset code is its own.
    virtual bool IsBoardSelected();
    virtual void SetBoardOption1(u8 value);
    // Stored for the board's IDE function (its bus-master flag).
    virtual void SetBoardOption2(u8 value);
    virtual void SetBoardOption3(u8 value);
    // Candidate 0 only: *count := 1 and the board's file; null otherwise.
    virtual const char* GetBiosFileName(u8 index, i32* count);
    virtual u32 Reserved30(u32) { return 0; }
    virtual const char* GetDeviceText();
    // No model has CMOS defaults: first and last -1, false.
    virtual bool GetRange(u8* cmos, i32* first, i32* last);
    virtual const char* GetChipsetName(bool longName);
    virtual i32 GetDefaultVideoModel() { return 19; }
    // In: the vendor nibble of the selected model. A model without a range
    // for it answers its Intel range with *vendor 0.
    virtual bool GetCpuModelRange(u8* vendor, i32* lowest, i32* highest);

    // The video BIOS image the board's host bridge or hub reads in
    // segment C (not owned).
    virtual void SetVideoRom(common::CStream*) {}
    // The firmware call of port B2h (bytes C3h-C5h): the guest resumes
    // behind the OUT that wrote the port, with C3h SI := FFFFh and C5h
    // AL := 80h; false for any other byte.
    static bool RunFirmwareCall(u8 command);

    ChipsetModel GetModel() const { return model_; }
    i32 GetVariant() const { return variant_; }
    // The last SetBoardOption2 value.
    u8 GetBoardOption2() const { return boardOption2_; }

protected:
    const ChipsetAnswers& Answers() const { return GetChipsetAnswers(model_); }

    common::CNarrowString deviceText_;
    i32 chipsetCode_ = 0;
    ChipsetModel model_;
    i32 variant_ = 0;
    u8 boardOption2_ = 0;
    char nameBuffer_[64] = {};
};

}  // namespace emu
