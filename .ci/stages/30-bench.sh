#!/usr/bin/env bash
# Runs the benchmark in its quick mode to prove that it works: it fails when the script fails or
# when a file joined by quenderlin differs from cat's output. Its speed figures are not checked.
# The tool is built in a folder of its own, as the benchmark's figures were: the default build
# type, without the tests.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/install-missing cmake g++ make liburing-dev time

cmake -S . -B build-bench -DQUENDERLIN_TESTS=OFF -DQUENDERLIN_WERROR=ON >/dev/null
cmake --build build-bench -j4 >/dev/null
bench/run --quick build-bench/quenderlin
