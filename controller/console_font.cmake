# The debug console's font table.
include(tools/console_font.cmake)
zan_console_font(zan_controller ${CMAKE_CURRENT_BINARY_DIR}/generated/console_font_data.cpp
                 "the console font" 16)
