# Turns one binary file into a C++ source that defines it as a byte array.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<symbol> [-DWRITABLE=ON] -P embed.cmake
# Without INPUT (or with an INPUT that does not exist) the array is empty.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED OUTPUT OR NOT DEFINED NAME)
  message(FATAL_ERROR "embed.cmake needs OUTPUT and NAME")
endif()

set(qualifier "const ")
if(WRITABLE)
  set(qualifier "")
endif()

set(size 0)
set(body "")
if(DEFINED INPUT AND NOT INPUT STREQUAL "" AND EXISTS "${INPUT}")
  file(SIZE "${INPUT}" size)
  file(READ "${INPUT}" hex HEX)
  # A line break after every 16 bytes, then 0x.., for every byte.
  string(REPEAT "[0-9a-f]" 32 line)
  string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
endif()

if(size EQUAL 0)
  # An empty asset still needs one element; its size says 0.
  set(body "0x00,")
  set(count 1)
else()
  set(count ${size})
endif()

set(source_name "no file (empty)")
if(size GREATER 0)
  get_filename_component(source_name "${INPUT}" NAME)
endif()
set(text "// ${NAME}, generated at build time from ${source_name}; do not edit.\n")
string(APPEND text "#include \"assets/assets.h\"\n\n")
string(APPEND text "alignas(16) ${qualifier}uint8_t ${NAME}[${count}] = {\n${body}\n};\n")
string(APPEND text "const uint32_t ${NAME}Size = ${size};\n")

file(WRITE "${OUTPUT}" "${text}")
