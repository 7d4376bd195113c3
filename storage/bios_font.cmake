# The built-in BIOS's 8x8 text font, converted as the debug console's is.
include(tools/console_font.cmake)
zan_console_font(zan_storage ${CMAKE_CURRENT_BINARY_DIR}/generated/bios_font_data.cpp
                 "the built-in BIOS's font" 8 --table 8 kBiosFont8 storage/bios_font.h)
