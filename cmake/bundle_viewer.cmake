# Bundles the viewer's modules (src/html/viewer/main.js and what it
# imports) into one script that runs in its own scope: no module loading at
# run time, nothing global but what main.js sets. The same sources give the
# same bytes wherever the tree lies (esbuild names the modules by their
# paths from SOURCE_DIR).
#   cmake -DESBUILD=/usr/bin/esbuild -DSOURCE_DIR=tree -DOUT=bundle.js -P bundle_viewer.cmake
execute_process(
  COMMAND "${ESBUILD}" src/html/viewer/main.js --bundle --format=iife --target=es2020
    --charset=utf8 --legal-comments=none --log-level=warning "--outfile=${OUT}.tmp"
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "esbuild could not bundle the viewer")
endif()
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
