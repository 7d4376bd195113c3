# Assembles an option ROM whose last byte makes its bytes sum to 0 mod 256:
# once with CHECKSUM=0, then again with the byte that the first image's sum
# asks for.
#   cmake -DNASM=... -DSOURCE=... -DOUTPUT=... -DINCLUDE=... -P s3_rom_checksum.cmake
foreach(var NASM SOURCE OUTPUT INCLUDE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
execute_process(COMMAND ${NASM} -f bin -I${INCLUDE}/ -DCHECKSUM=0 -o ${OUTPUT} ${SOURCE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nasm failed on ${SOURCE}")
endif()
file(READ ${OUTPUT} hex HEX)
string(REGEX MATCHALL ".." bytes "${hex}")
list(REMOVE_ITEM bytes "00")
set(sum 0)
foreach(byte ${bytes})
  math(EXPR sum "(${sum} + 0x${byte}) % 256")
endforeach()
math(EXPR checksum "(256 - ${sum}) % 256")
execute_process(COMMAND ${NASM} -f bin -I${INCLUDE}/ -DCHECKSUM=${checksum} -o ${OUTPUT} ${SOURCE}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nasm failed on ${SOURCE}")
endif()
