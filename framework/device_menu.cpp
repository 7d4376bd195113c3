#include "framework/device_menu.h"

#include <memory>
#include <vector>

namespace emu {

namespace {

// The debug item triples of a device's children and grandchildren, child by
// child.
void GatherDebugItems(CDevice* composite, std::vector<const CDevice::DebugItems*>* out) {
    auto addOwn = [out](CDevice* device) {
        for (const CDevice::DebugItems& items : device->debugItems) out->push_back(&items);
    };
    for (int i = 0; i < composite->GetChildCount(); ++i) {
        CEmuObject* child = composite->GetChild(i);
        if (!child || !child->IsDevice()) continue;
        auto* device = static_cast<CDevice*>(child);
        addOwn(device);
        for (int j = 0; j < device->GetChildCount(); ++j) {
            CEmuObject* grandchild = device->GetChild(j);
            if (grandchild && grandchild->IsDevice()) addOwn(static_cast<CDevice*>(grandchild));
        }
    }
}

void RunOnActivate(common::CMenuItemBase* item, common::CMenuItem* target) {
    if (item && target) item->OnActivateRunItem(target);
}

}  // namespace

CDeviceMenuItem::~CDeviceMenuItem() = default;

void CDevice::BuildMenu(common::CMenuItem* menu, int kind) {
    if (kind != kMenuDebug && kind != kMenuDebugItems && kind != kMenuDebugFlat) {
        CEmuObjectGroup::BuildMenu(menu, kind);
        return;
    }
    if (!menu) return;
    // Reused while it stays empty; deleted if it is left over.
    std::unique_ptr<CDeviceMenuItem> scratch;
    for (int i = 0; i < GetChildCount(); ++i) {
        CEmuObject* child = GetChild(i);
        if (!child) continue;
        if (child->IsDevice() && static_cast<CDevice*>(child)->IsSelector()) {
            child->BuildMenu(menu, kind);
            continue;
        }
        if (kind == kMenuDebugFlat) {
            child->BuildMenu(menu, kMenuDebug);
        } else {
            if (!scratch) scratch = std::make_unique<CDeviceMenuItem>();
            child->BuildMenu(scratch.get(), kind);
            if (scratch->GetChildCount() > 0) {
                scratch->SetText(child->GetName());
                CDeviceMenuItem* submenu = scratch.get();
                if (menu->AddChildItem(submenu)) {
                    scratch.release();
                    // The parent shows checked while any device submenu does.
                    menu->CheckWhenItem(submenu, true);
                } else {
                    scratch.reset();
                }
            }
        }
        child->BuildMenu(menu, kMenuDebugItems);
    }
}

void CDeviceSelector::BuildMenu(common::CMenuItem* menu, int kind) {
    if (kind != menuKind && kind != kMenuDebug) {
        CEmuObjectGroup::BuildMenu(menu, kind);
        return;
    }
    if (!menu) return;
    const bool ownKind = kind == menuKind;
    bool firstEntry = true;
    std::unique_ptr<CDeviceMenuItem> scratch;
    for (int i = 0; i < GetChildCount(); ++i) {
        CEmuObject* child = GetChild(i);
        if (!child) continue;
        if (!scratch) scratch = std::make_unique<CDeviceMenuItem>();
        if (ownKind && GetChildCount() > 1) {
            // Takes effect at the next start: locked while running.
            common::CMenuItemBase* selected = scratch->AddRadioItem(
                common::CWideString("Selected"), reinterpret_cast<u32*>(&selectedIndex), static_cast<u32>(i),
                &started, 0);
            if (selected) scratch->CheckWhenItem(selected, true);
            scratch->AddSeparator();
        }
        child->BuildMenu(scratch.get(), kind);
        if (scratch->GetChildCount() == 0) continue;

        std::unique_ptr<common::CMenuItemBase> entry;
        common::CMenuItemBase* only = scratch->GetChild(0);
        if (scratch->GetChildCount() == 1 && only->GetChildCount() > 0) {
            // A lone submenu stands for the child itself.
            entry = scratch->RemoveChild(0);
            scratch.reset();
        } else {
            entry = std::move(scratch);
        }
        const common::CStringBase* label = ownKind ? labels.GetAt(i) : nullptr;
        if (label && !label->IsEmpty()) {
            entry->SetText(*label);
        } else {
            entry->SetText(child->GetName());
        }
        if (ownKind && firstEntry && menu->GetChildCount() > 0) menu->AddSeparator();
        firstEntry = false;
        if (menu->AddChildItem(entry.get())) entry.release();
    }
}

void CCompositeDevice::BuildMenu(common::CMenuItem* menu, int kind) {
    CDevice::BuildMenu(menu, kind);
    if (kind != kMenuDebug && kind != kMenuDebugFlat) return;
    if (!menu || menu->GetChildCount() == 0) return;

    std::vector<const DebugItems*> triples;
    GatherDebugItems(this, &triples);
    menu->AddSeparator();
    common::CMenuItemBase* traceAll = menu->AddItem(common::CWideString("Trace All"));
    for (const DebugItems* items : triples) RunOnActivate(traceAll, items->traceItem);
    common::CMenuItemBase* breakAll = menu->AddItem(common::CWideString("Break On All"));
    for (const DebugItems* items : triples) RunOnActivate(breakAll, items->breakItem);
    menu->AddSeparator();
    common::CMenuItemBase* selectAll = menu->AddItem(common::CWideString("Select All"));
    for (const DebugItems* items : triples) {
        RunOnActivate(selectAll, items->traceItem);
        RunOnActivate(selectAll, items->breakItem);
    }
    common::CMenuItemBase* clearAll = menu->AddItem(common::CWideString("Clear All"));
    for (const DebugItems* items : triples) RunOnActivate(clearAll, items->clearItem);
}

}  // namespace emu
