// Every fragment of dispatch rows. A body file adds its header and its
// fragments to these two lists; the tables are built from them at compile
// time (cpu/interp/dispatch.cpp).
#pragma once

#include <span>

#include "cpu/interp/arith.h"
#include "cpu/interp/frame_rows.h"
#include "cpu/interp/groups.h"
#include "cpu/interp/interp.h"
#include "cpu/interp/moves.h"
#include "cpu/interp/near_branches.h"
#include "cpu/interp/stack.h"
#include "cpu/interp/strings.h"
#include "cpu/interp/system_ops.h"

inline constexpr std::span<const X86OpcodeRow> kOneByteFragments[] = {
    kFrameRows,
    kArithRows,
    kMoveRows,
    kStackRows,
    kNearBranchRows,
    kStringRows,
    kSystemRows,
};

inline constexpr std::span<const X86GroupRow> kGroupFragments[] = {
    kGroupBodyRows,
};
