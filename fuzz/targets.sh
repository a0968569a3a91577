#!/bin/sh
# The names of the fuzz targets: every fuzz/fuzz_NAME.cpp that holds a LLVMFuzzerTestOneInput.
#   targets.sh SOURCE_DIR
for f in "${1:?source folder}"/fuzz/fuzz_*.cpp; do
  grep -q LLVMFuzzerTestOneInput "$f" || continue
  n=${f##*/fuzz_}
  echo "${n%.cpp}"
done
