#!/usr/bin/env bash
# Runs the benchmark in its quick mode to prove that it works: it fails when the script fails or
# when a file joined by quenderlin differs from cat's output. Its speed figures are not checked.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ ! -x /usr/bin/time ]; then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends time
fi

bench/run --quick build/quenderlin
