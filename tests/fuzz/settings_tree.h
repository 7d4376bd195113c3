// A settings registry of keys of every bound type and nested subsections
// loaded through their own registries; "level" in "dev" is validated as a
// device validates its settings: above 9 it falls back to 0.
#pragma once

#include <memory>

#include "foundation/settings.h"
#include "foundation/strings.h"
#include "foundation/variant.h"

namespace fuzz {

struct SettingsTree {
    static constexpr i32 kMaxLevel = 9;

    SettingsTree() {
        root.BindString("path", &path);
        root.BindInt32("speed", &speed);
        root.BindBool("fast", &fast);
        root.BindUInt8("drive", &drive);
        root.AddEntry("title")->Bind(&title, common::kVariantString);
        root.AddEntry("port")->Bind(&port, common::kVariantU16);
        auto* dev = new common::CSettingsRegistry;
        auto* deep = new common::CSettingsRegistry;
        dev->BindInt32("level", &level);
        dev->BindBool("on", &on);
        deep->AddEntry("big")->Bind(&big, common::kVariantU64);
        dev->SetSectionDoneHandler(&SettingsTree::ValidateDev);
        dev->AddSubsection("deep", deep);
        root.AddSubsection("dev", dev);
        for (common::CSettingsRegistry* r : {&root, dev, deep}) {
            r->SetSectionLoader(&common::CSettingsRegistry::LoadRegisteredSubsection);
            r->SetContext(r);
        }
    }
    SettingsTree(const SettingsTree&) = delete;
    SettingsTree& operator=(const SettingsTree&) = delete;

    // The context is the registry "dev", as its section loader needs it.
    static bool ValidateDev(void* context, const common::CNarrowString* name) {
        if (name) return true;
        auto* dev = static_cast<common::CSettingsRegistry*>(context);
        auto* level = static_cast<i32*>(dev->GetEntry(common::CNarrowString("level"))->GetVariable());
        if (*level >= 0 && *level <= kMaxLevel) return true;
        *level = 0;
        return false;
    }

    common::CSettingsRegistry root;
    common::CNarrowString path{"C:\\disk.img"};
    i32 speed = -123456;
    bool fast = true;
    u8 drive = 2;
    common::CWideString title{u"t\u0416tle"};
    u16 port = 0x3F8;
    i32 level = 7;
    bool on = true;
    u64 big = 0x123456789ABCDEFull;
};

}  // namespace fuzz
