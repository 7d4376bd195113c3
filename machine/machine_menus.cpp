// The PC/AT machine's part of the machine menu: CPU models, chipset and
// BIOS, memory size and DOS mode. Every item can be used only while the
// machine is stopped.
#include <cstdio>

#include "devices/rtc_cmos.h"
#include "foundation/menu.h"
#include "machine/chipset.h"
#include "machine/pc_at_computer.h"

namespace emu {

namespace {

using common::CMenuItemBase;

enum TextId : int {
    kTextDefault = 44,
    kTextChipsetBios = 119,
    kTextMemorySize = 120,
    kTextDosMode = 125,
    kText1024 = 147,
    kText2048 = 148,
    kText4096 = 149,
    kTextMoreProcessors = 150,
    kTextWorkable = 151,
    kTextModernCpu = 152,
    kTextLegacyCpu = 153,
    kTextSeaBios = 159,
    kTextSeaBiosAcpi = 160,
    kTextUefi = 161,
    kTextRecentCpus = 170,
    kTextFeatures = 171,
    kTextClearCmos = 176,
    kTextWipNote = 179,
    kTextP1Boards = 180,
    kTextP2Boards = 181,
    kTextP4Boards = 182,
    kTextSeries3Boards = 183,
};

struct CpuEntry {
    const char* text;  // null: a separator; "" with id: the workable note
    // The cpuCore value the item stands for; separators and the note carry a 0 that is not used.
    u32 code;
};

// Array order is menu order. All three tables select through the same cpuCore, so a code must be
// unique across them; here the lowest hex digit is 0.
constexpr CpuEntry kMachineModels[] = {
    {"2011 - Sandy Bridge  (AVX, XSAVE)", 0x7980}, {"2010 - Westmere  (AES, PGb, SMX, RM-v)", 0x7810},
    {"2008 - Nehalem  (SSE4.2, EPT-v)", 0x7730},   {"2007 - Penryn  (SSE4.1)", 0x7600},
    {"2006 - Conroe  (x64, SSSE3, VT-x)", 0x7510}, {nullptr, 0},
    {"", 0},                                       {nullptr, 0},
    {"2004 - P4/EE  (x64, SSE3)", 0x71A0},         {"2003 - P-M  (SSE2)", 0x7240},
    {"2000 - P4  (SSE2)", 0x7120},                 {"1999 - P-III  (SSE)", 0x6380},
    {"1997 - P-II  (MMX, SysEnter)", 0x6210},      {"1997 - P/MMX  (MMX)", 0x5810},
    {"1995 - P/Pro  (PAE, CMov)", 0x6110},         {"1993 - P1  (Original)", 0x5110},
    {nullptr, 0},
};

// These codes end in 1, which keeps 7511h here apart from 7510h in the machine list.
constexpr CpuEntry kMoreProcessors[] = {
    {"2011 - Bulldozer  (SSE4.1-2, SSSE3, AES, AVX, FMA4, XOP)", 0x7511},
    {nullptr, 0},
    {"2010 - PII X6 Thuban  (6x Cores)", 0x74A1},
    {"2007 - P/X4  (SSE4a, ABM, PG 1Gb, NPT-v)", 0x7411},
    {"2006 - A/X2  (SVM-v)", 0x7261},
    {nullptr, 0},
    {"", 0},
    {nullptr, 0},
    {"2005 - A-64  (SSE3, Term.Ctrl)", 0x7241},
    {"2003 - A-64  (x64, SSE2, NX)", 0x7221},
    {"2001 - A-XP  (SSE)", 0x7161},
    {"1999 - A/K7  (MMX+, PAE, CMov, SysEnter)", 0x7101},
    {nullptr, 0},
    {"2000 - K6-III+  (3DNow+)", 0x6381},
    {"1998 - K6-2  (3DNow)", 0x6201},
    {"1997 - K6  (MMX)", 0x6101},
    {"1996 - K5  (RISC + x86 Decoder)", 0x5101},
};

constexpr CpuEntry kRecentCpus[] = {
    {"2016 - Kaby Lake (+future stuff: PML5, etc.)", 0x7D90},
    {"2015 - Skylake  (MPX, AVX-512F)", 0x7D10},
    {"2014 - Broadwell  (ADX, SMAP, +RdSeed)", 0x7C10},
    {"2013 - Haswell  (AVX2, BMI, +ABM, FMA3, +MOVBE, VMCS-s)", 0x7B40},
    {"2012 - Ivy Bridge  (F16C, +RdRand, +FSGSBASE, APIC-v)", 0x7A80},
    {nullptr, 0},
    {"2017 - Zen (ADX, SMAP, +RdSeed, SHA, SME, SEV-v)", 0x8111},
    {"2015 - Excavator (AVX2, BMI2, +MOVBE, +RdRand, AVIC-v)", 0x7571},
    {"2014 - Steamroller (+FSGSBASE, CA5 w/ TZ)", 0x7551},
    {"2012 - Piledriver  (AVX1.1, FMA3, F16C, BMI1, TBM)", 0x7531},
    {nullptr, 0},
};

// The radio items take an unsigned field; reading a signed int through its unsigned counterpart is
// allowed by the aliasing rules.
u32* AsDword(i32* field) { return reinterpret_cast<u32*>(field); }

}  // namespace

bool CPcAtComputer::OnApplyCpuModel(void* machine) {
    return machine && static_cast<CPcAtComputer*>(machine)->ApplyCpuModel();
}

// Answers true even when there is nothing to clear, such as when the selector names no board.
bool CPcAtComputer::OnClearCmos(void* machine) {
    auto* pc = static_cast<CPcAtComputer*>(machine);
    if (!pc || !pc->IsBoardSelector(pc->biosSelector) || !pc->boardList_ || !pc->rtc_) return true;
    // Undoes the offset of 99 that AddBoardMenuItem adds: selector 104 is child 5 of the board
    // list. A child that is not a chipset becomes null and is left alone.
    auto* model = dynamic_cast<CChipset*>(pc->boardList_->GetChild(pc->biosSelector - 99));
    if (!model) return true;
    const char* text = model->GetDeviceText();
    // The delete call takes no name, so the clock device must first be pointed at the selected
    // board's file.
    pc->rtc_->SetFileName(text);
    if (text) pc->rtc_->DeleteCmosFile();
    return true;
}

// Finds the board's place in the list and offers it as selector place + 99, so the first usable
// board is 100 and stays clear of the BIOS choices 0 to 2.
void CPcAtComputer::AddBoardMenuItem(CMenuItemBase* menu, CChipset* model, i32 mark) {
    if (!menu || !model || !boardList_) return;
    int index = -1;
    for (int i = 0; i < boardList_->GetChildCount(); ++i)
        if (boardList_->GetChild(i) == model) index = i;
    // Refuses a model that is not in the list (-1) and also the child at place 0.
    if (index <= 0) return;
    common::CWideString text(model->GetName());
    if (mark >= 1 && mark <= 3) text.Append(" *");
    CMenuItemBase* item = nullptr;
    // A board that fails this test is still listed, but greyed out and not tied to the selector.
    if (model->IsBoardSelected()) {
        item = menu->AddRadioItem(text, AsDword(&biosSelector), static_cast<u32>(index + 99), &started, 0);
    } else {
        item = menu->AddItem(text);
        if (item) item->SetEnabled(false);
    }
    if (!item) return;
    item->OnActivateCallback(OnApplyCpuModel, this);
    menu->CheckWhenItem(item, true);
}

// Kind 1 is built here with the base class's part added last; kind 2 puts the base class's part
// first and DOS mode after it; other kinds go to the base class unchanged.
void CPcAtComputer::BuildMenu(common::CMenuItem* menu, int kind) {
    if (!menu) return;
    if (kind == 2) {
        CAtComputer::BuildMenu(menu, 2);
        menu->AddSeparator();
        menu->AddCheckItemById(kTextDosMode, reinterpret_cast<u8*>(&dosMode), 1, &started, 0);
        return;
    }
    if (kind != 1) {
        CAtComputer::BuildMenu(menu, kind);
        return;
    }
    u32* core = AsDword(&cpuCore);
    // The null test must come before the look at the first character. The checked argument is the
    // submenu that shows a mark while one of its models is chosen; it is null for models placed
    // directly in the menu.
    auto addModel = [&](CMenuItemBase* to, CMenuItemBase* checked, const CpuEntry& e) {
        if (!e.text) {
            to->AddSeparator();
            return;
        }
        if (!e.text[0]) {
            if (CMenuItemBase* note = to->AddItemById(kTextWorkable)) note->EnableWhenByte(&started, 0);
            return;
        }
        CMenuItemBase* item = to->AddRadioItem(common::CWideString(e.text), core, e.code, &started, 0);
        if (!item) return;
        item->OnActivateCallback(OnApplyCpuModel, this);
        if (checked) checked->CheckWhenItem(item, true);
    };
    // 1-2. The two generic entries, then the models of the machine menu.
    for (auto [id, code] : {std::pair{kTextModernCpu, 0x7730u}, std::pair{kTextLegacyCpu, 0x6110u}}) {
        // Both codes also occur in the model list below, 7730h as Nehalem and 6110h as P/Pro, so a
        // generic entry and its model stand for the same setting.
        if (CMenuItemBase* item = menu->AddRadioItemById(id, core, code, &started, 0))
            item->OnActivateCallback(OnApplyCpuModel, this);
    }
    menu->AddSeparator();
    for (const CpuEntry& e : kMachineModels) addModel(menu, nullptr, e);
    // 3-4. The two processor submenus.
    if (CMenuItemBase* more = menu->AddItemById(kTextMoreProcessors))
        for (const CpuEntry& e : kMoreProcessors) addModel(more, more, e);
    if (CMenuItemBase* recent = menu->AddItemById(kTextRecentCpus)) {
        for (const CpuEntry& e : kRecentCpus) addModel(recent, recent, e);
        recent->AddItemById(kTextFeatures);
    }
    menu->AddSeparator();
    // 6. Chipset and BIOS.
    if (CMenuItemBase* chipset = menu->AddItemById(kTextChipsetBios)) {
        u32* bios = AsDword(&biosSelector);
        if (CMenuItemBase* item = chipset->AddRadioItemById(kTextSeaBios, bios, 0, &started, 0))
            item->OnActivateCallback(OnApplyCpuModel, this);
        chipset->AddSeparator();
        // Selectors 1 and 2 are shown but disabled; the submenu's mark is still tied to them in
        // case the selector already holds one.
        for (auto [id, value] : {std::pair{kTextSeaBiosAcpi, 1u}, std::pair{kTextUefi, 2u}}) {
            if (CMenuItemBase* item = chipset->AddRadioItemById(id, bios, value)) {
                item->OnActivateCallback(OnApplyCpuModel, this);
                chipset->CheckWhenItem(item, true);
                item->SetEnabled(false);
            }
            chipset->AddSeparator();
        }
        struct Group {
            int textId;
            std::initializer_list<std::pair<int, i32>> boards;  // index -1: a separator
        };
        // Each pair is a board number and its mark. A mark from 1 to 3 adds the same star, so 2
        // and 3 look alike in the menu, and 0 adds none.
        const Group groups[] = {
            {kTextSeries3Boards, {{10, 3}}},
            {kTextP4Boards, {{9, 2}}},
            {kTextP2Boards, {{5, 2}, {6, 2}, {-1, 0}, {7, 2}, {8, 2}}},
            {kTextP1Boards, {{1, 0}, {-1, 0}, {2, 2}, {3, 2}, {4, 2}}},
        };
        for (const Group& g : groups) {
            CMenuItemBase* sub = chipset->AddItemById(g.textId);
            if (!sub) continue;
            chipset->CheckWhenItem(sub, true);
            for (const auto& [index, mark] : g.boards) {
                if (index < 0) sub->AddSeparator();
                else AddBoardMenuItem(sub, GetBoard(index), mark);
            }
        }
        chipset->AddSeparator();
        if (CMenuItemBase* clear = chipset->AddItemById(kTextClearCmos)) {
            clear->EnableWhenByte(&started, 0);
            clear->OnActivateCallback(OnClearCmos, this);
        }
        chipset->AddSeparator();
        chipset->AddItemById(kTextWipNote);
    }
    // 7. Memory size.
    if (CMenuItemBase* memory = menu->AddItemById(kTextMemorySize)) {
        u32* size = AsDword(&memorySize);
        // Zero stands for the default size. This item is not tied to the submenu's mark, unlike
        // the explicit sizes below.
        memory->AddRadioItemById(kTextDefault, size, 0, &started, 0);
        memory->AddSeparator();
        const i32 max = GetMaxMemorySize();
        for (int i = 0; i < 14; ++i) {
            // Steps 0 to 8 give 1 to 256, step 9 gives the odd 384, and the later steps shift by
            // one less to make up for it: step 10 gives 512 and step 13 gives 4096.
            const i32 mb = i <= 8 ? 1 << i : i == 9 ? 384 : 1 << (i - 1);
            if (mb == 128 || mb == 1024) memory->AddSeparator();
            CMenuItemBase* item = nullptr;
            if (mb >= 1024) {
                item = memory->AddRadioItemById(mb == 1024 ? kText1024 : mb == 2048 ? kText2048 : kText4096, size,
                                                static_cast<u32>(mb));
            } else {
                char text[16];
                std::snprintf(text, sizeof(text), "%d Mb", static_cast<int>(mb));
                item = memory->AddRadioItem(common::CWideString(text), size, static_cast<u32>(mb));
            }
            if (!item) continue;
            memory->CheckWhenItem(item, true);
            // Sizes beyond the machine's maximum stay visible but cannot be picked; the others
            // follow the started flag.
            if (mb <= max) item->EnableWhenByte(&started, 0);
            else item->SetEnabled(false);
        }
    }
    CAtComputer::BuildMenu(menu, 1);
}

}  // namespace emu
