# Makes what the install rules take besides the program, into KV_OUTPUT_DIR:
#   source_date_epoch  the time every date in the package is taken from
#   kvreader.1.gz      the man page, compressed
#   copyright          LICENSE in Debian's machine-readable copyright format
#   changelog.gz       the Debian changelog
# Run at every build (cmake -P), it rewrites a file only when its bytes change.
#
# Two builds of one commit give the same bytes: the time is SOURCE_DATE_EPOCH
# when the environment has it, else the last commit's, else (a tree without
# git) the time CMakeLists.txt was last changed; gzip -n leaves out the file's
# name and time, and nothing depends on the build's path, host or clock.
#
# Variables: KV_SOURCE_DIR, KV_OUTPUT_DIR, KV_VERSION, KV_MAINTAINER, and
# KV_GZIP and KV_GIT, the programs (either may be empty: not found).
cmake_minimum_required(VERSION 3.25)

function(kv_write_if_changed path content)
  file(WRITE "${path}.new" "${content}")
  file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.new")
endfunction()

# gzip -9 for the smallest file, as Debian wants for man pages and changelogs.
function(kv_gzip_if_changed input output)
  execute_process(COMMAND "${KV_GZIP}" -n -9 -c "${input}"
    OUTPUT_FILE "${output}.new" COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()

# --- the time --------------------------------------------------------------------
set(epoch "")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
elseif(KV_GIT)
  # Only this tree's own history: a tree unpacked inside another repository
  # must not take that repository's last commit.
  execute_process(COMMAND "${KV_GIT}" -C "${KV_SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  file(REAL_PATH "${KV_SOURCE_DIR}" source_dir)
  if(status EQUAL 0 AND top)
    file(REAL_PATH "${top}" top)
  endif()
  if(status EQUAL 0 AND top STREQUAL source_dir)
    execute_process(COMMAND "${KV_GIT}" -C "${KV_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  file(TIMESTAMP "${KV_SOURCE_DIR}/CMakeLists.txt" epoch "%s" UTC)
endif()
kv_write_if_changed("${KV_OUTPUT_DIR}/source_date_epoch" "${epoch}\n")

# --- the copyright file, from LICENSE ------------------------------------------
# LICENSE is the licence's title, "Copyright (c) YEAR HOLDER", then the text.
file(READ "${KV_SOURCE_DIR}/LICENSE" licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) ...\" followed by the licence's text")
endif()
set(KV_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
# A field's lines start with a space; an empty line is written " .".
string(REPLACE "\n" "\n " text " ${text}")
string(REPLACE "\n \n" "\n .\n" text "${text}")
set(KV_LICENSE_TEXT "${text}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/copyright.in" "${KV_OUTPUT_DIR}/copyright" @ONLY)

# --- the man page and the changelog, compressed ---------------------------------
if(KV_GZIP)
  kv_gzip_if_changed("${KV_SOURCE_DIR}/man/kvreader.1" "${KV_OUTPUT_DIR}/kvreader.1.gz")

  # string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH.
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP KV_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.in" "${KV_OUTPUT_DIR}/changelog" @ONLY)
  kv_gzip_if_changed("${KV_OUTPUT_DIR}/changelog" "${KV_OUTPUT_DIR}/changelog.gz")
endif()
