#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from what clang-format makes
# of it with the tree's .clang-format; lists the places that differ. Fix them
# with: git ls-files '*.c' '*.h' '*.cpp' '*.hpp' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp')
if [ "${#files[@]}" -eq 0 ]; then
    echo "check-format: no tracked sources found" >&2
    exit 1
fi
"$clang_format" --dry-run --Werror "${files[@]}"
echo "check-format: ${#files[@]} files as .clang-format has them"
