# cmake -DFIXTURE=<fixture source> -DWORK=<scratch folder> -DORVANTA_CMAKE=<cmake/> -DGENERATOR=<g>
#       -DCXX=<compiler> -P rules_test.cmake
# Configures and builds the fixture tree: what the layer rules allow builds, and each break of a rule
# fails, at configure time or in the compiler, with the error that names it.
cmake_minimum_required(VERSION 3.25)
function(fail text)
  message(SEND_ERROR "${text}")
endfunction()

# configure(<folder> <case> <expect: ok|fail> [<pattern>])
function(configure folder fixture_case expect)
  file(REMOVE_RECURSE ${folder})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${folder} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
            -DORVANTA_CMAKE=${ORVANTA_CMAKE}
            -DFIXTURE_CASE=${fixture_case}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  check("configure ${fixture_case}" "${status}" "${out}" ${expect} ${ARGN})
endfunction()

# build(<folder> <target> <expect: ok|fail> [<pattern>])
function(build folder target expect)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${folder} --target ${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  check("build ${target}" "${status}" "${out}" ${expect} ${ARGN})
endfunction()

function(check what status out expect)
  if(expect STREQUAL "ok")
    if(NOT status EQUAL 0)
      fail("${what} should succeed but failed:\n${out}")
    endif()
    return()
  endif()
  # CMake wraps long messages: compare with the spacing folded.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  if(status EQUAL 0)
    fail("${what} should fail but succeeded:\n${out}")
  elseif(NOT flat MATCHES "${ARGV4}")
    fail("${what} failed, but not with \"${ARGV4}\":\n${out}")
  else()
    message(STATUS "${what}: refused as expected")
  endif()
endfunction()

# What the rules allow: declared dependencies, PUBLIC ones through a layer, a wrapped header in the
# layer that wraps it.
set(tree ${WORK}/tree)
configure(${tree} "" ok)
build(${tree} all ok)

# An include of a layer above that is not declared.
build(${tree} orvanta_undeclared fail "middle/middle\\.hpp: No such file or directory")
# An include of a PRIVATE dependency of a dependency.
build(${tree} orvanta_private_leak fail "toolkit/toolkit\\.hpp: No such file or directory")
# A wrapped third-party header outside its layer, directly and through the wrapping layer's header.
build(${tree} orvanta_stray_gadget fail "attempt to use poisoned \"gadget_open\"")
build(${tree} orvanta_leaked_gadget fail "attempt to use poisoned \"gadget_open\"")

# Declarations that configure refuses.
configure(${WORK}/wrong_way wrong_way fail "orvanta_base declares a dependency on orvanta_middle, a layer below it")
configure(${WORK}/toolkit toolkit_in_toolkit_free fail
          "orvanta_middle knows nothing of the toolkit, but declares a dependency on orvanta_toolkit")
configure(${WORK}/not_a_layer not_a_layer fail "orvanta_base depends on orvanta_extra, which is not a layer")
