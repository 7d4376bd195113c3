// A register file reached through an index port and a data port: the guest
// writes a register number to the index port, then reads or writes the
// register through the data port. The four VGA register blocks derive from
// it and interpret the data accesses; this base keeps the index, the values,
// the masks and the "_RSET" state section.
#pragma once

#include <memory>
#include <vector>

#include "framework/device.h"

namespace emu {

class CRegisterSet : public CDevice {
public:
    // The saved part of the file, staged by a load before it is taken over.
    struct Staged {
        i32 count = 0;
        i32 index = 0;
        i32 firstIndex = 0;
        std::vector<u32> values;
    };

    CRegisterSet();
    ~CRegisterSet() override;

    // Refused while started and for a negative count. Empty names become
    // "unknown".
    bool DefineRegisters(i32 count, u32 outOfRangeValue, u32 valueMask, u32 indexMask, const char* const* names,
                         i32 nameCount, i32 firstIndex);
    bool DefineByteRegisters(i32 count, u32 outOfRangeValue, u32 indexMask);

    virtual bool SetIndex(u32 value);
    virtual u32 GetIndex(bool peek);
    virtual bool WriteData(u32 value, bool onlyIfChanged);
    virtual u8 ReadData(bool peek);
    // As WriteData, but a stored value always asks for a full repaint.
    bool WriteDataAndRepaint(u32 value, bool onlyIfChanged);

    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool ValidateSettings(bool onlyEnabled) override;
    bool Start(int* value) override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    void SetIndexMask(u32 mask) { indexMask_ = mask; }
    u32 GetIndexMask() const { return indexMask_; }
    i32 GetCount() const { return count_; }
    i32 GetCurrentIndex() const { return index_; }
    // Register i (0-based); 0 outside the set.
    u32 GetValue(i32 i) const { return i >= 0 && i < count_ ? values_[i] : 0; }
    // The stored value of the selected register, without masks or checks of
    // the derived blocks; the out-of-range value outside the set.
    u32 SelectedValue() const;
    const char* GetRegisterName(i32 i) const;
    void SetRepaintOnWrite(bool on) { repaintOnWrite_ = on; }

protected:
    // Sets the screen surface's redraw countdown to its height.
    void RequestRepaint();
    // The selected register, or -1 outside the set.
    i32 SelectedSlot() const;
    void StoreValue(i32 slot, u32 value) { values_[slot] = value; }
    // Reads the device block and "_RSET" into staged; false (with an error
    // line for a bad count) when the section is malformed.
    bool ReadSet(common::CStateArchive* archive, void* context, Staged* staged);
    void TakeSet(const Staged& staged);

private:
    bool Store(u32 value, bool onlyIfChanged, bool repaint);

    i32 count_ = 0;
    i32 index_ = 0;
    i32 firstIndex_ = 0;
    // Registers 0..count-1 and the out-of-range value; sized at definition.
    std::unique_ptr<u32[]> values_;
    u32 valueMask_ = 0xFFFFFFFF;
    u32 indexMask_ = 0xFFFFFFFF;
    std::unique_ptr<const char*[]> names_;
    bool repaintOnWrite_ = true;
    // Registers the arrays were made for; a load may lower count_ below it.
    i32 definedCount_ = 0;
    u32 outOfRange_ = 0;
};

}  // namespace emu
