# Prints the size of a DOS executable and how its 64 KiB segment is shared out; run by the DOS
# build after each link (cmake -DELF=... -DEXE=... -DNM=... -P dos_report.cmake).
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_status)
if(NOT nm_status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ELF}")
endif()
foreach(name __image_end __bss_end __heap_start __heap_end __stack_size)
  if(NOT symbols MATCHES "([0-9a-f]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "${ELF} has no symbol ${name}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()
file(SIZE ${EXE} exe_size)
math(EXPR heap "${__heap_end} - ${__heap_start}")
get_filename_component(exe_name ${EXE} NAME)
message(STATUS "${exe_name}: ${exe_size} bytes; segment: image to ${__image_end}, data to "
               "${__bss_end}, heap ${heap} bytes, stack ${__stack_size} bytes")
