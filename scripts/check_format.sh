#!/bin/sh
# Fails when a tracked C or C++ file differs from what clang-format makes of it with the
# repository's .clang-format; lists the files and the first differences. Skipped (status 77)
# where clang-format or the git checkout is missing.
#   check_format.sh SOURCE_DIR
set -u
src=${1:?source folder}
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format_check: clang-format is not installed; skipped"
  exit 77
fi
if ! git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "format_check: $src is no git checkout; skipped"
  exit 77
fi
cd "$src" || exit 1
files=$(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ -n "$files" ] || exit 0
# shellcheck disable=SC2086
if ! out=$(clang-format --dry-run -Werror $files 2>&1); then
  echo "$out" | grep "error:" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  echo "$out" | head -40
  echo "format_check: run clang-format -i on the files above"
  exit 1
fi
echo "format_check: $(echo "$files" | wc -l) files formatted"
