# The sync log window's password until one is set in Config.ini (which keeps
# it hashed). Quotation marks and backslashes cannot be part of it. It reaches
# the program only as a salted digest (src/logging/CMakeLists.txt).
set(DESKWEEK_LOG_PASSWORD "deskweek-support" CACHE STRING "Sync log window password")

# One interface target carries the language level, warnings and Qt safety
# defines; every target of the project links it.
add_library(dw_common_config INTERFACE)
target_compile_features(dw_common_config INTERFACE cxx_std_20)
# A class with virtual functions and a public non-virtual destructor, and C
# casts (which may silently become reinterpret or const casts), are warned of.
target_compile_options(dw_common_config INTERFACE -Wall -Wextra -Wnon-virtual-dtor -Wold-style-cast)
# The CI build lets no warning through, in any build type.
if(DESKWEEK_WERROR)
  target_compile_options(dw_common_config INTERFACE -Werror)
endif()
target_compile_definitions(dw_common_config INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER
  DESKWEEK_VERSION="${PROJECT_VERSION}"
  DESKWEEK_SYNC_HOST="${DESKWEEK_SYNC_HOST}"
  DESKWEEK_SYNC_PORT=${DESKWEEK_SYNC_PORT}
  DESKWEEK_UPDATE_URL="${DESKWEEK_UPDATE_URL}"
  DESKWEEK_SITE_URL="${DESKWEEK_SITE_URL}")

if(DESKWEEK_SANITIZE)
  target_compile_options(dw_common_config INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(dw_common_config INTERFACE -fsanitize=address,undefined)
endif()

# add_dw_library(NAME SOURCES ... LIBS ...): one static library per subsystem folder.
function(add_dw_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC dw_common_config ${ARG_LIBS})
  # Inside the libraries every conversion between bytes and text names its
  # encoding (QStringLiteral, QLatin1String, fromUtf8, toUtf8); the tests may
  # still write plain literals.
  target_compile_definitions(${name} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
endfunction()
