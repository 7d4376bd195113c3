// VGA CRT controller: 25 registers, CR00-CR18, behind 3B4h/3B5h or
// 3D4h/3D5h. Besides the raw values it keeps the timing and layout values
// the registers encode, each assembled from its scattered bits (CR07 and
// CR09 carry the high bits of several) into one wider field. The SVGA cards
// write their own high bits into the same fields through the field setters.
// Lock masks (_M) keep bits that only the cards' registers may change; keep
// masks (CMn) keep register bits as they are; scale shifts (_S) are stored
// for the readers only. The vertical retrace interrupt is never raised; only
// its clearing through CR11 bit 4 reaches the interrupt line.
#pragma once

#include "video/register_set.h"
#include "video/vga_block_owner.h"

namespace emu {

// The 6845 the VGA block descends from; it adds nothing but its names.
class CCrtc6845 : public CRegisterSet {
public:
    CCrtc6845();
};

class CVgaCrtc : public CCrtc6845 {
public:
    static constexpr i32 kRegisterCount = 25;

    struct Fields {
        u32 HTCH;    // horizontal total, character clocks - 5
        u8 HTCH_S;
        u32 HTCH_M;
        u32 HDEN;    // horizontal display end, character clocks - 1
        u8 HDEN_S;
        u32 HDEN_M;
        u32 HBLS;    // start of horizontal blanking
        u8 HBLS_S;
        u32 HBLS_M;
        u32 EHBL;    // end of horizontal blanking (bit 5 from CR05 bit 7)
        u8 EHBL_S;
        u8 HDSK;     // display enable skew
        bool EVRA;   // CR10/CR11 readable
        u8 CM3;
        u32 HRTS;    // start of horizontal retrace
        u8 HRTS_S;
        u32 HRTS_M;
        u32 HRTE;    // end of horizontal retrace
        u8 HRTE_S;
        u8 HRDL;     // horizontal retrace skew
        u8 CM5;
        u32 VTLN;    // vertical total, scan lines - 2
        u32 VTLN_M;
        u8 CM7;
        u8 VSBL;     // preset row scan
        u8 HSBB;     // byte panning
        u8 CHHE;     // maximum scan line
        bool DBLN;   // scan doubling
        u8 CM9;
        u32 CRST;    // cursor start scan line
        bool CREN;   // cursor enabled
        u32 CEND;    // cursor end scan line
        u8 CDLY;     // cursor skew
        u32 SSTA;    // display start address
        u8 SSTA_S;
        u32 CRPS;    // cursor location
        u32 SVRT;    // start of vertical retrace
        u32 SVRT_M;
        u32 EVRT;    // end of vertical retrace
        bool VIRS;   // vertical interrupt cleared
        bool VIRD;   // vertical interrupt disabled
        bool WPRT;   // CR00-CR07 protected
        u8 CM11;
        u32 VDED;    // vertical display end, scan lines - 1
        u32 VDED_M;
        u32 LOFS;    // offset between display rows
        u8 LOFS_S;
        u8 CR14;     // underline location as applied
        bool FRCBF;  // count-by-four override on
        bool FRCBFV; // the CR14 bit 5 it gives
        u32 SVBL;    // start of vertical blanking
        u32 SVBL_M;
        u32 EVBL;    // end of vertical blanking
        u32 EVBL_M;
        u8 CR17;     // mode control
        u8 CM17;
        u32 LCID;    // line compare
        u32 LCID_M;
    };

    explicit CVgaCrtc(CVgaBlockOwner* owner);
    ~CVgaCrtc() override;

    bool WriteData(u32 value, bool onlyIfChanged) override;
    u8 ReadData(bool peek) override;
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;
    u32 ExecuteCommand(const common::CNarrowString& command, common::CTokenCursor* tokens, bool quiet,
                       bool* stateError) override {
        return CDevice::ExecuteCommand(command, tokens, quiet, stateError);
    }

    // Field setters of the cards' registers: the bits of mask outside the
    // field's lock mask take value's bits.
    void SetOffsetBits(u32 value, u32 mask);
    void SetVerticalDisplayEndBits(u32 value, u32 mask);
    void SetVerticalTotalBits(u32 value, u32 mask);
    void SetHorizontalDisplayEndBits(u32 value, u32 mask);
    void SetLineCompareBits(u32 value, u32 mask);
    void SetRetraceStartBits(u32 value, u32 mask);
    void SetStartAddressBits(u32 value, u32 mask);
    void SetHorizontalTotalBits(u32 value, u32 mask);
    void SetHorizontalBlankStartBits(u32 value, u32 mask);
    void SetHorizontalBlankEndBits(u32 value, u32 mask);
    void SetRetraceEndBits(u32 value, u32 mask);
    void SetVerticalBlankStartBits(u32 value, u32 mask);
    void SetVerticalRetraceStartBits(u32 value, u32 mask);
    // Whole values, as a VBE mode sets them; each clears its scale shift.
    void SetHorizontalDisplayEnd(u32 value);
    void SetHorizontalTotal(u32 characters);
    void SetHorizontalRetraceStart(u32 value);
    void SetHorizontalBlankStart(u32 value);

    void ApplyUnderlineLocation(u8 value);
    void ForceCountByFour(bool force, bool value);
    void Invalidate();

    const Fields& Get() const { return f_; }
    // For the cards: lock, keep and shift fields live here.
    Fields& Edit() { return f_; }

private:
    void Flag();
    void InvalidateClear();
    void Recompute();

    CVgaBlockOwner* owner_;
    Fields f_{};
};

}  // namespace emu
