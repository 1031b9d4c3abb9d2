# Writes a C++ source that holds every file under WEB_DIR and BUILT_DIR (the files the build
# makes; names beginning with a dot left out) as bytes, sorted by path, behind
# quorvex::http::webFiles().
# Usage: cmake -DWEB_DIR=<dir> [-DBUILT_DIR=<dir>] -DOUTPUT=<file.cpp> -P embed_web.cmake
cmake_minimum_required(VERSION 3.25)

set(files "")
set(dirs "")
foreach(dir IN ITEMS "${WEB_DIR}" "${BUILT_DIR}")
  if(dir STREQUAL "" OR NOT IS_DIRECTORY "${dir}")
    continue()
  endif()
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  list(FILTER found EXCLUDE REGEX "(^|/)\\.")
  foreach(rel IN LISTS found)
    set("dirOf_${rel}" "${dir}")
  endforeach()
  list(APPEND files ${found})
endforeach()
list(SORT files)

set(arrays "")
set(entries "")
set(index 0)
foreach(rel IN LISTS files)
  file(READ "${dirOf_${rel}}/${rel}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  if(size EQUAL 0)
    set(bytes "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  endif()
  string(APPEND arrays "const unsigned char file${index}[] = {\n${bytes}};\n")
  string(REPLACE "\\" "\\\\" quoted "${rel}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(APPEND entries "      {\"${quoted}\", bytesOf(file${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(table "  return {};")
else()
  set(table "  static const embeddedFile files[] = {\n${entries}  };\n  return files;")
endif()

set(source "// Generated from web/ by host/http/embed_web.cmake; do not edit.
#include \"host/http/embedded_files.h\"

namespace quorvex::http {
namespace {

[[maybe_unused]] std::string_view bytesOf(const unsigned char* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

${arrays}
}  // namespace

std::span<const embeddedFile> webFiles() {
${table}
}

}  // namespace quorvex::http
")

file(WRITE "${OUTPUT}" "${source}")
