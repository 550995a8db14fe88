# Build settings of the deep-supervise module: the default source public key that
# GetUserLocalSystemInfoWithKeyInfo installs, and the constants of the digest tag. A
# deployment sets the values its server expects, e.g.
#   cmake -DQORV_DS_DEFAULT_SOURCE_KEY_FILE=/path/server_public.pem ...
# They reach the code through the generated header deepsupervise/DeepSuperviseSettings.h.

set(QORV_DS_DEFAULT_SOURCE_KEY_FILE "${CMAKE_CURRENT_LIST_DIR}/keys/default_source_public.pem"
  CACHE FILEPATH "PEM file (SubjectPublicKeyInfo) of the default source public key")
set(QORV_DS_TAG_ALPHABET "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz0123456789"
  CACHE STRING "The 62 letters and digits of the digest tag, in the order the server uses")
set(QORV_DS_TAG_FIRST_POSITION 0 CACHE STRING "Position of the first text character the digest tag takes")
set(QORV_DS_TAG_POSITION_STEP 2 CACHE STRING "Distance between two characters the digest tag takes")
set(QORV_DS_TAG_SELECTED_COUNT 512 CACHE STRING "Most characters the digest tag takes (its buffer size)")

if(NOT EXISTS "${QORV_DS_DEFAULT_SOURCE_KEY_FILE}")
  message(FATAL_ERROR "QORV_DS_DEFAULT_SOURCE_KEY_FILE: ${QORV_DS_DEFAULT_SOURCE_KEY_FILE} does not exist")
endif()
file(READ "${QORV_DS_DEFAULT_SOURCE_KEY_FILE}" qorv_ds_key)
string(REPLACE "\r" "" qorv_ds_key "${qorv_ds_key}")
if(NOT qorv_ds_key MATCHES "^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+-----END PUBLIC KEY-----\n?$")
  message(FATAL_ERROR "QORV_DS_DEFAULT_SOURCE_KEY_FILE: ${QORV_DS_DEFAULT_SOURCE_KEY_FILE} is not a PEM public key (BEGIN PUBLIC KEY)")
endif()
# One C string literal per PEM line.
string(REGEX REPLACE "\n$" "" qorv_ds_key "${qorv_ds_key}")
string(REPLACE "\n" "\\n\"\n\t\"" qorv_ds_key "${qorv_ds_key}")
set(QORV_DS_DEFAULT_SOURCE_KEY_LITERAL "\"${qorv_ds_key}\\n\"")

string(LENGTH "${QORV_DS_TAG_ALPHABET}" qorv_ds_length)
if(NOT qorv_ds_length EQUAL 62 OR NOT QORV_DS_TAG_ALPHABET MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "QORV_DS_TAG_ALPHABET must hold 62 ASCII letters and digits")
endif()
foreach(qorv_ds_index RANGE 61)
  string(SUBSTRING "${QORV_DS_TAG_ALPHABET}" ${qorv_ds_index} 1 qorv_ds_char)
  string(REPLACE "${qorv_ds_char}" "" qorv_ds_rest "${QORV_DS_TAG_ALPHABET}")
  string(LENGTH "${qorv_ds_rest}" qorv_ds_length)
  if(NOT qorv_ds_length EQUAL 61)
    message(FATAL_ERROR "QORV_DS_TAG_ALPHABET holds '${qorv_ds_char}' more than once")
  endif()
endforeach()
foreach(qorv_ds_setting QORV_DS_TAG_FIRST_POSITION QORV_DS_TAG_POSITION_STEP QORV_DS_TAG_SELECTED_COUNT)
  if(NOT ${qorv_ds_setting} MATCHES "^[0-9]+$" OR ${qorv_ds_setting} GREATER 65536)
    message(FATAL_ERROR "${qorv_ds_setting} must be a whole number of at most 65536")
  endif()
endforeach()
if(QORV_DS_TAG_POSITION_STEP LESS 1 OR QORV_DS_TAG_SELECTED_COUNT LESS 1)
  message(FATAL_ERROR "QORV_DS_TAG_POSITION_STEP and QORV_DS_TAG_SELECTED_COUNT must be at least 1")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QORV_DS_DEFAULT_SOURCE_KEY_FILE}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/DeepSuperviseSettings.h.in"
  "${PROJECT_BINARY_DIR}/generated/deepsupervise/DeepSuperviseSettings.h" @ONLY)
target_include_directories(qorvcore PUBLIC "${PROJECT_BINARY_DIR}/generated")
