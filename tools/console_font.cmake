# zan_console_font(TARGET OUTPUT WHAT HEIGHT [TOOL ARGS...]): adds to TARGET a
# font table converted at build time from the VGA console fonts of Debian's
# console-setup-linux package (public domain), HEIGHT lines a glyph. Code
# points the first font lacks come from the second; without the package
# every glyph is blank. WHAT names the font in the build's messages.
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(zan_console_font target output what height)
  set(dir /usr/share/consolefonts)
  set(fonts ${dir}/Uni2-VGA${height}.psf.gz ${dir}/FullGreek-VGA${height}.psf.gz)
  set(tool ${CMAKE_CURRENT_SOURCE_DIR}/tools/console_font.py)
  list(GET fonts 0 main)
  if(EXISTS ${main})
    set(args ${fonts})
    foreach(font ${fonts})
      if(NOT EXISTS ${font})
        list(REMOVE_ITEM args ${font})
      endif()
    endforeach()
    set(deps ${args})
  else()
    message(WARNING "${main} not found (package console-setup-linux): ${what} is blank")
    set(args --blank)
    set(deps)
  endif()
  get_filename_component(outdir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
                     COMMAND ${Python3_EXECUTABLE} ${tool} ${ARGN} ${args} ${output}
                     DEPENDS ${tool} ${deps}
                     COMMENT "Converting ${what}")
  target_sources(${target} PRIVATE ${output})
endfunction()
