# cmake -DCHECK=<cmake/VornLayerIncludes.cmake> -DWORK=<scratch folder> -P VornLayerIncludes_test.cmake
# Runs the layer include check over small trees: what stays within a layer's reach passes,
# and every way of reaching up or sideways fails and names the offending line.
cmake_minimum_required(VERSION 3.25)

# Each case: layer, allowed layers, the including file below vornlib/, the line, the outcome.
set(cases
  "core|core,rtl|core/VrA.h|#include \"vornlib/rtl/VrClasses.h\"|pass"
  "core|core,rtl|core/VrA.cpp|#include \"vornlib/core/VrA.h\"|pass"
  "core|core,rtl|core/VrA.cpp|#include \"vornlib/http/VrURI.h\"|fail"
  "rtl|rtl|rtl/VrA.h|#include <vornlib/core/VrGlobal.h>|fail"
  "core|core,rtl|core/sub/VrA.h|  #  include \"vornlib/server/VrThread.h\"|fail"
  "mail|mail,core,rtl|mail/VrA.cpp|#include \"vornlib/dns/VrUDPBase.h\"|fail"
  "http|http,server,dns,mail,core,rtl|http/VrA.cpp|#include \"vornlib/protocols/VrGopher.h\"|fail"
  "protocols|protocols,server,dns,mail,core,rtl|protocols/VrA.cpp|#include \"vornlib/mail/VrCoder.h\"|pass"
  "core|core,rtl|core/VrA.cpp|// #include \"vornlib/http/VrURI.h\" was here|pass")

set(index 0)
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 layer)
  list(GET fields 1 allowed)
  list(GET fields 2 file)
  list(GET fields 3 line)
  list(GET fields 4 expected)
  string(REPLACE "," ";" allowed "${allowed}")
  math(EXPR index "${index} + 1")
  set(root ${WORK}/case${index})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/vornlib/${file} "#pragma once\n${line}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} "-DALLOWED=${allowed}" -DROOT=${root} -P ${CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "pass" AND NOT rc EQUAL 0)
    message(SEND_ERROR "case ${index} (${file}: ${line}) should pass:\n${out}")
  elseif(expected STREQUAL "fail")
    string(FIND "${out}" "vornlib/${file}:" named)
    if(rc EQUAL 0 OR named EQUAL -1)
      message(SEND_ERROR "case ${index} (${file}: ${line}) should fail naming the file:\n${out}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
