# The debug console's font table, converted at build time from the VGA
# console fonts of Debian's console-setup-linux package (public domain).
# Code points the first font lacks come from the second; without the
# package every glyph is blank.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(zan_console_font_dir /usr/share/consolefonts)
set(zan_console_fonts ${zan_console_font_dir}/Uni2-VGA16.psf.gz ${zan_console_font_dir}/FullGreek-VGA16.psf.gz)
set(zan_console_font_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/console_font_data.cpp)
set(zan_console_font_tool ${CMAKE_CURRENT_SOURCE_DIR}/tools/console_font.py)
list(GET zan_console_fonts 0 zan_console_font_main)
if(EXISTS ${zan_console_font_main})
  set(zan_console_font_args ${zan_console_fonts})
  foreach(font ${zan_console_fonts})
    if(NOT EXISTS ${font})
      list(REMOVE_ITEM zan_console_font_args ${font})
    endif()
  endforeach()
  set(zan_console_font_deps ${zan_console_font_args})
else()
  message(WARNING "${zan_console_font_main} not found (package console-setup-linux): the console font is blank")
  set(zan_console_font_args --blank)
  set(zan_console_font_deps)
endif()
add_custom_command(OUTPUT ${zan_console_font_cpp}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
                   COMMAND ${Python3_EXECUTABLE} ${zan_console_font_tool} ${zan_console_font_args}
                           ${zan_console_font_cpp}
                   DEPENDS ${zan_console_font_tool} ${zan_console_font_deps}
                   COMMENT "Converting the console font")
target_sources(zan_controller PRIVATE ${zan_console_font_cpp})
