# Sourced by the host-side test scripts.

# Ends the test with its message.
fail() { echo "FAIL: $*"; exit 1; }

# Text as the probe application reports it (tests/app/report.h): UTF-16
# code units, four hex digits each.
probe_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16BE | od -An -tx1 -v | tr -d ' \n'; }
