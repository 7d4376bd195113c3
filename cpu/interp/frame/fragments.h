// Every fragment of dispatch rows. A body file adds its header and its
// fragments to these two lists; the tables are built from them at compile
// time (cpu/interp/frame/dispatch.cpp).
#pragma once

#include <span>

#include "cpu/interp/onebyte/arith.h"
#include "cpu/interp/frame/frame_rows.h"
#include "cpu/interp/onebyte/groups.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/onebyte/moves.h"
#include "cpu/interp/onebyte/near_branches.h"
#include "cpu/interp/onebyte/stack.h"
#include "cpu/interp/onebyte/strings.h"
#include "cpu/interp/onebyte/system_ops.h"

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
