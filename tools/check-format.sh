#!/bin/sh
# Checks that every C++ source in the repository follows .clang-format
# (clang-format 14, Debian's clang-format package).
#   tools/check-format.sh         list the differences; fails when there are any
#   tools/check-format.sh --fix   rewrite the files in place
set -eu
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list() { git ls-files -z -- '*.cpp' '*.h'; }
else
    list() { find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0; }
fi

case "${1:-}" in
--fix) list | xargs -0 clang-format --style=file -i ;;
"") list | xargs -0 clang-format --style=file --dry-run --Werror ;;
*) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac
