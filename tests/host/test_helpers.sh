# Sourced by the host-side test scripts.

# The start of a test that runs Windows programs: Wine's settings (and
# `root`, the repository's folder), and a fresh folder `work` that goes when
# the test ends.
begin_wine_test() {
  . "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# Ends the test with its message.
fail() { echo "FAIL: $*"; exit 1; }

# Text as the probe application reports it (tests/app/report.h): UTF-16
# code units, four hex digits each.
probe_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16BE | od -An -tx1 -v | tr -d ' \n'; }
