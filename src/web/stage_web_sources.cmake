# Copies the web interface's sources into the stage folder, where its packages are installed and
# the build runs. Folders of earlier copies are emptied first, so a removed file does not linger.
#   cmake -D SOURCE_DIR=web -D STAGE_DIR=stage -D SOURCE_LIST=list.txt -P stage_web_sources.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE_LIST}" sources)
file(REMOVE_RECURSE "${STAGE_DIR}/src" "${STAGE_DIR}/public")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
  get_filename_component(folder "${STAGE_DIR}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${source}" "${STAGE_DIR}/${relative}" ONLY_IF_DIFFERENT)
endforeach()
