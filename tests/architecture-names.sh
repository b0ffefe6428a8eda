#!/usr/bin/env bash
# Every file and code name that ARCHITECTURE.md gives in backticks must exist:
# a path as a file or folder, a name somewhere in the C++ sources or the
# build files (for the libraries' and programs' names).
# Usage: architecture-names.sh <source folder>
set -uo pipefail
root="$1"
missing=0
checked=0
while IFS= read -r name; do
    [ "$name" = "code" ] && continue   # the word, in the guide's own introduction
    checked=$((checked + 1))
    if [[ "$name" == */* || "$name" == *.* ]]; then
        [ -e "$root/$name" ] || [ -n "$(find "$root" -path "$root/build*" -prune -o -name "$(basename "$name")" -print -quit)" ] \
            || { echo "no file: $name"; missing=$((missing + 1)); }
    elif ! grep -rqw --include='*.cpp' --include='*.h' --include='*.cmake' --include='CMakeLists.txt' -- "$name" \
            "$root/engine" "$root/recording" "$root/persistence" "$root/exchange" "$root/plugin" "$root/editor" \
            "$root/ui" "$root/tests" "$root/tools" "$root/bench" "$root/cmake" "$root/CMakeLists.txt"; then
        echo "no name in the code: $name"
        missing=$((missing + 1))
    fi
done < <(grep -v '^ *\(build\|bash\|ctest\)' "$root/ARCHITECTURE.md" | grep -oE '`[^` ]+`' | tr -d '`' | sort -u)
echo "architecture names: $((checked - missing)) passed, $missing failed"
[ "$missing" -eq 0 ]
