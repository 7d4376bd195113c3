// The accessor forms' other names (cpu/access/form_names.txt) against the
// code: each routine the map names on the right is a form of the table or
// one of the routines outside it below (taken by address, so a rename
// fails the build), each of those is named, and no name on the left is a
// form of the table or is listed twice. A form renamed, merged or removed
// without its map shows here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/access/access.h"
#include "cpu/access/forms.h"
#include "cpu/access/read_forms.h"
#include "cpu/access/stack_cache.h"
#include "cpu/paging/paging.h"

namespace {

template <typename F>
const void* Address(F* routine) {
    return reinterpret_cast<const void*>(routine);
}

// The stack pointer forms, the generic routines of the other widths, the
// read selectors and the near returns.
const std::map<std::string, const void*> kOutsideTheTable = {
    {"MemInsDwordOne", Address(&MemInsDwordOne)},
    {"MemReadFword64Operand", Address(&MemReadFword64Operand)},
    {"MemReadFwordOperand", Address(&MemReadFwordOperand)},
    {"MemReadOword64Operand", Address(&MemReadOword64Operand)},
    {"MemReadOwordOperand", Address(&MemReadOwordOperand)},
    {"MemReadStackDwordCached", Address(&MemReadStackDwordCached)},
    {"MemReadStackQwordCached", Address(&MemReadStackQwordCached)},
    {"MemReadStackWordCached", Address(&MemReadStackWordCached)},
    {"MemReadTword64Operand", Address(&MemReadTword64Operand)},
    {"MemReadTwordSlot64", Address(&MemReadTwordSlot64)},
    {"MemRmwReadQword64Operand", Address(&MemRmwReadQword64Operand)},
    {"MemRmwWriteQword64Operand", Address(&MemRmwWriteQword64Operand)},
    {"MemWriteDwordChecked", Address(&MemWriteDwordChecked)},
    {"MemWriteFwordOperand", Address(&MemWriteFwordOperand)},
    {"MemWriteOword64Operand", Address(&MemWriteOword64Operand)},
    {"MemWriteStackDwordCached", Address(&MemWriteStackDwordCached)},
    {"MemWriteStackQwordCached", Address(&MemWriteStackQwordCached)},
    {"MemWriteStackWordCached", Address(&MemWriteStackWordCached)},
    {"MemWriteTwordSlot64", Address(&MemWriteTwordSlot64)},
    {"X86ReadSelectByteProt", Address(&X86ReadSelectByteProt)},
    {"X86ReadSelectByteReal", Address(&X86ReadSelectByteReal)},
    {"X86ReadSelectByteV86", Address(&X86ReadSelectByteV86)},
    {"X86ReadSelectDwordProt", Address(&X86ReadSelectDwordProt)},
    {"X86ReadSelectDwordReal", Address(&X86ReadSelectDwordReal)},
    {"X86ReadSelectDwordV86", Address(&X86ReadSelectDwordV86)},
    {"X86ReadSelectWordProt", Address(&X86ReadSelectWordProt)},
    {"X86ReadSelectWordReal", Address(&X86ReadSelectWordReal)},
    {"X86ReadSelectWordV86", Address(&X86ReadSelectWordV86)},
    {"X86RetNearDwordEsp", Address(&X86RetNearDwordEsp)},
    {"X86RetNearDwordEspEip", Address(&X86RetNearDwordEspEip)},
    {"X86RetNearDwordSp", Address(&X86RetNearDwordSp)},
    {"X86RetNearWordFast16", Address(&X86RetNearWordFast16)},
    {"X86RetNearWordStack32", Address(&X86RetNearWordStack32)},
};

TEST(FormNames, TheMapNamesTheRoutinesThatServe) {
    std::set<std::string> forms;
    for (u32 i = 0; i < static_cast<u32>(X86Form::Count); ++i) forms.insert(X86GetFormInfo(static_cast<X86Form>(i)).name);
    std::ifstream in(ZAN_FORM_NAMES);
    ASSERT_TRUE(in) << ZAN_FORM_NAMES;
    std::set<std::string> names, served;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        ASSERT_GE(w.size(), 2u) << line;
        EXPECT_EQ(forms.count(w[0]), 0u) << w[0] << " is a form of the table";
        EXPECT_EQ(kOutsideTheTable.count(w[0]), 0u) << w[0] << " is a routine of its own";
        EXPECT_TRUE(names.insert(w[0]).second) << w[0] << " twice";
        for (size_t i = 1; i < w.size(); ++i) {
            EXPECT_TRUE(forms.count(w[i]) != 0 || kOutsideTheTable.count(w[i]) != 0) << line;
            served.insert(w[i]);
        }
    }
    EXPECT_FALSE(names.empty());
    for (const auto& entry : kOutsideTheTable) {
        const std::string& name = entry.first;
        EXPECT_EQ(served.count(name), 1u) << name << " serves no name of the map";
    }
}

}  // namespace
