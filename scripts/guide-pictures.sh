#!/usr/bin/env bash
# Makes the user guide's pictures from the current build and puts them into
# docs/guide/, with the host parameters' table written into docs/guide.md
# from their declarations. Run it after changing the editor, look at every
# picture, and commit what it changed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_BUILD_DIR:-$root/build}"

cmake --build "$build" --target quorvel_gui_tests --parallel "$(nproc)"
rm -f "$build"/ui-snapshots/guide-*
(
    cd "$build"
    HOME="$build/test-home" QUORVEL_DATA_DIR="$build/test-home/quorvel-data" \
        ./tests/quorvel_gui_tests --gtest_filter='GuidePictures.*' --gtest_brief=1
)

mkdir -p "$root/docs/guide"
rm -f "$root"/docs/guide/*.png
cp "$build"/ui-snapshots/guide-*.png "$root/docs/guide/"

# The table goes between the two markers in the guide.
python3 - "$root/docs/guide.md" "$build/ui-snapshots/guide-parameters.md" <<'PY'
import sys
guide, table = sys.argv[1], open(sys.argv[2]).read()
text = open(guide).read()
begin, end = "<!-- parameters: written by scripts/guide-pictures.sh -->", "<!-- end of parameters -->"
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
open(guide, "w").write(head + begin + "\n" + table + end + tail)
PY
echo "pictures in docs/guide/:"
ls "$root/docs/guide"
