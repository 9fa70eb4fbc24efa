# The module definition for the import library of the 32-bit DLL: each
# export under its __stdcall symbol (LZ_ENCODE@12), read from the objects,
# so that a host compiled against quelp_1.h links; dlltool -k then imports
# it by the plain name the DLL exports.
#
#   cmake -DNM=... -DDEF=QUELP_1.def -DOUT=import.def -DOBJECTS="a.obj|b.obj|c.res" -P import_def.cmake
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
list(FILTER OBJECTS INCLUDE REGEX "\\.obj$")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} ${object} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL " T _[A-Z_0-9]+@[0-9]+" found "${symbols}")
  foreach(symbol IN LISTS found)
    string(REGEX REPLACE " T _([A-Z_0-9]+)@([0-9]+)" "\\1;\\2" parts "${symbol}")
    list(GET parts 0 name)
    list(GET parts 1 bytes)
    set(ARGUMENT_BYTES_${name} ${bytes})
  endforeach()
endforeach()
file(STRINGS ${DEF} lines)
set(text "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ +([A-Z_0-9]+) +(@[0-9]+)$")
    set(name ${CMAKE_MATCH_1})
    if(NOT DEFINED ARGUMENT_BYTES_${name})
      message(FATAL_ERROR "no __stdcall symbol for the export ${name}")
    endif()
    string(APPEND text "    ${name}@${ARGUMENT_BYTES_${name}} ${CMAKE_MATCH_2}\n")
  elseif(NOT line MATCHES "^;")
    string(APPEND text "${line}\n")
  endif()
endforeach()
file(WRITE ${OUT} "${text}")
