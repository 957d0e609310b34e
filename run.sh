#!/usr/bin/env bash
# Sets up (packages, build) and runs the program: for now the command line rewriter on the
# sample article, with the shipped dictionary.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"
exec "$root/build/dist/verdane-cli" rewrite --mode 4 "$root/examples/article.txt" "$@"
