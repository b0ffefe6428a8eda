#!/usr/bin/env bash
# Fails when a C++ file of the project is not formatted as .clang-format says.
# To format them all: git ls-files '*.cpp' '*.h' '*.mm' | xargs clang-format -i
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$QUORVEL_ROOT"

QUORVEL_PACKAGES=(clang-format)
quorvel_install_packages

files=()
while IFS= read -r f; do files+=("$f"); done < <(git ls-files '*.cpp' '*.h' '*.mm')
clang-format --dry-run --Werror "${files[@]}"
echo "Format: ${#files[@]} files as .clang-format says."
