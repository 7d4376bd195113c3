// The probe ROM under each firmware name a test starts with, in a program
// folder of the test's own, for the test's lifetime.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "foundation/strings.h"

namespace machine_test {

class ProbeFirmwareFolder {
public:
    // The process id keeps test processes running at once apart, but two live objects with the
    // same prefix would share a folder. A failed copy throws before the program folder is
    // switched.
    ProbeFirmwareFolder(const char* prefix, std::initializer_list<const char*> names) {
        namespace fs = std::filesystem;
        root_ = fs::path(::testing::TempDir()) / (prefix + std::to_string(::getpid()));
        fs::create_directories(root_);
        for (const char* name : names)
            fs::copy_file(std::string(ZAN_FIRMWARE_DIR) + "/probe.bin", root_ / name,
                          fs::copy_options::overwrite_existing);
        previous_.AssignWide(common::GetProgramFolder());
        common::CWideString folder;
        folder.AssignUtf8(root_.string().c_str());
        common::SetProgramFolder(folder, common::CWideString(), false);
    }
    ~ProbeFirmwareFolder() {
        // Restored before the removal, so the setting never names a deleted folder. Nested objects
        // must end in reverse order.
        common::SetProgramFolder(previous_, common::CWideString(), false);
        std::error_code ec;
        // The error_code form reports failure without throwing, which would end the program from a
        // destructor.
        std::filesystem::remove_all(root_, ec);
    }
    // A copy's destructor would delete the folder while the other object still needs it.
    ProbeFirmwareFolder(const ProbeFirmwareFolder&) = delete;
    ProbeFirmwareFolder& operator=(const ProbeFirmwareFolder&) = delete;

private:
    std::filesystem::path root_;
    common::CWideString previous_;
};

}  // namespace machine_test
