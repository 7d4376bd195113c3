# The built-in BIOS's 8x8 text font, converted at build time from the VGA
# console fonts of Debian's console-setup-linux package (public domain), as
# the debug console's font is. Without the package every glyph is blank.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(zan_bios_font_dir /usr/share/consolefonts)
set(zan_bios_fonts ${zan_bios_font_dir}/Uni2-VGA8.psf.gz ${zan_bios_font_dir}/FullGreek-VGA8.psf.gz)
set(zan_bios_font_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/bios_font_data.cpp)
set(zan_bios_font_tool ${CMAKE_CURRENT_SOURCE_DIR}/tools/console_font.py)
list(GET zan_bios_fonts 0 zan_bios_font_main)
if(EXISTS ${zan_bios_font_main})
  set(zan_bios_font_args ${zan_bios_fonts})
  foreach(font ${zan_bios_fonts})
    if(NOT EXISTS ${font})
      list(REMOVE_ITEM zan_bios_font_args ${font})
    endif()
  endforeach()
  set(zan_bios_font_deps ${zan_bios_font_args})
else()
  message(WARNING "${zan_bios_font_main} not found (package console-setup-linux): the built-in BIOS's font is blank")
  set(zan_bios_font_args --blank)
  set(zan_bios_font_deps)
endif()
add_custom_command(OUTPUT ${zan_bios_font_cpp}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
                   COMMAND ${Python3_EXECUTABLE} ${zan_bios_font_tool} --table 8 kBiosFont8 storage/bios_font.h
                           ${zan_bios_font_args} ${zan_bios_font_cpp}
                   DEPENDS ${zan_bios_font_tool} ${zan_bios_font_deps}
                   COMMENT "Converting the built-in BIOS's font")
target_sources(zan_storage PRIVATE ${zan_bios_font_cpp})
