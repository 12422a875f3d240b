# Copies the web interface's package.json and package-lock.json into the stage folder, with the
# project's version written into both: the version is kept once, in the top CMakeLists.txt.
#   cmake -D SOURCE_DIR=web -D STAGE_DIR=stage -D VERSION=0.1.10 -P stage_web_packages.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${STAGE_DIR}")

file(READ "${SOURCE_DIR}/package.json" manifest)
string(JSON manifest SET "${manifest}" version "\"${VERSION}\"")
file(WRITE "${STAGE_DIR}/package.json" "${manifest}\n")

file(READ "${SOURCE_DIR}/package-lock.json" lock)
string(JSON lock SET "${lock}" version "\"${VERSION}\"")
string(JSON lock SET "${lock}" packages "" version "\"${VERSION}\"")
file(WRITE "${STAGE_DIR}/package-lock.json" "${lock}\n")
