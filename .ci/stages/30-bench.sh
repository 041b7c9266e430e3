#!/usr/bin/env bash
# Runs the benchmark in its quick mode to prove that it works: it fails when the script fails or
# when a file joined by quenderlin differs from cat's output. Its speed figures are not checked.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing time

bench/run --quick build/quenderlin
