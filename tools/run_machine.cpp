// The headless machine runner (see controller/machine_runner.h).
#include <iostream>

#include "controller/machine_runner.h"

int main(int argc, char** argv) { return emu::RunMachineMain(argc, argv, std::cout, std::cerr); }
