# Fails when PASSWORD appears, as UTF-8 or as UTF-16 (how QStringLiteral
# stores it), in the file REQUIRED or, when it has been built, OPTIONAL.
if(PASSWORD STREQUAL "")
  message(FATAL_ERROR "no password to look for")
endif()
string(HEX "${PASSWORD}" utf8)
# UTF-16LE of an ASCII password: each byte followed by a zero byte.
string(REGEX REPLACE "(..)" "\\100" utf16 "${utf8}")

function(check file)
  file(READ "${file}" content HEX)
  if(content STREQUAL "")
    message(FATAL_ERROR "${file} is empty")
  endif()
  foreach(form utf8 utf16)
    string(FIND "${content}" "${${form}}" at)
    # A match at an odd hex digit is no byte boundary, so no match.
    math(EXPR odd "${at} % 2")
    if(NOT at EQUAL -1 AND odd EQUAL 0)
      message(FATAL_ERROR "the log password is in ${file} (${form}, at byte ${at}/2)")
    endif()
  endforeach()
  message(STATUS "${file}: no clear password")
endfunction()

if(NOT EXISTS "${REQUIRED}")
  message(FATAL_ERROR "${REQUIRED} has not been built")
endif()
check("${REQUIRED}")
if(EXISTS "${OPTIONAL}")
  check("${OPTIONAL}")
endif()
