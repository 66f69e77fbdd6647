#!/usr/bin/env bash
# The project's text files hold no control characters but tab and line
# feed: an escape taken literally when a text was written (a "\b" in a
# Windows path become a backspace) shows as nothing, or as garbage, where a
# reader expects the characters.
# Usage: check_text_files.sh SOURCE_DIR; prints each line found, exit 1 if any.
set -euo pipefail
cd "$1"
found=$(grep -rnIP '[\x00-\x08\x0B-\x1F\x7F]' --exclude-dir=build --exclude-dir=.git . |
  cat -v || true)
if [ -n "$found" ]; then
  echo "Control characters in text files (shown as ^X):"
  echo "$found"
  exit 1
fi
