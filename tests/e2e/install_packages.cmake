# Installs the browser tests' npm packages into the stage folder with `npm ci`, once per change of
# package-lock.json (a copy of the installed lock file marks what node_modules holds).
#   cmake -D NPM=npm -D STAGE=stage -P install_packages.cmake
cmake_minimum_required(VERSION 3.25)
set(lock "${STAGE}/package-lock.json")
set(marker "${STAGE}/node_modules/.orvane-installed-lock.json")
if(EXISTS "${marker}")
  file(SHA256 "${lock}" wanted)
  file(SHA256 "${marker}" installed)
  if(wanted STREQUAL installed)
    return()
  endif()
endif()
set(ENV{PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD} 1)
execute_process(
  COMMAND "${NPM}" ci --no-audit --no-fund --prefer-offline --loglevel=error
  WORKING_DIRECTORY "${STAGE}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${STAGE}")
endif()
file(COPY_FILE "${lock}" "${marker}")
