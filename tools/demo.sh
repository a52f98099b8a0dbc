#!/usr/bin/env bash
# The demo: what the build can show so far.
set -euo pipefail
BUILD=${1:-build}
echo "The update flow is not built yet: this demo will run a whole update once it is."
